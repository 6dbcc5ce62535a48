// An independent dense model of the calibration, for comparison: the hat
// matrix S is built explicitly, every fit is solved in long double by
// Gauss-Jordan elimination, and every diagnostic follows from its formula.
// Nothing here calls the host library or the module.
#ifndef ZELVAN_TESTS_MODELS_DENSE_H
#define ZELVAN_TESTS_MODELS_DENSE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zelvan_gwr.h"

namespace dense {

using LD = long double;
using Mat = std::vector<std::vector<LD>>;  // row-major, [row][col]

// A small data set with a spatially varying slope.
inline zelvan::gwr::Data sample(std::ptrdiff_t n, unsigned seed,
                                bool weighted) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coord(0, 10), w(0.5, 2);
  std::normal_distribution<double> g(0, 1);
  zelvan::gwr::Data d;
  d.n = n;
  d.m = 3;
  d.names = {"Intercept", "x1", "x2"};
  d.x.resize(n * 3);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double u = coord(rng), v = coord(rng), x1 = g(rng), x2 = g(rng);
    d.u.push_back(u);
    d.v.push_back(v);
    d.x[i] = 1;
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    d.y.push_back(1 + x1 * u / 5 - x2 * (1 + v / 10) + 0.3 * g(rng));
    d.wt2.push_back(weighted ? w(rng) : 1.0);
  }
  return d;
}

inline Mat inverse(Mat a) {
  const std::size_t m = a.size();
  Mat inv(m, std::vector<LD>(m, 0));
  for (std::size_t i = 0; i < m; ++i) inv[i][i] = 1;
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < m; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    const LD piv = a[c][c];
    for (std::size_t k = 0; k < m; ++k) {
      a[c][k] /= piv;
      inv[c][k] /= piv;
    }
    for (std::size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      const LD f = a[r][c];
      for (std::size_t k = 0; k < m; ++k) {
        a[r][k] -= f * a[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  return inv;
}

// The bandwidth of every observation, by a full sort of its distances.
inline std::vector<LD> radii(const zelvan::gwr::Data &d,
                                  const zelvan::gwr::Bandwidth &bw) {
  std::vector<LD> out(d.n);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    if (bw.kind == zelvan::gwr::Kind::fixed) {
      out[i] = bw.distance;
      continue;
    }
    std::vector<LD> dist;
    for (std::ptrdiff_t j = 0; j < d.n; ++j)
      dist.push_back(std::hypot(LD(d.u[j]) - d.u[i], LD(d.v[j]) - d.v[i]));
    std::sort(dist.begin(), dist.end());
    out[i] = dist[bw.neighbours - 1];
  }
  return out;
}

struct Model {
  std::vector<LD> bw;
  Mat S;                 // n by n
  Mat b, seb;            // [observation][column]
  std::vector<LD> yhat, resid, stdres, cooks, local_r2;
  Mat se, t;
  LD rss = 0, tr_s = 0, tr_sts = 0, df = 0, sigma = 0, neg2_loglik = 0, aic = 0,
     aicc = 0, bic = 0, r2 = 0, adj_r2 = 0, cv = 0;
};

inline LD aicc(LD n, LD rss, LD k) {
  const LD pi = 3.14159265358979323846264338327950288L;
  return n * std::log(rss / n) + n * std::log(2 * pi) + n * (n + k) / (n - 2 - k);
}

inline Model gwr(const zelvan::gwr::Data &d, const zelvan::gwr::Bandwidth &bw) {
  const std::ptrdiff_t n = d.n, m = d.m;
  const LD pi = 3.14159265358979323846264338327950288L;
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD { return d.x[k * n + i]; };
  Model r;
  r.bw = radii(d, bw);
  r.S.assign(n, std::vector<LD>(n, 0));
  r.b.assign(n, std::vector<LD>(m, 0));
  r.seb = r.b;
  r.local_r2.assign(n, 0);
  Mat W;  // W[i][j]: the weight of observation j in the fit at i
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    std::vector<LD> w(n);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const LD du = LD(d.u[j]) - d.u[i], dv = LD(d.v[j]) - d.v[i];
      const LD q = (du * du + dv * dv) / (r.bw[i] * r.bw[i]);
      w[j] = q < 1 ? (1 - q) * (1 - q) * d.wt2[j] : 0;
    }
    Mat A(m, std::vector<LD>(m, 0));
    for (std::ptrdiff_t p = 0; p < m; ++p)
      for (std::ptrdiff_t q = 0; q < m; ++q)
        for (std::ptrdiff_t j = 0; j < n; ++j) A[p][q] += X(j, p) * w[j] * X(j, q);
    const Mat C = inverse(A);
    Mat R(m, std::vector<LD>(n, 0));  // C X' W
    for (std::ptrdiff_t p = 0; p < m; ++p)
      for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t q = 0; q < m; ++q) R[p][j] += C[p][q] * X(j, q) * w[j];
    for (std::ptrdiff_t j = 0; j < n; ++j)
      for (std::ptrdiff_t p = 0; p < m; ++p) r.S[i][j] += X(i, p) * R[p][j];
    for (std::ptrdiff_t p = 0; p < m; ++p)
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        r.b[i][p] += R[p][j] * d.y[j];
        r.seb[i][p] += R[p][j] * R[p][j];
      }
    W.push_back(std::move(w));
  }

  LD ybar = 0;
  for (double y : d.y) ybar += y;
  ybar /= n;
  LD tss = 0;
  for (double y : d.y) tss += (y - ybar) * (y - ybar);
  r.yhat.assign(n, 0);
  r.resid.assign(n, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      r.yhat[i] += r.S[i][j] * d.y[j];
      r.tr_sts += r.S[i][j] * r.S[i][j];
    }
    r.tr_s += r.S[i][i];
    r.resid[i] = d.y[i] - r.yhat[i];
    r.rss += r.resid[i] * r.resid[i];
    const LD loo = r.resid[i] / (1 - r.S[i][i]);
    r.cv += loo * loo / n;
  }
  // Local R^2 over each fit's weights, with every observation's residual
  // from its own local model (Fotheringham, Brunsdon and Charlton 2002,
  // eqs. 9.8-9.10).
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    LD sw = 0, swy = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      sw += W[i][j];
      swy += W[i][j] * d.y[j];
    }
    LD tss = 0, rss = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      tss += W[i][j] * (d.y[j] - swy / sw) * (d.y[j] - swy / sw);
      rss += W[i][j] * r.resid[j] * r.resid[j];
    }
    r.local_r2[i] = 1 - rss / tss;
  }
  const LD N = n;
  r.df = N - 2 * r.tr_s + r.tr_sts;
  r.sigma = std::sqrt(r.rss / r.df);
  r.se = r.b;
  r.t = r.b;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t p = 0; p < m; ++p) {
      r.se[i][p] = r.sigma * std::sqrt(r.seb[i][p]);
      r.t[i][p] = r.b[i][p] / r.se[i][p];
    }
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const LD h = r.S[i][i];
    r.stdres.push_back(r.resid[i] / (r.sigma * std::sqrt(1 - h)));
    r.cooks.push_back(r.stdres[i] * r.stdres[i] / r.tr_s * h / (1 - h));
  }
  r.neg2_loglik = N * std::log(2 * pi * r.rss / N) + N;
  r.aic = r.neg2_loglik + 2 * (r.tr_s + 1);
  r.aicc = aicc(N, r.rss, r.tr_s);
  r.bic = r.neg2_loglik + std::log(N) * (r.tr_s + 1);
  r.r2 = 1 - r.rss / tss;
  r.adj_r2 = 1 - (r.rss / r.df) / (tss / (N - 1));
  return r;
}

