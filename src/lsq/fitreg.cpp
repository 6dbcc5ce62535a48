// fitreg_: weighted least-squares fit b = (X'WX)^-1 X'Wy.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
#include <cstddef>

#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

// Builds the cross-products, inverts them, then derives the coefficients, each stage reading what
// the previous one left in the caller's arrays, so the calls cannot be reordered.
void fitreg(const double *x, const double *y, const double *wt, double *xtx,
            double *xty, double *rx, double *xtxinv, double *b, const int *n,
            const int *m, int *lw, int *mw, int *ifail) {
  // Widened before any index arithmetic: 50000 rows by 50000 columns is 2.5e9 elements, more than
  // a 32-bit int holds.
  const std::ptrdiff_t nobs = *n;
  const std::ptrdiff_t ncol = *m;
  lsq::cross(x, y, wt, xtx, xty, nobs, ncol);
  // Leaving here skips finish, so b is not computed.
  if (!lsq::invert(xtx, rx, ncol, lw, mw, ifail)) return;
  lsq::finish(rx, xty, xtxinv, b, ncol);
}

}  // namespace zelvan

extern "C" void fitreg_(const double *x, const double *y, const double *wt,
                        double *xtx, double *xty, double *rx, double *xtxinv,
                        double *b, const int *n, const int *m, int *lw,
                        int *mw, int *ifail) {
  zelvan::fitreg(x, y, wt, xtx, xty, rx, xtxinv, b, n, m, lw, mw, ifail);
}
