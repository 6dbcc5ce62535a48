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
  // Drawing a weight takes one more number from the generator per observation, so the same seed
  // with and without weights agrees on the first observation's coordinates, covariates and
  // response only; the later ones differ.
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
    // x is stored by column, n values of the intercept, then n of x1, then n of x2. The X
    // accessors below read it as x[k * n + i].
    d.x[i] = 1;
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    // The x1 slope u / 5 runs from 0 to 2 and the x2 slope from -1 to -2. At u = v = 5 the slopes
    // are 1 and -1.5, around a constant intercept of 1, with noise of standard deviation 0.3.
    d.y.push_back(1 + x1 * u / 5 - x2 * (1 + v / 10) + 0.3 * g(rng));
    d.wt2.push_back(weighted ? w(rng) : 1.0);
  }
  return d;
}

// Reduces the copy a to the identity while applying the same row operations to inv. The matrix
// must be square and nonsingular: no pivot is tested for zero. Since inv takes the row exchanges
// too, nothing has to be permuted back. For [[0,2],[4,0]] the rows are swapped, then divided by 4
// and 2, giving [[0,0.25],[0.5,0]].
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
    // Copied first, because a[c][c] itself becomes 1 during the division and the later columns
    // still need the old value.
    const LD piv = a[c][c];
    for (std::size_t k = 0; k < m; ++k) {
      a[c][k] /= piv;
      inv[c][k] /= piv;
    }
    for (std::size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      // Copied for the same reason: a[r][c] is reduced to zero when k reaches c, before the
      // remaining columns are updated.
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
    // The list includes the observation's own distance of zero, so neighbours counts the
    // observation itself and must lie between 1 and n.
    std::vector<LD> dist;
    for (std::ptrdiff_t j = 0; j < d.n; ++j)
      dist.push_back(std::hypot(LD(d.u[j]) - d.u[i], LD(d.v[j]) - d.v[i]));
    std::sort(dist.begin(), dist.end());
    // With distances 0, 1, 2, 3 and three neighbours the radius is 2. The observation at distance
    // 2 then has q = 1 in the kernel and, up to rounding, weight zero.
    out[i] = dist[bw.neighbours - 1];
  }
  return out;
}

// Everything gwr() derives from one calibration. seb holds variance factors without sigma, while
// se is sigma times their square roots. stationarity() reads S, B and df from here, so these must
// stay consistent with the data passed alongside.
struct Model {
  std::vector<LD> bw;
  Mat S;               // n by n
  std::vector<Mat> B;  // per column k, n by n: row i of C_i X'W_i
  Mat b, seb;          // [observation][column]
  std::vector<LD> yhat, resid, stdres, cooks, local_r2;
  Mat se, t;
  LD rss = 0, tr_s = 0, tr_sts = 0, df = 0, sigma = 0, neg2_loglik = 0,
     aic = 0, aicc = 0, bic = 0, r2 = 0, adj_r2 = 0, cv = 0;
};

// Here k is the effective number of parameters: the trace of S for the local model, the column
// count for the global one. It must stay below n - 2, and rss must be positive.
inline LD aicc(LD n, LD rss, LD k) {
  const LD pi = 3.14159265358979323846264338327950288L;
  // The last term equals n + 2n(k + 1) / (n - k - 2), the constant of the likelihood and the
  // corrected penalty in one. For n = 30 and k = 4 it is 30 * 34 / 24 = 42.5.
  return n * std::log(rss / n) + n * std::log(2 * pi) +
         n * (n + k) / (n - 2 - k);
}

