// The pieces that fitreg_, fitse_ and the local drivers share, in the order
// a fit runs them: cross() forms the cross-products, invert() copies and
// inverts them and tests the determinant, finish() copies the inverse out
// and forms the coefficients; response_matrix() adds what fitse_ adds.
#ifndef ZELVAN_LSQ_FIT_COMMON_H
#define ZELVAN_LSQ_FIT_COMMON_H

#include <cstddef>

#include "kernels/kernels.h"
#include "lsq/lsq.h"

namespace zelvan::lsq {

// X'WX into xtx and X'Wy into xty. Up to kernels::kMaxCols columns the kernel
// forms them; it may skip zero weights only when the scan proves each of
// their terms an exact zero, so a NaN or infinity in any observation still
// spreads as the plain sums spread it.
inline void cross(const double *x, const double *y, const double *wt,
                  double *xtx, double *xty, std::ptrdiff_t n,
                  std::ptrdiff_t m) {
  if (m >= 1 && m <= kernels::kMaxCols) {
    double maxx;
    const bool skip = kernels::products_finite(x, y, n, m, &maxx);
    kernels::kernels().cross_products(x, y, wt, n, static_cast<int>(m), skip,
                                      xtx, xty);
    return;
  }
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
}

// Copies xtx into rx and inverts it there. Returns false, with *ifail = 1,
// when the determinant is below 1e-40.
inline bool invert(const double *xtx, double *rx, std::ptrdiff_t m, int *lw,
                   int *mw, int *ifail) {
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

// Copies the inverse out of rx and forms b = xtxinv * xty: the rest of a
// fit once invert() has succeeded.
inline void finish(const double *rx, const double *xty, double *xtxinv,
                   double *b, std::ptrdiff_t m) {
  for (std::ptrdiff_t e = 0; e < m * m; ++e) xtxinv[e] = rx[e];
  for (std::ptrdiff_t i = 1; i <= m; ++i) {
    double s = 0.0;
    for (std::ptrdiff_t k = 1; k <= m; ++k)
      s = xtxinv[(k - 1) * m + (i - 1)] * xty[k - 1] + s;
    b[i - 1] = s;
  }
}

// A fit from its cross-products already in xtx and xty, on the caller's
// workspace, exactly as fitreg_ runs it after forming them. Returns true
// on success.
inline bool fit_from_cross(const double *xtx, const double *xty, double *rx,
                           double *xtxinv, double *b, std::ptrdiff_t m,
                           int *lw, int *mw, int *ifail) {
  if (!invert(xtx, rx, m, lw, mw, ifail)) return false;
  finish(rx, xty, xtxinv, b, m);
  return true;
}

// xtxinvx = xtxinv X'W (m by n) and seb(i) = sum over j of xtxinvx(i, j)^2.
inline void response_matrix(const double *xtxinv, const double *x,
                            const double *wt, double *xtxinvx, double *seb,
                            std::ptrdiff_t n, std::ptrdiff_t m) {
  if (m >= 1 && m <= kernels::kMaxCols) {
    kernels::kernels().response_matrix(xtxinv, x, wt, n, static_cast<int>(m),
                                       xtxinvx, seb);
    return;
  }
  // The weight multiplies every term, not the finished sum.
  for (std::ptrdiff_t i = 1; i <= m; ++i) {
    for (std::ptrdiff_t j = 1; j <= n; ++j) {
      double s = 0.0;
      for (std::ptrdiff_t k = 1; k <= m; ++k)
        s = (xtxinv[(k - 1) * m + (i - 1)] * x[(k - 1) * n + (j - 1)]) *
                wt[j - 1] +
            s;
      xtxinvx[(j - 1) * m + (i - 1)] = s;
    }
  }
  for (std::ptrdiff_t i = 1; i <= m; ++i) {
    double s = 0.0;
    for (std::ptrdiff_t j = 1; j <= n; ++j) {
      const double e = xtxinvx[(j - 1) * m + (i - 1)];
      s = e * e + s;
    }
    seb[i - 1] = s;
  }
}

}  // namespace zelvan::lsq

#endif
