// An independent dense model of multiscale backfitting: every hat matrix
// is formed explicitly in long double, the fitted terms are R_k y rather
// than the result of smoothing partial residuals, and the bandwidths are
// given (no search).
#ifndef ZELVAN_TESTS_MODELS_DENSE_MULTISCALE_H
#define ZELVAN_TESTS_MODELS_DENSE_MULTISCALE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "models/dense.h"
#include "zelvan_gwr.h"

namespace dense {

struct Multiscale {
  std::vector<Mat> R;  // per column, n by n
  Mat b, se;           // [observation][column]
  std::vector<LD> enp;
  LD tr_s = 0, rss = 0, sigma = 0;
};

// Kernel weight of observation j at fit point i, times its prior weight.
inline LD weight(const zelvan::gwr::Data &d, std::ptrdiff_t i,
                 std::ptrdiff_t j, LD radius) {
  const LD du = LD(d.u[j]) - d.u[i], dv = LD(d.v[j]) - d.v[i];
  const LD q = (du * du + dv * dv) / (radius * radius);
  return q < 1 ? (1 - q) * (1 - q) * d.wt2[j] : 0;
}

// Starts from GWR at `start`, then runs `iterations` backfitting sweeps
// with column k at bandwidth bws[k].
inline Multiscale multiscale(const zelvan::gwr::Data &d,
                             const zelvan::gwr::Bandwidth &start,
                             const std::vector<zelvan::gwr::Bandwidth> &bws,
                             int iterations) {
  const std::ptrdiff_t n = d.n, m = d.m;
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD {
    return d.x[k * n + i];
  };
  Multiscale r;
  r.R.assign(m, Mat(n, std::vector<LD>(n, 0)));
  const std::vector<LD> r0 = radii(d, start);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    Mat A(m, std::vector<LD>(m, 0));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const LD w = weight(d, i, j, r0[i]);
      for (std::ptrdiff_t p = 0; p < m; ++p)
        for (std::ptrdiff_t q = 0; q < m; ++q)
          A[p][q] += X(j, p) * w * X(j, q);
    }
    const Mat C = inverse(A);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const LD w = weight(d, i, j, r0[i]);
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        LD c = 0;
        for (std::ptrdiff_t q = 0; q < m; ++q) c += C[k][q] * X(j, q) * w;
        r.R[k][i][j] = X(i, k) * c;
      }
    }
  }
  auto total = [&] {
    Mat S(n, std::vector<LD>(n, 0));
    for (std::ptrdiff_t k = 0; k < m; ++k)
      for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t j = 0; j < n; ++j) S[i][j] += r.R[k][i][j];
    return S;
  };
  for (int it = 0; it < iterations; ++it)
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const Mat S = total();
      const std::vector<LD> rk = radii(d, bws[k]);
      Mat A(n, std::vector<LD>(n, 0));
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        LD den = 0;
        for (std::ptrdiff_t j = 0; j < n; ++j)
          den += weight(d, i, j, rk[i]) * X(j, k) * X(j, k);
        for (std::ptrdiff_t j = 0; j < n; ++j)
          A[i][j] = X(i, k) * weight(d, i, j, rk[i]) * X(j, k) / den;
      }
      Mat next(n, std::vector<LD>(n, 0));
      for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t l = 0; l < n; ++l) {
          if (A[i][l] == 0) continue;
          for (std::ptrdiff_t j = 0; j < n; ++j)
            next[i][j] +=
                A[i][l] * ((l == j ? 1 : 0) - S[l][j] + r.R[k][l][j]);
        }
      r.R[k] = next;
    }
  r.b.assign(n, std::vector<LD>(m, 0));
  r.se = r.b;
  r.enp.assign(m, 0);
  std::vector<LD> yhat(n, 0);
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      LD f = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) f += r.R[k][i][j] * d.y[j];
      r.b[i][k] = f / X(i, k);
      yhat[i] += f;
      r.enp[k] += r.R[k][i][i];
    }
  for (LD e : r.enp) r.tr_s += e;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    r.rss += (d.y[i] - yhat[i]) * (d.y[i] - yhat[i]);
  r.sigma = std::sqrt(r.rss / (n - r.tr_s));
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      LD q = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j)
        q += (r.R[k][i][j] / X(i, k)) * (r.R[k][i][j] / X(i, k));
      r.se[i][k] = r.sigma * std::sqrt(q);
    }
  return r;
}

}  // namespace dense

#endif