// Works in passes that depend on each other: one weighted fit per observation fills S, B, b and
// seb; then S gives fitted values, residuals and traces; only then can local R^2, sigma and the
// statistics built on sigma be formed.
inline Model gwr(const zelvan::gwr::Data &d,
                 const zelvan::gwr::Bandwidth &bw) {
  const std::ptrdiff_t n = d.n, m = d.m;
  const LD pi = 3.14159265358979323846264338327950288L;
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD {
    return d.x[k * n + i];
  };
  Model r;
  r.bw = radii(d, bw);
  r.S.assign(n, std::vector<LD>(n, 0));
  r.b.assign(n, std::vector<LD>(m, 0));
  // Copies the zeroed shape of b, so this must come before any coefficient is accumulated.
  r.seb = r.b;
  r.B.assign(m, Mat(n, std::vector<LD>(n, 0)));
  r.local_r2.assign(n, 0);
  Mat W;  // W[i][j]: the weight of observation j in the fit at i
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    std::vector<LD> w(n);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const LD du = LD(d.u[j]) - d.u[i], dv = LD(d.v[j]) - d.v[i];
      // The ratio is kept squared, so no root is needed. At half the bandwidth q = 0.25 and the
      // kernel is 0.75 * 0.75 = 0.5625, which then multiplies the prior weight.
      const LD q = (du * du + dv * dv) / (r.bw[i] * r.bw[i]);
      w[j] = q < 1 ? (1 - q) * (1 - q) * d.wt2[j] : 0;
    }
    // The cross-product X'WX under the weights of this fit.
    Mat A(m, std::vector<LD>(m, 0));
    for (std::ptrdiff_t p = 0; p < m; ++p)
      for (std::ptrdiff_t q = 0; q < m; ++q)
        for (std::ptrdiff_t j = 0; j < n; ++j)
          A[p][q] += X(j, p) * w[j] * X(j, q);
    const Mat C = inverse(A);
    // R maps the whole response to the coefficients at i. The hat matrix row, the coefficients and
    // their variance factors below all come from it.
    Mat R(m, std::vector<LD>(n, 0));  // C X' W
    for (std::ptrdiff_t p = 0; p < m; ++p)
      for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t q = 0; q < m; ++q)
          R[p][j] += C[p][q] * X(j, q) * w[j];
    for (std::ptrdiff_t j = 0; j < n; ++j)
      for (std::ptrdiff_t p = 0; p < m; ++p) r.S[i][j] += X(i, p) * R[p][j];
    // Row i of B[p] turns y into coefficient p at i, so B[p] times y is that coefficient over all
    // observations. stationarity() relies on this.
    for (std::ptrdiff_t p = 0; p < m; ++p) r.B[p][i] = R[p];
    for (std::ptrdiff_t p = 0; p < m; ++p)
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        r.b[i][p] += R[p][j] * d.y[j];
        // The sum of squares of row p of R is the diagonal entry p of C X'W^2 X C, the variance of
        // the coefficient per unit of error variance.
        r.seb[i][p] += R[p][j] * R[p][j];
      }
    // Kept for the local R^2 pass, which needs residuals from every fit and so cannot run inside
    // this loop.
    W.push_back(std::move(w));
  }

  // Mean and total sum of squares are unweighted even when prior weights are present, as is rss
  // below, so that r2 compares like with like.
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
      // The sum of all squared entries of S is the trace of S'S, without forming the product.
      r.tr_sts += r.S[i][j] * r.S[i][j];
    }
    r.tr_s += r.S[i][i];
    r.resid[i] = d.y[i] - r.yhat[i];
    r.rss += r.resid[i] * r.resid[i];
    // The residual the fit at i would leave at i if that observation were dropped with the other
    // weights unchanged. A residual of 0.5 with S(i,i) = 0.2 becomes 0.625; S(i,i) must not be 1.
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
    // These hide the global tss of the outer scope, which must keep its value for r2 and adj_r2
    // further down.
    LD tss = 0, rss = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      tss += W[i][j] * (d.y[j] - swy / sw) * (d.y[j] - swy / sw);
      rss += W[i][j] * r.resid[j] * r.resid[j];
    }
    r.local_r2[i] = 1 - rss / tss;
  }
  const LD N = n;
  // This is the trace of (I - S)'(I - S). Were S a projection of rank 3, both traces would be 3
  // and df would be n - 3.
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
    // Uses the standardized residual pushed just above, so the order matters. With stdres 2, tr_s
    // 4 and h 0.2 the result is 4 / 4 * 0.25 = 0.25.
    r.cooks.push_back(r.stdres[i] * r.stdres[i] / r.tr_s * h / (1 - h));
  }
  // Uses the maximum likelihood variance rss / N, not sigma squared, which divides by df.
  r.neg2_loglik = N * std::log(2 * pi * r.rss / N) + N;
  // The added 1 counts the error variance as a parameter, here and in bic.
  r.aic = r.neg2_loglik + 2 * (r.tr_s + 1);
  r.aicc = aicc(N, r.rss, r.tr_s);
  r.bic = r.neg2_loglik + std::log(N) * (r.tr_s + 1);
  r.r2 = 1 - r.rss / tss;
  r.adj_r2 = 1 - (r.rss / r.df) / (tss / (N - 1));
  return r;
}

