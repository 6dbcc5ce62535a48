// fitreg_: weighted least-squares fit b = (X'WX)^-1 X'Wy.
//
//   x       in         n by m design matrix
//   y, wt   in         response and observation weights, n each
//   xtx     workspace  m by m: X'WX, written on success and on failure
//   xty     workspace  m: X'Wy, written on success and on failure
//   rx      workspace  m*m: what the inversion left of the copy of xtx
//   xtxinv  out        m by m: the inverse; untouched on failure
//   b       out        m: the coefficients; untouched on failure
//   n, m    in         observations and columns
//   lw, mw  workspace  m each: the pivot rows and columns of the inversion
//   ifail   out        0 on success, 1 when the determinant is below 1e-40
//
// The determinant is the 32-bit value of the inversion widened to double
// and compared with the double constant 1e-40; a NaN determinant passes.
#include <cstddef>

#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void fitreg(const double *x, const double *y, const double *wt, double *xtx,
            double *xty, double *rx, double *xtxinv, double *b, const int *n,
            const int *m, int *lw, int *mw, int *ifail) {
  const std::ptrdiff_t nn = *n;
  const std::ptrdiff_t mm = *m;
  if (!lsq::solve(x, y, wt, xtx, xty, rx, nn, mm, lw, mw, ifail)) return;
  lsq::coefficients(rx, xty, xtxinv, b, mm);
}

}  // namespace zelvan

extern "C" void fitreg_(const double *x, const double *y, const double *wt,
                        double *xtx, double *xty, double *rx, double *xtxinv,
                        double *b, const int *n, const int *m, int *lw,
                        int *mw, int *ifail) {
  zelvan::fitreg(x, y, wt, xtx, xty, rx, xtxinv, b, n, m, lw, mw, ifail);
}
