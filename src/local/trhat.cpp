// trhat_: trace of the hat matrix of the local regression calibrated at the
// observations, from one unit-response fit per observation.
//
//   x       in         n1 by m design matrix
//   y       workspace  n1: the unit response of the observation being
//                      fitted; on return that of the last one visited (the
//                      position of its 1 names a failing observation)
//   u, v    in         n1 each: coordinates of the observations, which are
//                      also the locations
//   trace   out        sum of the hat values of the observations fitted
//                      before the call ended; 0 when n1 <= 0
//   bw      in         n1: bandwidth of each observation's own model
//   wt      workspace  n1: kernel weights of the last observation visited
//   wt2     in         n1: prior weights of the observations
//   xtx     workspace  m by m, as fitreg_ leaves it after the last fit
//   xty     workspace  m, likewise
//   rx      workspace  m*m, likewise
//   xtxinv  workspace  m by m: inverse of the last successful fit
//   btmp    workspace  m: coefficients of the last successful fit
//   n1      in         number of observations
//   m       in         number of columns of x
//   lw, mw  workspace  m each: pivot rows and columns of the last inversion
//   ok      out        1 when every fit succeeded, 0 when the call stopped
//                      at a singular fit; not written when n1 <= 0
//
// The hat value of observation i is its own row of x times the coefficients
// fitted to its unit response; each product goes straight into trace.
//
// Fast path (1 to 8 columns): the weights of a group of observations are
// formed on the fly together with their cross-products against their unit
// responses (see local/kernels_impl.h for why every bit is the same); the
// fits run one by one on the workspace as fitreg_ runs them, and y and wt
// receive at the end what the last observation visited left in them.
#include <cstddef>

#include "local/kernels.h"
#include "local/local.h"
#include "local/unit_fits.h"
#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void trhat(const double *x, double *y, const double *u, const double *v,
           double *trace, const double *bw, double *wt, const double *wt2,
           double *xtx, double *xty, double *rx, double *xtxinv,
           double *btmp, const int *n1, const int *m, int *lw, int *mw,
           int *ok) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t mm = *m;

  *trace = 0.0;
  if (mm < 1 || mm > local::kMaxCols) {
    for (std::ptrdiff_t i = 1; i <= nobs; ++i) y[i - 1] = 0.0;
    for (std::ptrdiff_t i = 1; i <= nobs; ++i) {
      kernwt(u[i - 1], v[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
      if (i > 1) y[i - 2] = 0.0;
      y[i - 1] = 1.0;
      int ifail;
      fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
      *ok = 1 - ifail;
      if (*ok == 0) return;
      for (std::ptrdiff_t j = 1; j <= mm; ++j)
        *trace = *trace + btmp[j - 1] * x[(j - 1) * nobs + (i - 1)];
    }
    return;
  }
  if (nobs <= 0) return;

  local::unit_fits(x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, nobs,
                   mm, lw, mw, ok, [&](std::ptrdiff_t i) {
                     for (std::ptrdiff_t j = 0; j < mm; ++j)
                       *trace = *trace + btmp[j] * x[j * nobs + i];
                   });
}

}  // namespace zelvan

extern "C" void trhat_(const double *x, double *y, const double *u,
                       const double *v, double *trace, const double *bw,
                       double *wt, const double *wt2, double *xtx,
                       double *xty, double *rx, double *xtxinv, double *btmp,
                       const int *n1, const int *m, int *lw, int *mw,
                       int *ok) {
  zelvan::trhat(x, y, u, v, trace, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp,
                n1, m, lw, mw, ok);
}