struct Ols {
  std::vector<LD> b, se, t;
  LD rss = 0, sigma = 0, r2 = 0, adj_r2 = 0, aicc = 0;
};

// Weighted least squares with the prior weights; the coefficient variance
// of the weighted fit under errors of one variance, C X'W^2 X C.
inline Ols ols(const zelvan::gwr::Data &d) {
  const std::ptrdiff_t n = d.n, m = d.m;
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD { return d.x[k * n + i]; };
  Mat A(m, std::vector<LD>(m, 0));
  for (std::ptrdiff_t p = 0; p < m; ++p)
    for (std::ptrdiff_t q = 0; q < m; ++q)
      for (std::ptrdiff_t j = 0; j < n; ++j) A[p][q] += X(j, p) * d.wt2[j] * X(j, q);
  const Mat C = inverse(A);
  Ols o;
  o.b.assign(m, 0);
  std::vector<LD> v(m, 0);
  for (std::ptrdiff_t p = 0; p < m; ++p)
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      LD r = 0;
      for (std::ptrdiff_t q = 0; q < m; ++q) r += C[p][q] * X(j, q) * d.wt2[j];
      o.b[p] += r * d.y[j];
      v[p] += r * r;
    }
  LD ybar = 0, tss = 0;
  for (double y : d.y) ybar += y;
  ybar /= n;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    LD f = 0;
    for (std::ptrdiff_t p = 0; p < m; ++p) f += X(i, p) * o.b[p];
    o.rss += (d.y[i] - f) * (d.y[i] - f);
    tss += (d.y[i] - ybar) * (d.y[i] - ybar);
  }
  o.sigma = std::sqrt(o.rss / (n - m));
  for (std::ptrdiff_t p = 0; p < m; ++p) {
    o.se.push_back(o.sigma * std::sqrt(v[p]));
    o.t.push_back(o.b[p] / o.se[p]);
  }
  o.r2 = 1 - o.rss / tss;
  o.adj_r2 = 1 - (o.rss / (n - m)) / (tss / (n - 1));
  o.aicc = aicc(n, o.rss, m);
  return o;
}

}  // namespace dense

#endif
