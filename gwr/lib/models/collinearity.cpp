// Local collinearity diagnostics (Wheeler 2007) at every observation, from
// the kernel weights of the calibration's bandwidths, over the observations
// the spatial index finds inside each bandwidth.
//
// The symmetric eigenproblems are m by m; cyclic Jacobi rotations solve them
// to full relative accuracy for the unit-diagonal matrices used here
// (Demmel and Veselic 1992), in a fixed order of operations.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "fit/gather.h"
#include "fit/index.h"
#include "fit/kernel.h"
#include "fit/workspace.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/models.h"

namespace zelvan::gwr {

using detail::run_blocks;
using detail::thread_count;

namespace {

// Eigenvalues lambda (p) and eigenvectors (columns of vec, p by p,
// column-major) of the symmetric p by p matrix a, which is overwritten.
void jacobi(std::vector<double> &a, std::ptrdiff_t p,
            std::vector<double> &lambda, std::vector<double> &vec) {
  vec.assign(p * p, 0);
  for (std::ptrdiff_t k = 0; k < p; ++k) vec[k * p + k] = 1;
  auto A = [&](std::ptrdiff_t r, std::ptrdiff_t c) -> double & {
    return a[c * p + r];
  };
  // An element below 1e-18 sqrt(|a_rr a_cc|) moves the eigenvalues by a
  // relative 1e-36 at most (Demmel and Veselic 1992), so it is dropped; a
  // sweep that rotates nothing ends the iteration.
  for (int sweep = 0; sweep < 100; ++sweep) {
    bool rotated = false;
    for (std::ptrdiff_t r = 0; r < p; ++r)
      for (std::ptrdiff_t c = r + 1; c < p; ++c) {
        const double arc = A(r, c);
        if (!(std::fabs(arc) >
              1e-18 * std::sqrt(std::fabs(A(r, r) * A(c, c))))) {
          A(r, c) = A(c, r) = 0;
          continue;
        }
        rotated = true;
        const double theta = (A(c, c) - A(r, r)) / (2.0 * arc);
        const double t = (theta >= 0 ? 1.0 : -1.0) /
                         (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
        for (std::ptrdiff_t k = 0; k < p; ++k) {
          const double akr = A(k, r), akc = A(k, c);
          A(k, r) = cs * akr - sn * akc;
          A(k, c) = sn * akr + cs * akc;
        }
        for (std::ptrdiff_t k = 0; k < p; ++k) {
          const double ark = A(r, k), ack = A(c, k);
          A(r, k) = cs * ark - sn * ack;
          A(c, k) = sn * ark + cs * ack;
        }
        A(r, c) = A(c, r) = 0;
        for (std::ptrdiff_t k = 0; k < p; ++k) {
          const double vr = vec[r * p + k], vc = vec[c * p + k];
          vec[r * p + k] = cs * vr - sn * vc;
          vec[c * p + k] = sn * vr + cs * vc;
        }
      }
    if (!rotated) break;
  }
  lambda.resize(p);
  for (std::ptrdiff_t k = 0; k < p; ++k) lambda[k] = A(k, k);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One thread's arrays, reused from observation to observation.
struct Scratch {
  detail::Gather gather;
  std::vector<double> w, g, lambda, vec, mean, r;
  Scratch(std::ptrdiff_t m, std::ptrdiff_t p)
      : gather(m), g(m * m), mean(p), r(p * p) {}
};

// The kernel weights about (u, v) times the prior weights, over the
// observations of d.
void local_weights(const Data &d, double u, double v, double bw,
                   std::vector<double> &w) {
  w.resize(d.n);
  detail::kernel(d, u, v, bw, w.data());
  for (std::ptrdiff_t j = 0; j < d.n; ++j) w[j] = w[j] * d.wt2[j];
}

// X'WX with its columns scaled to unit length: the cross products of
// W^(1/2) X, divided by the columns' lengths.
void scaled_cross_products(const Data &data, const std::vector<double> &w,
                           std::vector<double> &g) {
  const std::ptrdiff_t n = data.n, m = data.m;
  for (std::ptrdiff_t a = 0; a < m; ++a)
    for (std::ptrdiff_t b = a; b < m; ++b) {
      double s = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j)
        s = (w[j] * data.at(j, a)) * data.at(j, b) + s;
      g[b * m + a] = g[a * m + b] = s;
    }
  std::vector<double> len(m);
  for (std::ptrdiff_t a = 0; a < m; ++a) len[a] = std::sqrt(g[a * m + a]);
  for (std::ptrdiff_t a = 0; a < m; ++a)
    for (std::ptrdiff_t b = 0; b < m; ++b)
      g[b * m + a] = g[b * m + a] / (len[a] * len[b]);
}

// The condition number at observation i and the variance decomposition
// proportions, from the eigenvalues of the scaled X'WX in s.g.
void condition_at(std::ptrdiff_t i, std::ptrdiff_t m, Scratch &s,
                  Collinearity &c) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(c.condition.size());
  std::vector<double> &lambda = s.lambda, &vec = s.vec;
  jacobi(s.g, m, lambda, vec);
  double lmax = lambda[0], lmin = lambda[0];
  std::ptrdiff_t at_min = 0;
  for (std::ptrdiff_t k = 1; k < m; ++k) {
    lmax = std::max(lmax, lambda[k]);
    if (lambda[k] < lmin) {
      lmin = lambda[k];
      at_min = k;
    }
  }
  c.condition[i] = lmin > 0 ? std::sqrt(lmax / lmin)
                            : std::numeric_limits<double>::infinity();
  // The share of each coefficient's variance on the smallest singular
  // value: (v_kj^2 / lambda_j) over its sum across j (Belsley, Kuh and
  // Welsch 1980).
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    double total = 0;
    for (std::ptrdiff_t j = 0; j < m; ++j) {
      const double v = vec[j * m + k];
      total = v * v / lambda[j] + total;
    }
    const double v = vec[at_min * m + k];
    c.vdp[k * n + i] = lmin > 0 ? (v * v / lmin) / total : kNaN;
  }
}

// The weighted means of the covariates, into mean.
void local_means(const Data &data, const std::vector<std::ptrdiff_t> &cov,
                 const std::vector<double> &w, std::vector<double> &mean) {
  const std::ptrdiff_t n = data.n,
                       p = static_cast<std::ptrdiff_t>(cov.size());
  double sw = 0;
  for (std::ptrdiff_t j = 0; j < n; ++j) sw = w[j] + sw;
  for (std::ptrdiff_t a = 0; a < p; ++a) {
    double t = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) t = w[j] * data.at(j, cov[a]) + t;
    mean[a] = t / sw;
  }
}

