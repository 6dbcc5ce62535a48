// The steps that fitreg_ and fitse_ share: cross-products, inversion,
// singularity test, copy-back and coefficients.
#ifndef ZELVAN_LSQ_FIT_COMMON_H
#define ZELVAN_LSQ_FIT_COMMON_H

#include <cstddef>

#include "lsq/lsq.h"

namespace zelvan::lsq {

// Forms X'WX and X'Wy, copies X'WX into rx and inverts it there. Returns
// false, with *ifail = 1, when the determinant is below 1e-40.
inline bool solve(const double *x, const double *y, const double *wt,
                  double *xtx, double *xty, double *rx, std::ptrdiff_t n,
                  std::ptrdiff_t m, int *lw, int *mw, int *ifail) {
  auto X = [x, n](std::ptrdiff_t k, std::ptrdiff_t i) {
    return x[(i - 1) * n + (k - 1)];
  };
  for (std::ptrdiff_t i = 1; i <= m; ++i) {
    for (std::ptrdiff_t j = 1; j <= m; ++j) {
      double s = 0.0;
      for (std::ptrdiff_t k = 1; k <= n; ++k)
        s = (X(k, i) * X(k, j)) * wt[k - 1] + s;
      xtx[(j - 1) * m + (i - 1)] = s;
    }
  }
  for (std::ptrdiff_t i = 1; i <= m; ++i) {
    double s = 0.0;
    for (std::ptrdiff_t k = 1; k <= n; ++k)
      s = (X(k, i) * y[k - 1]) * wt[k - 1] + s;
    xty[i - 1] = s;
  }
  for (std::ptrdiff_t e = 0; e < m * m; ++e) rx[e] = xtx[e];

  *ifail = 0;
  const int order = static_cast<int>(m);
  float det;
  minv(rx, &order, &det, lw, mw);
  if (static_cast<double>(det) < 1e-40) {
    *ifail = 1;
    return false;
  }
  return true;
}

// Copies the inverse out of rx and forms b = xtxinv * xty.
inline void coefficients(const double *rx, const double *xty, double *xtxinv,
                         double *b, std::ptrdiff_t m) {
  for (std::ptrdiff_t e = 0; e < m * m; ++e) xtxinv[e] = rx[e];
  for (std::ptrdiff_t i = 1; i <= m; ++i) {
    double s = 0.0;
    for (std::ptrdiff_t k = 1; k <= m; ++k)
      s = xtxinv[(k - 1) * m + (i - 1)] * xty[k - 1] + s;
    b[i - 1] = s;
  }
}

}  // namespace zelvan::lsq

#endif