// The global counterpart of Model, with one value per column instead of one per observation and
// column.
struct Ols {
  std::vector<LD> b, se, t;
  LD rss = 0, sigma = 0, r2 = 0, adj_r2 = 0, aicc = 0;
  LD neg2_loglik = 0, aic = 0, bic = 0;
};

// Weighted least squares with the prior weights; the coefficient variance
// of the weighted fit under errors of one variance, C X'W^2 X C.
inline Ols ols(const zelvan::gwr::Data &d) {
  // The prior weights enter the coefficients and their variance, but rss and tss are plain sums of
  // squares, as in gwr(). n must exceed m for sigma to exist.
  const std::ptrdiff_t n = d.n, m = d.m;
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD {
    return d.x[k * n + i];
  };
  Mat A(m, std::vector<LD>(m, 0));
  for (std::ptrdiff_t p = 0; p < m; ++p)
    for (std::ptrdiff_t q = 0; q < m; ++q)
      for (std::ptrdiff_t j = 0; j < n; ++j)
        A[p][q] += X(j, p) * d.wt2[j] * X(j, q);
  const Mat C = inverse(A);
  Ols o;
  o.b.assign(m, 0);
  std::vector<LD> v(m, 0);
  for (std::ptrdiff_t p = 0; p < m; ++p)
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      // One entry of C X'W, used for both the coefficient and its variance factor.
      LD r = 0;
      for (std::ptrdiff_t q = 0; q < m; ++q)
        r += C[p][q] * X(j, q) * d.wt2[j];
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
  // The integer differences n - m and n - 1 each divide a long double, so no integer division
  // takes place.
  o.adj_r2 = 1 - (o.rss / (n - m)) / (tss / (n - 1));
  o.aicc = aicc(n, o.rss, m);
  const LD pi = 3.14159265358979323846264338327950288L;
  o.neg2_loglik = n * std::log(2 * pi * o.rss / n) + n;
  o.aic = o.neg2_loglik + 2 * (m + 1);
  o.bic = o.neg2_loglik + std::log(LD(n)) * (m + 1);
  return o;
}

inline Mat product(const Mat &a, const Mat &b) {
  // Both this and transpose() read the column count from row 0, so an empty matrix is not allowed,
  // and the columns of a must match the rows of b.
  const std::size_t r = a.size(), k = b.size(), c = b[0].size();
  Mat out(r, std::vector<LD>(c, 0));
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t l = 0; l < k; ++l)
      for (std::size_t j = 0; j < c; ++j) out[i][j] += a[i][l] * b[l][j];
  return out;
}

inline Mat transpose(const Mat &a) {
  Mat t(a[0].size(), std::vector<LD>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  return t;
}

inline LD trace(const Mat &a) {
  LD s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i][i];
  return s;
}

// y'A y
inline LD quadratic(const Mat &a, const std::vector<double> &y) {
  LD s = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.size(); ++j) s += y[i] * a[i][j] * y[j];
  return s;
}