// The weighted correlations of the covariates about their local means,
// into s.r (p by p, unit diagonal).
void local_correlations(const Data &data,
                        const std::vector<std::ptrdiff_t> &cov, Scratch &s) {
  const std::ptrdiff_t n = data.n,
                       p = static_cast<std::ptrdiff_t>(cov.size());
  const std::vector<double> &w = s.w, &mean = s.mean;
  std::vector<double> &r = s.r;
  for (std::ptrdiff_t a = 0; a < p; ++a)
    for (std::ptrdiff_t b = a; b < p; ++b) {
      const std::ptrdiff_t ka = cov[a], kb = cov[b];
      double t = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j)
        t = (w[j] * (data.at(j, ka) - mean[a])) * (data.at(j, kb) - mean[b]) +
            t;
      r[b * p + a] = r[a * p + b] = t;
    }
  std::vector<double> sd(p);
  for (std::ptrdiff_t a = 0; a < p; ++a) sd[a] = std::sqrt(r[a * p + a]);
  for (std::ptrdiff_t a = 0; a < p; ++a)
    for (std::ptrdiff_t b = 0; b < p; ++b)
      r[b * p + a] = a == b ? 1.0 : r[b * p + a] / (sd[a] * sd[b]);
}

// The pairs' correlations at observation i and the variance inflation
// factors: VIF_k = 1 / (1 - R_k^2), the diagonal of the inverse
// correlation matrix, the sum over j of v_kj^2 / lambda_j.
void inflation_at(std::ptrdiff_t i, Scratch &s, Collinearity &c) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(c.condition.size()),
                       p = static_cast<std::ptrdiff_t>(c.covariates.size());
  std::vector<double> &r = s.r;
  std::ptrdiff_t e = 0;
  for (std::ptrdiff_t a = 0; a < p; ++a)
    for (std::ptrdiff_t b = a + 1; b < p; ++b, ++e)
      c.corr[e * n + i] = r[b * p + a];
  if (p == 0) return;
  std::vector<double> rl, rv;
  jacobi(r, p, rl, rv);
  for (std::ptrdiff_t a = 0; a < p; ++a) {
    double t = 0;
    bool singular = false;
    for (std::ptrdiff_t j = 0; j < p; ++j) {
      if (!(rl[j] > 0)) singular = true;
      const double v = rv[j * p + a];
      t = v * v / rl[j] + t;
    }
    c.vif[a * n + i] = singular ? std::numeric_limits<double>::infinity() : t;
  }
}

// The least and greatest value of each covariate.
struct Extremes {
  std::vector<double> lo, hi;
};

