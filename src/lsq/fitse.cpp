// fitse_: weighted least-squares fit with coefficient variance factors.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
#include <cstddef>

#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

// Runs the same three stages as fitreg, then a fourth that turns the inverse into the
// response-to-coefficient matrix and its variance factors.
void fitse(const double *x, const double *y, const double *wt, double *xtx,
           double *xty, double *rx, double *xtxinv, double *xtxinvx,
           double *b, double *seb, const int *n, const int *m, int *lw,
           int *mw, int *ifail) {
  const std::ptrdiff_t nobs = *n;
  const std::ptrdiff_t ncol = *m;
  lsq::cross(x, y, wt, xtx, xty, nobs, ncol);
  // A failed inversion skips both later stages, so neither b nor seb is computed.
  if (!lsq::invert(xtx, rx, ncol, lw, mw, ifail)) return;
  lsq::finish(rx, xty, xtxinv, b, ncol);
  // Must follow finish, which receives xtxinv first. For one column of four ones with unit
  // weights, xtxinv is 0.25, every xtxinvx entry is 0.25 and seb is 4 * 0.0625 = 0.25.
  lsq::response_matrix(xtxinv, x, wt, xtxinvx, seb, nobs, ncol);
}

}  // namespace zelvan

extern "C" void fitse_(const double *x, const double *y, const double *wt,
                       double *xtx, double *xty, double *rx, double *xtxinv,
                       double *xtxinvx, double *b, double *seb, const int *n,
                       const int *m, int *lw, int *mw, int *ifail) {
  zelvan::fitse(x, y, wt, xtx, xty, rx, xtxinv, xtxinvx, b, seb, n, m, lw, mw,
                ifail);
}