// The global-against-GWR comparison, every matrix explicit: H = X C X'W
// with the prior weights, R0 = (I - H)'(I - H), R1 = (I - S)'(I - S), and
// per column A_k = (1/n) B_k'(I - J/n) B_k; the statistics of Leung, Mei
// and Zhang (2000) and the ANOVA table of Fotheringham, Brunsdon and
// Charlton (2002), from their definitions.
struct Stationarity {
  // Suffix 0 belongs to the global fit and 1 to the local one. delta1 and delta2 are the traces of
  // R1 and its square, nu1 and nu2 those of R0 - R1 and its square.
  LD rss0 = 0, rss1 = 0, tr_r0 = 0, delta1 = 0, delta2 = 0, nu1 = 0, nu2 = 0;
  LD f1 = 0, f1_df1 = 0, f1_df2 = 0, f2 = 0, f2_df1 = 0, f2_df2 = 0;
  std::vector<LD> v2, gamma1, gamma2, f3, f3_df1;
  LD improvement_ss = 0, improvement_df = 0, improvement_ms = 0, gwr_ms = 0,
     global_df = 0, anova_f = 0;
};

// g must be the result of gwr() on the same d, since its S, B and df are combined with d.y and the
// global hat matrix.
inline Stationarity stationarity(const zelvan::gwr::Data &d, const Model &g) {
  const std::ptrdiff_t n = d.n, m = d.m;
  Mat X(n, std::vector<LD>(m)), XtW(m, std::vector<LD>(n));
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      X[i][k] = d.x[k * n + i];
      XtW[k][i] = X[i][k] * d.wt2[i];
    }
  const Mat H = product(product(X, inverse(product(XtW, X))), XtW);
  Mat IH(n, std::vector<LD>(n)), IS = IH, Jc = IH;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      IH[i][j] = (i == j) - H[i][j];
      IS[i][j] = (i == j) - g.S[i][j];
      // Jc subtracts the mean from a vector. LD(1) forces a floating division; 1 / n in integers
      // would be zero for n above 1.
      Jc[i][j] = (i == j) - LD(1) / n;
    }
  const Mat R0 = product(transpose(IH), IH), R1 = product(transpose(IS), IS);
  Mat D = R0;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t j = 0; j < n; ++j) D[i][j] -= R1[i][j];
  Stationarity s;
  // y'R0 y is the squared length of (I - H)y, that is the residual sum of squares of the global
  // fit; the next line does the same for the local one.
  s.rss0 = quadratic(R0, d.y);
  s.rss1 = quadratic(R1, d.y);
  s.tr_r0 = trace(R0);
  s.delta1 = trace(R1);
  s.delta2 = trace(product(R1, R1));
  s.nu1 = trace(D);
  s.nu2 = trace(product(D, D));
  s.f1 = (s.rss1 / s.delta1) / (s.rss0 / s.tr_r0);
  // The degrees of freedom match a scaled chi-square by its first two moments, hence first trace
  // squared over second trace, here and for F2 and F3.
  s.f1_df1 = s.delta1 * s.delta1 / s.delta2;
  s.f1_df2 = s.tr_r0;
  // F2 over the global model's residual variance on its n - m df; with
  // prior weights R0 is no projection and tr(R0) takes the place of n - m.
  bool unit = true;
  for (double w : d.wt2) unit = unit && w == 1;
  s.f2_df2 = unit ? LD(n - m) : s.tr_r0;
  s.f2 = ((s.rss0 - s.rss1) / s.nu1) / (s.rss0 / s.f2_df2);
  s.f2_df1 = s.nu1 * s.nu1 / s.nu2;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // Because B[k] times y is the column of local coefficients k, y'A y is their variance over the
    // observations with divisor n. Coefficients 1, 2, 3 would give 2/3.
    Mat A = product(product(transpose(g.B[k]), Jc), g.B[k]);
    for (auto &row : A)
      for (LD &e : row) e /= n;
    s.v2.push_back(quadratic(A, d.y));
    s.gamma1.push_back(trace(A));
    s.gamma2.push_back(trace(product(A, A)));
    s.f3.push_back((s.v2[k] / s.gamma1[k]) / (s.rss1 / s.delta1));
    s.f3_df1.push_back(s.gamma1[k] * s.gamma1[k] / s.gamma2[k]);
  }
  // The ANOVA table keeps n - m even with prior weights, unlike f2_df2. With n = 30, m = 3 and a
  // local df of 20, the improvement has 27 - 20 = 7 degrees of freedom.
  s.global_df = n - m;
  s.improvement_ss = s.rss0 - s.rss1;
  s.improvement_df = s.global_df - g.df;
  s.improvement_ms = s.improvement_ss / s.improvement_df;
  s.gwr_ms = s.rss1 / g.df;
  s.anova_f = s.improvement_ms / s.gwr_ms;
  return s;
}