Extremes extremes_of(const Data &data,
                     const std::vector<std::ptrdiff_t> &cov) {
  Extremes e;
  for (std::ptrdiff_t k : cov) {
    double lo = data.at(0, k), hi = lo;
    for (std::ptrdiff_t j = 1; j < data.n; ++j) {
      lo = std::min(lo, data.at(j, k));
      hi = std::max(hi, data.at(j, k));
    }
    e.lo.push_back(lo);
    e.hi.push_back(hi);
  }
  return e;
}

// Whether x - mean is finite for every value x of each covariate: rounding
// is monotone, so it is where it is at the least and the greatest.
bool centred_finite(const Extremes &e, const std::vector<double> &mean) {
  for (std::size_t a = 0; a < e.lo.size(); ++a)
    if (!std::isfinite(e.lo[a] - mean[a]) ||
        !std::isfinite(e.hi[a] - mean[a]))
      return false;
  return true;
}

// The diagnostics at observation i, over the observations inside its
// bandwidth where g gathers them, else over all n.
//
// With every value finite an observation outside the bandwidth has kernel
// weight 0.0, so weight +0 or -0, and each of its terms in the sums is
// that zero times finite factors: a signed zero. Every sum starts from +0
// and x + (+-0) is x for every x but -0, which such a sum never reaches (a
// rounded sum is -0 only of two -0), so leaving the observation out keeps
// every bit. The centred products also need every x_j - mean finite; where
// they are not (no weight inside the bandwidth, or values near overflow)
// the correlations run over all n. A NaN bandwidth gives every observation
// the formula's NaN: all n again.
void diagnostics_at(const Data &data, const Index::Impl *g, const Extremes &e,
                    const std::vector<double> &bw, std::ptrdiff_t i,
                    Scratch &s, Collinearity &c) {
  const double u = data.u[i], v = data.v[i], b = bw[i];
  const Data *d = &data;
  if (g && !std::isnan(b)) {
    s.gather.take(*g, u, v, b);
    d = &s.gather.d;
  }
  local_weights(*d, u, v, b, s.w);
  scaled_cross_products(*d, s.w, s.g);
  condition_at(i, data.m, s, c);
  local_means(*d, c.covariates, s.w, s.mean);
  if (d != &data && !centred_finite(e, s.mean)) {
    d = &data;
    local_weights(data, u, v, b, s.w);
  }
  local_correlations(*d, c.covariates, s);
  inflation_at(i, s, c);
}

// The observations in the index's visiting order, so that neighbouring
// queries share the gather's cache (each observation's figures depend on
// nothing else); in their own order where nothing is gathered.
std::vector<std::ptrdiff_t> visiting_order(const Data &data,
                                           const Index::Impl *g) {
  std::vector<std::ptrdiff_t> order(data.n);
  for (std::ptrdiff_t i = 0; i < data.n; ++i) order[i] = i;
  if (!g) return order;
  return g->visit_order(data.n, [&](std::ptrdiff_t i) {
    return std::pair{data.u[i], data.v[i]};
  });
}

}  // namespace

std::vector<std::ptrdiff_t> covariate_columns(const Data &data) {
  std::vector<std::ptrdiff_t> cols;
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    bool constant = true;
    for (std::ptrdiff_t i = 1; i < data.n && constant; ++i)
      constant = data.at(i, k) == data.at(0, k);
    if (!constant) cols.push_back(k);
  }
  return cols;
}

Collinearity collinearity(const Data &data, const std::vector<double> &bw,
                          const Settings &settings) {
  validate(data);
  const std::ptrdiff_t n = data.n, m = data.m;
  if (bw.size() != static_cast<std::size_t>(n))
    throw Error("collinearity needs one bandwidth per observation");
  Collinearity c;
  c.covariates = covariate_columns(data);
  const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(c.covariates.size());
  const std::ptrdiff_t pairs = p * (p - 1) / 2;
  c.corr.assign(n * pairs, 0);
  c.vif.assign(n * p, 0);
  c.condition.assign(n, 0);
  c.vdp.assign(n * m, 0);

  const Index index(data);
  const Index::Impl *g =
      gathering(index, settings) ? &impl_of(index) : nullptr;
  const Extremes e = extremes_of(data, c.covariates);
  const std::vector<std::ptrdiff_t> order = visiting_order(data, g);
  const int count = thread_count(settings, n);
  std::vector<Scratch> scratch(count, Scratch(m, p));
  run_blocks(n, count, settings,
             [&](int t, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               detail::Tally tally(done);
               for (std::ptrdiff_t q = begin; q < end; ++q, ++tally)
                 diagnostics_at(data, g, e, bw, order[q], scratch[t], c);
             });
  std::ptrdiff_t above = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (c.condition[i] > 30) ++above;
  c.share_above_30 = static_cast<double>(above) / static_cast<double>(n);
  return c;
}

}  // namespace zelvan::gwr
