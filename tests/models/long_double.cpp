// An independent model of the local fits for the local-regression tests:
// kernel weights from their formula, the weighted normal equations inverted
// by Gauss-Jordan elimination with partial pivoting, all in long double.
// It shares no code and no operation order with the library, so the tests
// compare against it within tolerances only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "models/long_double.h"

namespace ld {

LVec kernel(double uloc, double vloc, double bw, const Vec &u, const Vec &v,
            const Vec &wt2) {
  const long double b2 = static_cast<long double>(bw) * bw;
  LVec w(u.size());
  for (std::size_t j = 0; j < u.size(); ++j) {
    const long double du = static_cast<long double>(u[j]) - uloc;
    const long double dv = static_cast<long double>(v[j]) - vloc;
    const long double d2 = du * du + dv * dv;
    const long double r = 1 - d2 / b2;
    w[j] = d2 > b2 ? 0 : r * r * wt2[j];
  }
  return w;
}

// (X'WX)^-1, m by m, column-major; x is n by m, column-major.
LVec inverse_xtwx(const Vec &x, int n, int m, const LVec &w) {
  const std::size_t nn = n, mm = m;
  // Augmented [A | I], row-major for the elimination.
  std::vector<LVec> a(mm, LVec(2 * mm, 0));
  for (std::size_t p = 0; p < mm; ++p) {
    for (std::size_t q = 0; q < mm; ++q)
      for (std::size_t k = 0; k < nn; ++k)
        a[p][q] +=
            static_cast<long double>(x[p * nn + k]) * x[q * nn + k] * w[k];
    a[p][mm + p] = 1;
  }
  for (std::size_t c = 0; c < mm; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < mm; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    const long double d = a[c][c];
    for (long double &e : a[c]) e /= d;
    for (std::size_t r = 0; r < mm; ++r) {
      if (r == c) continue;
      const long double f = a[r][c];
      for (std::size_t q = 0; q < 2 * mm; ++q) a[r][q] -= f * a[c][q];
    }
  }
  LVec inv(mm * mm);
  for (std::size_t p = 0; p < mm; ++p)
    for (std::size_t q = 0; q < mm; ++q) inv[q * mm + p] = a[p][mm + q];
  return inv;
}

// (X'WX)^-1 X'W, m by n, column-major.
LVec response_map(const Vec &x, int n, int m, const LVec &w) {
  const std::size_t nn = n, mm = m;
  const LVec c = inverse_xtwx(x, n, m, w);
  LVec g(mm * nn, 0);
  for (std::size_t p = 0; p < mm; ++p)
    for (std::size_t j = 0; j < nn; ++j) {
      long double s = 0;
      for (std::size_t q = 0; q < mm; ++q) s += c[q * mm + p] * x[q * nn + j];
      g[j * mm + p] = s * w[j];
    }
  return g;
}

LVec coefficients(const Vec &x, int n, int m, const Vec &y, const LVec &w) {
  const std::size_t nn = n, mm = m;
  const LVec g = response_map(x, n, m, w);
  LVec b(mm, 0);
  for (std::size_t p = 0; p < mm; ++p)
    for (std::size_t j = 0; j < nn; ++j) b[p] += g[j * mm + p] * y[j];
  return b;
}

LVec variance_factors(const Vec &x, int n, int m, const LVec &w) {
  const std::size_t nn = n, mm = m;
  const LVec g = response_map(x, n, m, w);
  LVec s(mm, 0);
  for (std::size_t p = 0; p < mm; ++p)
    for (std::size_t j = 0; j < nn; ++j)
      s[p] += g[j * mm + p] * g[j * mm + p];
  return s;
}

::testing::AssertionResult near(long double want, double got, double tol) {
  const long double err = std::fabs(static_cast<long double>(got) - want);
  if (err <= tol * std::max<long double>(1, std::fabs(want)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "want " << static_cast<double>(want) << ", got " << got
         << " (error " << static_cast<double>(err) << ")";
}

}  // namespace ld