// The bandwidth at points other than the observations: the fixed distance,
// or the distance to the K-th nearest observation by a full sort.
inline std::vector<LD> radii_at(const zelvan::gwr::Data &d,
                                const zelvan::gwr::Bandwidth &bw,
                                const std::vector<double> &pu,
                                const std::vector<double> &pv) {
  std::vector<LD> out(pu.size());
  for (std::size_t p = 0; p < pu.size(); ++p) {
    if (bw.kind == zelvan::gwr::Kind::fixed) {
      out[p] = bw.distance;
      continue;
    }
    // Unlike in radii(), no zero distance for the point itself is added. Distances 1, 2, 4 with
    // three neighbours give 4, and only an observation at the very same place contributes a zero.
    std::vector<LD> dist;
    for (std::ptrdiff_t j = 0; j < d.n; ++j)
      dist.push_back(std::hypot(LD(d.u[j]) - pu[p], LD(d.v[j]) - pv[p]));
    std::sort(dist.begin(), dist.end());
    out[p] = dist[bw.neighbours - 1];
  }
  return out;
}

// Kernel times prior weights around (pu, pv) with bandwidth r.
inline std::vector<LD> weights(const zelvan::gwr::Data &d, LD pu, LD pv,
                               LD r) {
  std::vector<LD> w(d.n);
  for (std::ptrdiff_t j = 0; j < d.n; ++j) {
    const LD du = LD(d.u[j]) - pu, dv = LD(d.v[j]) - pv;
    // Must stay the same kernel as in gwr(), or predictions and collinearity measures would
    // describe different fits from the calibration.
    const LD q = (du * du + dv * dv) / (r * r);
    w[j] = q < 1 ? (1 - q) * (1 - q) * d.wt2[j] : 0;
  }
  return w;
}

struct Prediction {
  std::vector<LD> bw, yhat, se_mean, se_pred;
  Mat b, se;  // [point][column]
};

