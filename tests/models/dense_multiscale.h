// An independent dense model of multiscale backfitting, in long double.
// It runs its own loop to its own stopping rule, with its own
// standardisation, and never calls the host library or the module:
//
// - standardising: every column that is not constant, and the response,
//   become (value - mean) / sd with sd = sqrt(sum (value - mean)^2 / n);
// - the start is GWR at `start`: C_k[i] is row k of (X'W_i X)^-1 X'W_i;
// - a step of column k forms S = sum_l diag(x_l) C_l and the one-column
//   operator B_k[i][j] = w_ij x_jk / sum_l w_il x_lk^2, and replaces C_k by
//   B_k (I - S + diag(x_k) C_k); the fitted terms are f_k = diag(x_k) C_k y,
//   never the smoothing of a partial residual;
// - after every sweep through the columns,
//     SOC_f = sqrt((sum_k sum_i (f_ik - f_ik,old)^2 / n)
//                  / sum_i (sum_k f_ik)^2),
//   and the loop stops at the first sweep whose SOC_f is below the
//   tolerance, or after max_iterations sweeps.
//
// The bandwidths are given (no search). Standard errors come from the C_k
// themselves, so a zero x_ik needs no care.
#ifndef ZELVAN_TESTS_MODELS_DENSE_MULTISCALE_H
#define ZELVAN_TESTS_MODELS_DENSE_MULTISCALE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "models/dense.h"
#include "zelvan_gwr.h"

namespace dense {

struct MultiscaleRule {
  bool standardise = false;
  LD tolerance = 1e-5L;
  int max_iterations = 200;
};

struct Multiscale {
  int iterations = 0;
  bool converged = false;
  LD soc = 0;
  std::vector<Mat> C;  // per column, n by n, on the scale of the fit
  Mat b, se;           // [observation][column], scale of the fit
  Mat b_original, se_original;
  std::vector<LD> enp;
  LD tr_s = 0, tr_sts = 0, rss = 0, sigma = 0, r2 = 0, adj_r2 = 0;
};

// Kernel weight of observation j at fit point i, times its prior weight.
inline LD weight(const zelvan::gwr::Data &d, std::ptrdiff_t i,
                 std::ptrdiff_t j, LD radius) {
  const LD du = LD(d.u[j]) - d.u[i], dv = LD(d.v[j]) - d.v[i];
  const LD q = (du * du + dv * dv) / (radius * radius);
  return q < 1 ? (1 - q) * (1 - q) * d.wt2[j] : 0;
}

struct Moments {
  LD mean = 0, sd = 1;
  bool constant = true;
};

inline Moments moments_of(const std::vector<LD> &a) {
  Moments r;
  const LD n = a.size();
  LD s = 0;
  for (LD e : a) s += e;
  r.mean = s / n;
  LD q = 0;
  for (LD e : a) q += (e - r.mean) * (e - r.mean);
  r.sd = std::sqrt(q / n);
  for (LD e : a) r.constant = r.constant && e == a[0];
  return r;
}

inline Multiscale multiscale(const zelvan::gwr::Data &d,
                             const zelvan::gwr::Bandwidth &start,
                             const std::vector<zelvan::gwr::Bandwidth> &bws,
                             const MultiscaleRule &rule) {
  const std::ptrdiff_t n = d.n, m = d.m;
  // The data of the fit, X[i][k] and y[i], standardised or not.
  Mat X(n, std::vector<LD>(m));
  std::vector<LD> y(d.y.begin(), d.y.end());
  std::vector<Moments> mom(m);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    std::vector<LD> col(d.x.begin() + k * n, d.x.begin() + (k + 1) * n);
    mom[k] = moments_of(col);
    for (std::ptrdiff_t i = 0; i < n; ++i)
      X[i][k] = rule.standardise && !mom[k].constant
                    ? (col[i] - mom[k].mean) / mom[k].sd
                    : col[i];
  }
  const Moments my = moments_of(y);
  if (rule.standardise)
    for (LD &e : y) e = (e - my.mean) / my.sd;

