// gwreg_: local coefficients of a geographically weighted regression, one
// weighted least-squares fit per fit point with bi-square kernel weights.
//
//   x       in         n1 by m design matrix
//   y       in         n1: response, handed to every fit unchanged
//   u, v    in         n1 each: coordinates of the observations
//   uout    in         n2: x-coordinates of the fit points
//   vout    in         n2: y-coordinates of the fit points
//   bw      in         n2: bandwidth of each fit point, non-zero
//   wt      workspace  n1: kernel weights of the current fit point; on
//                      return those of fit point n2
//   wt2     in         n1: prior weights of the observations
//   xtx     workspace  m by m, as fitreg_ leaves it after fit point n2
//   xty     workspace  m, likewise
//   rx      workspace  m*m, likewise
//   xtxinv  workspace  m by m: inverse of the last successful fit
//   b       out        n2 by m: row i holds btmp after fit point i, so a
//                      failed fit repeats the last successful row (or the
//                      entry content of btmp); every row is written
//   btmp    workspace  m: coefficients of the last successful fit
//   n1      in         number of observations
//   n2      in         number of fit points; n2 <= 0 writes nothing
//   m       in         number of columns of x
//   lw, mw  workspace  m each: pivot rows and columns of the last inversion
//   ok      out        n2: ok(i) = 1 where the fit at fit point i
//                      succeeded, 0 where it was singular
//
// One set of workspace serves every fit point: a failed fit leaves btmp and
// xtxinv alone, which is where the carried-over rows of b come from.
#include <cstddef>

#include "local/local.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void gwreg(const double *x, const double *y, const double *u,
           const double *v, const double *uout, const double *vout,
           const double *bw, double *wt, const double *wt2, double *xtx,
           double *xty, double *rx, double *xtxinv, double *b, double *btmp,
           const int *n1, const int *n2, const int *m, int *lw, int *mw,
           int *ok) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t nfit = *n2;
  const std::ptrdiff_t mm = *m;

  for (std::ptrdiff_t i = 1; i <= nfit; ++i) {
    kernwt(uout[i - 1], vout[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
    int ifail;
    fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
    for (std::ptrdiff_t j = 1; j <= mm; ++j)
      b[(j - 1) * nfit + (i - 1)] = btmp[j - 1];
    ok[i - 1] = 1 - ifail;
  }
}

}  // namespace zelvan

extern "C" void gwreg_(const double *x, const double *y, const double *u,
                       const double *v, const double *uout,
                       const double *vout, const double *bw, double *wt,
                       const double *wt2, double *xtx, double *xty,
                       double *rx, double *xtxinv, double *b, double *btmp,
                       const int *n1, const int *n2, const int *m, int *lw,
                       int *mw, int *ok) {
  zelvan::gwreg(x, y, u, v, uout, vout, bw, wt, wt2, xtx, xty, rx, xtxinv, b,
                btmp, n1, n2, m, lw, mw, ok);
}
