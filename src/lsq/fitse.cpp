// fitse_: weighted least-squares fit with coefficient variance factors.
//
//   x, y, wt, xtx, xty, rx, xtxinv, n, m, lw, mw, ifail   as for fitreg_
//   xtxinvx  out  m by n (leading dimension m): (X'WX)^-1 X'W, which maps
//                 the response to the coefficients; untouched on failure
//   b        out  m: the coefficients; untouched on failure
//   seb      out  m: seb(i) = sum over j of xtxinvx(i, j)^2, the variance
//                 factor of b(i); untouched on failure
#include <cstddef>

#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void fitse(const double *x, const double *y, const double *wt, double *xtx,
           double *xty, double *rx, double *xtxinv, double *xtxinvx,
           double *b, double *seb, const int *n, const int *m, int *lw,
           int *mw, int *ifail) {
  const std::ptrdiff_t nn = *n;
  const std::ptrdiff_t mm = *m;
  if (!lsq::solve(x, y, wt, xtx, xty, rx, nn, mm, lw, mw, ifail)) return;
  lsq::coefficients(rx, xty, xtxinv, b, mm);
  lsq::response_matrix(xtxinv, x, wt, xtxinvx, seb, nn, mm);
}

}  // namespace zelvan

extern "C" void fitse_(const double *x, const double *y, const double *wt,
                       double *xtx, double *xty, double *rx, double *xtxinv,
                       double *xtxinvx, double *b, double *seb, const int *n,
                       const int *m, int *lw, int *mw, int *ifail) {
  zelvan::fitse(x, y, wt, xtx, xty, rx, xtxinv, xtxinvx, b, seb, n, m, lw,
                mw, ifail);
}