  Multiscale r;
  r.C.assign(m, Mat(n, std::vector<LD>(n, 0)));
  const std::vector<LD> r0 = radii(d, start);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    Mat A(m, std::vector<LD>(m, 0));
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const LD w = weight(d, i, j, r0[i]);
      for (std::ptrdiff_t p = 0; p < m; ++p)
        for (std::ptrdiff_t q = 0; q < m; ++q)
          A[p][q] += X[j][p] * w * X[j][q];
    }
    const Mat inv = inverse(A);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const LD w = weight(d, i, j, r0[i]);
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        LD c = 0;
        for (std::ptrdiff_t q = 0; q < m; ++q) c += inv[k][q] * X[j][q] * w;
        r.C[k][i][j] = c;
      }
    }
  }
  auto hat = [&] {  // S = sum_k diag(x_k) C_k
    Mat S(n, std::vector<LD>(n, 0));
    for (std::ptrdiff_t k = 0; k < m; ++k)
      for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t j = 0; j < n; ++j)
          S[i][j] += X[i][k] * r.C[k][i][j];
    return S;
  };
  auto terms = [&] {  // f[k][i] = x_ik (C_k y)_i
    Mat f(m, std::vector<LD>(n, 0));
    for (std::ptrdiff_t k = 0; k < m; ++k)
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        LD b = 0;
        for (std::ptrdiff_t j = 0; j < n; ++j) b += r.C[k][i][j] * y[j];
        f[k][i] = X[i][k] * b;
      }
    return f;
  };
  Mat f = terms();
  while (r.iterations < rule.max_iterations && !r.converged) {
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const Mat S = hat();
      const std::vector<LD> rk = radii(d, bws[k]);
      Mat B(n, std::vector<LD>(n, 0));
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        LD den = 0;
        for (std::ptrdiff_t j = 0; j < n; ++j)
          den += weight(d, i, j, rk[i]) * X[j][k] * X[j][k];
        for (std::ptrdiff_t j = 0; j < n; ++j)
          B[i][j] = weight(d, i, j, rk[i]) * X[j][k] / den;
      }
      Mat next(n, std::vector<LD>(n, 0));
      for (std::ptrdiff_t i = 0; i < n; ++i)
        for (std::ptrdiff_t l = 0; l < n; ++l) {
          if (B[i][l] == 0) continue;
          for (std::ptrdiff_t j = 0; j < n; ++j)
            next[i][j] += B[i][l] * ((l == j ? 1 : 0) - S[l][j] +
                                     X[l][k] * r.C[k][l][j]);
        }
      r.C[k] = next;
    }
    ++r.iterations;
    const Mat fnew = terms();
    LD change = 0, size = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      LD ck = 0;
      for (std::ptrdiff_t i = 0; i < n; ++i)
        ck += (fnew[k][i] - f[k][i]) * (fnew[k][i] - f[k][i]);
      change += ck / n;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      LD yh = 0;
      for (std::ptrdiff_t k = 0; k < m; ++k) yh += fnew[k][i];
      size += yh * yh;
    }
    r.soc = std::sqrt(change / size);
    r.converged = r.soc < rule.tolerance;
    f = fnew;
  }

  const Mat S = hat();
  r.b.assign(n, std::vector<LD>(m, 0));
  r.se = r.b;
  r.enp.assign(m, 0);
  LD rss_fit = 0;
  std::vector<LD> yhat(n, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    for (std::ptrdiff_t j = 0; j < n; ++j) yhat[i] += S[i][j] * y[j];
    rss_fit += (y[i] - yhat[i]) * (y[i] - yhat[i]);
    for (std::ptrdiff_t j = 0; j < n; ++j) r.tr_sts += S[i][j] * S[i][j];
    r.tr_s += S[i][i];
  }
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      for (std::ptrdiff_t j = 0; j < n; ++j) r.b[i][k] += r.C[k][i][j] * y[j];
      r.enp[k] += X[i][k] * r.C[k][i][i];
    }
  const LD sigma2 = rss_fit / (n - r.tr_s);  // on the scale of the fit
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      LD q = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) q += r.C[k][i][j] * r.C[k][i][j];
      r.se[i][k] = std::sqrt(sigma2 * q);
    }

  // The original scale: beta_k = s_y beta*_k / s_k, beta_0 = ybar + s_y
  // beta*_0 - sum_k beta_k xbar_k, the standard errors through the same
  // linear maps of y*.
  r.b_original = r.b;
  r.se_original = r.se;
  const LD sy = rule.standardise ? my.sd : 1;
  r.rss = rss_fit * sy * sy;
  r.sigma = std::sqrt(r.rss / (n - r.tr_s));
  r.r2 = 1 - r.rss / (n * my.sd * my.sd);
  r.adj_r2 = 1 - (1 - r.r2) * (n - 1) / (n - 2 * r.tr_s + r.tr_sts);
  if (!rule.standardise) return r;
  std::ptrdiff_t c0 = 0;
  while (!mom[c0].constant) ++c0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    LD shift = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      if (k == c0) continue;
      r.b_original[i][k] = sy * r.b[i][k] / mom[k].sd;
      r.se_original[i][k] = sy * r.se[i][k] / mom[k].sd;
      shift += r.b_original[i][k] * mom[k].mean;
    }
    r.b_original[i][c0] = my.mean + sy * r.b[i][c0] - shift;
    LD q = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      LD g = r.C[c0][i][j];
      for (std::ptrdiff_t k = 0; k < m; ++k)
        if (k != c0) g -= mom[k].mean / mom[k].sd * r.C[k][i][j];
      q += sy * sy * g * g;
    }
    r.se_original[i][c0] = std::sqrt(sigma2 * q);
  }
  return r;
}

}  // namespace dense

#endif
