// trhat_: trace of the hat matrix of the local regression calibrated at the
// observations, from one unit-response fit per observation.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
//
// Fast path (1 to 8 columns): the weights of a group of observations are
// formed on the fly together with their cross-products against their unit
// responses (see kernels/local_impl.h for why every bit is the same); the
// fits run one by one on the workspace as fitreg_ runs them, and y and wt
// receive at the end what the last observation visited left in them.
#include <cstddef>

#include "kernels/kernels.h"
#include "local/local.h"
#include "local/unit_fits.h"
#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void trhat(const double *x, double *y, const double *u, const double *v,
           double *trace, const double *bw, double *wt, const double *wt2,
           double *xtx, double *xty, double *rx, double *xtxinv, double *btmp,
           const int *n1, const int *m, int *lw, int *mw, int *ok) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t ncol = *m;

  *trace = 0.0;
  if (ncol < 1 || ncol > kernels::kMaxCols) {
    local::unit_fits_general(x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv,
                             btmp, n1, m, lw, mw, ok, [&](std::ptrdiff_t i) {
                               for (std::ptrdiff_t j = 0; j < ncol; ++j)
                                 *trace = *trace + btmp[j] * x[j * nobs + i];
                             });
    return;
  }
  if (nobs <= 0) return;

  local::unit_fits(x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, nobs,
                   ncol, lw, mw, ok, [&](std::ptrdiff_t i) {
                     for (std::ptrdiff_t j = 0; j < ncol; ++j)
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