// The local fit at each point, s0 = x0 C X'W0, and sigma^2 (1 + s0 s0')
// with sigma^2 from the explicit S of the calibration.
inline Prediction predict(const zelvan::gwr::Data &d,
                          const zelvan::gwr::Bandwidth &bw,
                          const std::vector<double> &pu,
                          const std::vector<double> &pv,
                          const std::vector<double> &px) {
  // px is stored by column with np rows, so its stride is np while that of d.x is n.
  const std::ptrdiff_t n = d.n, m = d.m, np = pu.size();
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD {
    return d.x[k * n + i];
  };
  // sigma^2 comes from the calibration at the observations and is shared by all points; the points
  // themselves add nothing to it.
  const Model cal = gwr(d, bw);
  const LD sigma2 = cal.rss / cal.df;
  Prediction r;
  r.bw = radii_at(d, bw, pu, pv);
  r.b.assign(np, std::vector<LD>(m, 0));
  r.se = r.b;
  for (std::ptrdiff_t p = 0; p < np; ++p) {
    const std::vector<LD> w = weights(d, pu[p], pv[p], r.bw[p]);
    Mat A(m, std::vector<LD>(m, 0));
    for (std::ptrdiff_t a = 0; a < m; ++a)
      for (std::ptrdiff_t b = 0; b < m; ++b)
        for (std::ptrdiff_t j = 0; j < n; ++j)
          A[a][b] += X(j, a) * w[j] * X(j, b);
    const Mat C = inverse(A);
    Mat R(m, std::vector<LD>(n, 0));
    for (std::ptrdiff_t a = 0; a < m; ++a)
      for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t b = 0; b < m; ++b)
          R[a][j] += C[a][b] * X(j, b) * w[j];
    LD yhat = 0, ss = 0;
    for (std::ptrdiff_t a = 0; a < m; ++a) {
      LD v = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        r.b[p][a] += R[a][j] * d.y[j];
        v += R[a][j] * R[a][j];
      }
      r.se[p][a] = std::sqrt(sigma2 * v);
      // Taken after the inner loop, when coefficient a at this point is complete.
      yhat += px[a * np + p] * r.b[p][a];
    }
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      // s0 is the weight of observation j in the prediction, so the sum of its squares is the
      // variance of the fitted mean per unit of sigma^2.
      LD s0 = 0;
      for (std::ptrdiff_t a = 0; a < m; ++a) s0 += px[a * np + p] * R[a][j];
      ss += s0 * s0;
    }
    r.yhat.push_back(yhat);
    r.se_mean.push_back(std::sqrt(sigma2 * ss));
    // The 1 adds the error of the new observation itself. With sigma2 = 4 and ss = 0.25, se_mean
    // is 1 and se_pred is sqrt(5), about 2.24.
    r.se_pred.push_back(std::sqrt(sigma2 * (1 + ss)));
  }
  return r;
}

// Eigenvalues of a symmetric 3 by 3 matrix in closed form (Smith 1961),
// ascending, and a unit eigenvector of each from the cross product of two
// rows of A - lambda I.
inline void eigen3(const Mat &A, std::vector<LD> &lambda, Mat &vec) {
  // Needs three distinct eigenvalues. A multiple of the identity makes p zero, and a repeated
  // eigenvalue leaves all the row cross products zero, so norm has nothing to divide by. For
  // diag(1,2,3), q = 2, p = sqrt(1/3) and phi = pi/6, giving 3 and 1, with 2 left over from the
  // trace.
  const LD pi = 3.14159265358979323846264338327950288L;
  const LD q = (A[0][0] + A[1][1] + A[2][2]) / 3;
  const LD p1 = A[0][1] * A[0][1] + A[0][2] * A[0][2] + A[1][2] * A[1][2];
  const LD p2 = (A[0][0] - q) * (A[0][0] - q) +
                (A[1][1] - q) * (A[1][1] - q) +
                (A[2][2] - q) * (A[2][2] - q) + 2 * p1;
  const LD p = std::sqrt(p2 / 6);
  Mat B(3, std::vector<LD>(3));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) B[r][c] = (A[r][c] - (r == c ? q : 0)) / p;
  const LD detB = B[0][0] * (B[1][1] * B[2][2] - B[1][2] * B[2][1]) -
                  B[0][1] * (B[1][0] * B[2][2] - B[1][2] * B[2][0]) +
                  B[0][2] * (B[1][0] * B[2][1] - B[1][1] * B[2][0]);
  // Rounding can push the half determinant just outside [-1, 1], where acos returns NaN.
  const LD h = std::clamp(detB / 2, LD(-1), LD(1));
  const LD phi = std::acos(h) / 3;
  // phi lies between 0 and pi/3, which makes this root the largest and the next the smallest, so
  // the ascending order of lambda needs no sort.
  const LD big = q + 2 * p * std::cos(phi);
  const LD small = q + 2 * p * std::cos(phi + 2 * pi / 3);
  lambda = {small, 3 * q - big - small, big};
  vec.assign(3, std::vector<LD>(3, 0));  // vec[j] is the j-th eigenvector
  for (int j = 0; j < 3; ++j) {
    Mat M = A;
    for (int r = 0; r < 3; ++r) M[r][r] -= lambda[j];
    // The largest cross product of two rows is the best conditioned.
    std::vector<LD> best(3, 0);
    LD norm = 0;
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b) {
        const std::vector<LD> c = {M[a][1] * M[b][2] - M[a][2] * M[b][1],
                                   M[a][2] * M[b][0] - M[a][0] * M[b][2],
                                   M[a][0] * M[b][1] - M[a][1] * M[b][0]};
        const LD nc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (nc > norm) {
          norm = nc;
          best = c;
        }
      }
    // The sign of the vector is arbitrary; collinearity() uses only squared components.
    for (int k = 0; k < 3; ++k) vec[j][k] = best[k] / norm;
  }
}

struct Collinear {
  std::vector<LD> corr12, vif1, vif2, condition;
  Mat vdp;  // [observation][column]
};

// For the three-column sample (intercept, x1, x2): the weighted correlation
// of x1 and x2, VIF = 1 / (1 - r^2), and the condition number and
// variance-decomposition proportions of W^(1/2) X with unit-length columns.
inline Collinear collinearity(const zelvan::gwr::Data &d,
                              const zelvan::gwr::Bandwidth &bw) {
  const std::ptrdiff_t n = d.n;
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD {
    return d.x[k * n + i];
  };
  const std::vector<LD> r = radii(d, bw);
  Collinear c;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::vector<LD> w = weights(d, d.u[i], d.v[i], r[i]);
    LD sw = 0, m1 = 0, m2 = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      sw += w[j];
      m1 += w[j] * X(j, 1);
      m2 += w[j] * X(j, 2);
    }
    m1 /= sw;
    m2 /= sw;
    // Not divided by sw, because the factor cancels in rho.
    LD s11 = 0, s22 = 0, s12 = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      s11 += w[j] * (X(j, 1) - m1) * (X(j, 1) - m1);
      s22 += w[j] * (X(j, 2) - m2) * (X(j, 2) - m2);
      s12 += w[j] * (X(j, 1) - m1) * (X(j, 2) - m2);
    }
    const LD rho = s12 / std::sqrt(s11 * s22);
    c.corr12.push_back(rho);
    // With only two covariates both factors share the same r^2. A correlation of 0.8 gives 1 /
    // 0.36, about 2.78.
    c.vif1.push_back(1 / (1 - rho * rho));
    c.vif2.push_back(1 / (1 - rho * rho));
    Mat G(3, std::vector<LD>(3, 0));
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        for (std::ptrdiff_t j = 0; j < n; ++j)
          G[a][b] += w[j] * X(j, a) * X(j, b);
    // A separate copy, because every entry is scaled by diagonal entries of the unscaled G.
    // G[a][a] is the squared length of weighted column a, so Gs has a unit diagonal.
    Mat Gs = G;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        Gs[a][b] = G[a][b] / std::sqrt(G[a][a] * G[b][b]);
    std::vector<LD> lambda;
    Mat vec;
    eigen3(Gs, lambda, vec);
    // Eigenvalues of the cross-product are squared singular values, hence the root. Eigenvalues of
    // 2.5 and 0.1 give a condition number of 5.
    c.condition.push_back(std::sqrt(lambda[2] / lambda[0]));
    std::vector<LD> vdp(3);
    for (int k = 0; k < 3; ++k) {
      LD total = 0;
      for (int j = 0; j < 3; ++j) total += vec[j][k] * vec[j][k] / lambda[j];
      // The share of column k's variance tied to the smallest eigenvalue, which is at index 0
      // because eigen3() sorts ascending. It lies between 0 and 1 for positive eigenvalues.
      vdp[k] = vec[0][k] * vec[0][k] / lambda[0] / total;
    }
    c.vdp.push_back(vdp);
  }
  return c;
}

}  // namespace dense

#endif
