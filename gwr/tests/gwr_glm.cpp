// The Poisson and binomial local models: against an IRLS written here in
// long double on a small set, recovery of known varying coefficients, the
// search, the thread count, and the errors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
using dense::LD;
using support::near;
using support::threads;

// Counts or 0/1 outcomes on an s by s grid (u, v = 0 .. s - 1) with
// intercept and one standard normal covariate; the true coefficients vary
// linearly over the grid: b0 = c0 + a (u / s - 1/2), b1 = 0.2 + a v / s.
// Poisson counts have expected counts E_i from 5 to 15 as offset.
struct Sim {
  gwr::Data data;
  gwr::GlmOptions options;
  std::vector<double> beta;  // n by 2
};

Sim simulate(gwr::Family f, std::ptrdiff_t s, unsigned seed, double c0,
             double a = 0.5) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> e(5, 15), unit(0, 1);
  Sim r;
  gwr::Data &d = r.data;
  const std::ptrdiff_t n = s * s;
  d.n = n;
  d.m = 2;
  d.names = {"Intercept", "x1"};
  d.x.assign(2 * n, 1);
  r.beta.resize(2 * n);
  r.options.family = f;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double u = static_cast<double>(i % s),
                 v = static_cast<double>(i / s);
    const double x1 = g(rng);
    const double b0 = c0 + a * (u / s - 0.5), b1 = 0.2 + a * v / s;
    d.u.push_back(u);
    d.v.push_back(v);
    d.x[n + i] = x1;
    d.wt2.push_back(1);
    r.beta[i] = b0;
    r.beta[n + i] = b1;
    const double eta = b0 + b1 * x1;
    if (f == gwr::Family::poisson) {
      const double ei = e(rng);
      r.options.offset.push_back(ei);
      std::poisson_distribution<int> pois(ei * std::exp(eta));
      d.y.push_back(pois(rng));
    } else {
      d.y.push_back(unit(rng) < 1 / (1 + std::exp(-eta)) ? 1.0 : 0.0);
    }
  }
  return r;
}

// An independent local IRLS: Newton steps on the kernel-weighted
// log-likelihood from b = 0, in long double with Gauss-Jordan inverses,
// run until the step is below 1e-15.
struct Irls {
  dense::Mat b, se;
  std::vector<LD> sii, mu, local_pdev;
  LD deviance = 0, tr_s = 0, aicc = 0;
};

LD unit_dev(gwr::Family f, LD y, LD mu) {
  if (f == gwr::Family::poisson)
    return 2 * ((y > 0 ? y * std::log(y / mu) : 0) - (y - mu));
  return -2 * (y * std::log(mu) + (1 - y) * std::log(1 - mu));
}

Irls irls(const gwr::Data &d, const gwr::GlmOptions &o,
          const gwr::Bandwidth &bw) {
  const std::ptrdiff_t n = d.n, m = d.m;
  auto X = [&](std::ptrdiff_t i, std::ptrdiff_t k) -> LD {
    return d.x[k * n + i];
  };
  auto E = [&](std::ptrdiff_t j) -> LD {
    return o.offset.empty() ? 1 : o.offset[j];
  };
  const bool pois = o.family == gwr::Family::poisson;
  auto mean = [&](std::ptrdiff_t j, const std::vector<LD> &b) {
    LD eta = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) eta += X(j, k) * b[k];
    return pois ? E(j) * std::exp(eta) : 1 / (1 + std::exp(-eta));
  };
  const std::vector<LD> r = dense::radii(d, bw);
  Irls out;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::vector<LD> w = dense::weights(d, d.u[i], d.v[i], r[i]);
    std::vector<LD> b(m, 0);
    dense::Mat C;
    for (int it = 0; it < 200; ++it) {
      // Newton: b += (X'WAX)^-1 X'W(y - mu).
      dense::Mat H(m, std::vector<LD>(m, 0));
      std::vector<LD> grad(m, 0);
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        if (w[j] == 0) continue;
        const LD mu = mean(j, b), a = pois ? mu : mu * (1 - mu);
        for (std::ptrdiff_t p = 0; p < m; ++p) {
          grad[p] += w[j] * X(j, p) * (d.y[j] - mu);
          for (std::ptrdiff_t q = 0; q < m; ++q)
            H[p][q] += w[j] * a * X(j, p) * X(j, q);
        }
      }
      C = dense::inverse(H);
      LD step = 0;
      for (std::ptrdiff_t p = 0; p < m; ++p) {
        LD s = 0;
        for (std::ptrdiff_t q = 0; q < m; ++q) s += C[p][q] * grad[q];
        b[p] += s;
        step = std::max(step, std::fabs(s));
      }
      if (step < 1e-15L) break;
    }
    // At the solution: the hat value x_i C x_i' w_ii a_i and the variance
    // C (X'W A P^-1 W X) C, the variance of y_j being a_j / p_j with prior
    // weight p_j.
    dense::Mat H(m, std::vector<LD>(m, 0)), M = H;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      if (w[j] == 0) continue;
      const LD mu = mean(j, b), a = pois ? mu : mu * (1 - mu);
      for (std::ptrdiff_t p = 0; p < m; ++p)
        for (std::ptrdiff_t q = 0; q < m; ++q) {
          H[p][q] += w[j] * a * X(j, p) * X(j, q);
          M[p][q] += w[j] * w[j] * a / d.wt2[j] * X(j, p) * X(j, q);
        }
    }
    C = dense::inverse(H);
    const LD mui = mean(i, b), ai = pois ? mui : mui * (1 - mui);
    LD h = 0;
    for (std::ptrdiff_t p = 0; p < m; ++p)
      for (std::ptrdiff_t q = 0; q < m; ++q) h += X(i, p) * C[p][q] * X(i, q);
    out.sii.push_back(h * w[i] * ai);
    std::vector<LD> se(m);
    for (std::ptrdiff_t p = 0; p < m; ++p) {
      LD v = 0;
      for (std::ptrdiff_t q = 0; q < m; ++q)
        for (std::ptrdiff_t s = 0; s < m; ++s)
          v += C[p][q] * M[q][s] * C[s][p];
      se[p] = std::sqrt(v);
    }
    out.b.push_back(b);
    out.se.push_back(se);
    out.mu.push_back(mui);
  }
  // The local proportion of deviance explained at i over the weights of
  // the fit at i, with every observation's deviance under its own model
  // (mu_j) against the local null model's (the local mean rate or mean).
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::vector<LD> w = dense::weights(d, d.u[i], d.v[i], r[i]);
    LD dev = 0, dev0 = 0, sy = 0, se0 = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      sy += w[j] * d.y[j];
      se0 += w[j] * (pois ? E(j) : 1);
    }
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      if (w[j] == 0) continue;
      dev += w[j] * unit_dev(o.family, d.y[j], out.mu[j]);
      dev0 += w[j] * unit_dev(o.family, d.y[j], sy / se0 * (pois ? E(j) : 1));
    }
    out.local_pdev.push_back(1 - dev / dev0);
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    out.deviance += d.wt2[i] * unit_dev(o.family, d.y[i], out.mu[i]);
    out.tr_s += out.sii[i];
  }
  const LD k = out.tr_s;
  out.aicc = out.deviance + 2 * k + 2 * k * (k + 1) / (n - k - 1);
  return out;
}

struct Case {
  const char *name;
  gwr::Family family;
  gwr::Bandwidth bw;
  bool weighted = false;  // uneven prior weights
};

class GlmDense : public ::testing::TestWithParam<Case> {};

TEST_P(GlmDense, MatchesAnIndependentIrls) {
  const Case &c = GetParam();
  Sim s =
      simulate(c.family, 8, 3, c.family == gwr::Family::poisson ? -1.5 : 0.0);
  if (c.weighted)
    for (std::ptrdiff_t i = 0; i < s.data.n; ++i)
      s.data.wt2[i] = 0.5 + static_cast<double>(i % 4) / 3;
  const gwr::Data &d = s.data;
  const gwr::GlmGlobal g = gwr::fit_global_glm(d, s.options);
  const gwr::GlmLocal got =
      gwr::calibrate_glm(d, c.bw, s.options, g, threads(3));
  const Irls want = irls(d, s.options, c.bw);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    const std::string at = " at observation " + std::to_string(i);
    near(want.mu[i], got.mu[i], 1e-10, "mu" + at);
    near(want.sii[i], got.influence[i], 1e-10, "S_ii" + at);
    near(want.local_pdev[i], got.local_pct_deviance[i], 1e-10,
         "local deviance explained" + at);
    for (std::ptrdiff_t k = 0; k < d.m; ++k) {
      near(want.b[i][k], got.b[k * d.n + i], 1e-10, "b" + at);
      near(want.se[i][k], got.se[k * d.n + i], 1e-10, "se" + at);
    }
  }
  near(want.deviance, got.deviance, 1e-10, "deviance");
  near(want.tr_s, got.tr_s, 1e-10, "tr(S)");
  near(want.aicc, got.aicc, 1e-10, "AICc");
  EXPECT_EQ(gwr::glm_score(d, c.bw, s.options, g), got.aicc);
  EXPECT_LE(got.max_iterations, 25);
}

INSTANTIATE_TEST_SUITE_P(
    Families, GlmDense,
    ::testing::Values(Case{"poisson_fixed", gwr::Family::poisson,
                           gwr::Bandwidth::fixed(5)},
                      Case{"poisson_adaptive", gwr::Family::poisson,
                           gwr::Bandwidth::adaptive(30)},
                      Case{"poisson_weighted", gwr::Family::poisson,
                           gwr::Bandwidth::adaptive(30), true},
                      Case{"binomial_adaptive", gwr::Family::binomial,
                           gwr::Bandwidth::adaptive(50)},
                      Case{"binomial_weighted", gwr::Family::binomial,
                           gwr::Bandwidth::fixed(6), true}),
    [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

TEST(Glm, GlobalFitMatchesAnIndependentIrlsWithAnInfiniteBandwidth) {
  // With every kernel weight 1 each local model is the global one.
  const Sim s = simulate(gwr::Family::poisson, 7, 5, -1.0);
  const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
  const Irls want = irls(s.data, s.options, gwr::Bandwidth::fixed(1e100));
  for (std::ptrdiff_t k = 0; k < s.data.m; ++k) {
    near(want.b[0][k], g.b[k], 1e-10, "b");
    near(want.se[0][k], g.se[k], 1e-10, "se");
  }
  near(want.deviance, g.deviance, 1e-10, "deviance");
  near(want.tr_s, 2, 1e-10, "tr(S)");
}

// The documented iteration, written here in long double: every iteration
// the weighted least squares of the working response z = X b + (y - mu) / a
// with weights a times the kernel times prior weights; a fit has converged
// when every coefficient changed by at most tol (1 + |b|). The global fit
// starts from mu = y + 0.1 or (y + 0.5) / 2 and stops at the first
// iteration from the second on that meets the test; a local fit starts from
// the global estimate and runs one iteration more after the first that
// meets it. Counts and estimates come from this rule alone.
struct Iterated {
  std::vector<LD> b;
  int iterations = 0;
};

std::vector<LD> weighted_fit(const gwr::Data &d, const std::vector<LD> &z,
                             const std::vector<LD> &w) {
  const std::ptrdiff_t n = d.n, m = d.m;
  dense::Mat A(m, std::vector<LD>(m, 0));
  std::vector<LD> r(m, 0), b(m, 0);
  for (std::ptrdiff_t j = 0; j < n; ++j)
    for (std::ptrdiff_t p = 0; p < m; ++p) {
      r[p] += w[j] * d.x[p * n + j] * z[j];
      for (std::ptrdiff_t q = 0; q < m; ++q)
        A[p][q] += w[j] * d.x[p * n + j] * d.x[q * n + j];
    }
  const dense::Mat C = dense::inverse(A);
  for (std::ptrdiff_t p = 0; p < m; ++p)
    for (std::ptrdiff_t q = 0; q < m; ++q) b[p] += C[p][q] * r[q];
  return b;
}

// The next estimate from b over the weights k (kernel times prior).
std::vector<LD> irls_step(const gwr::Data &d, const gwr::GlmOptions &o,
                          const std::vector<LD> &k,
                          const std::vector<LD> &b) {
  const std::ptrdiff_t n = d.n;
  std::vector<LD> z(n, 0), w(n, 0);
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    if (k[j] == 0) continue;
    LD lin = 0;
    for (std::ptrdiff_t p = 0; p < d.m; ++p) lin += d.x[p * n + j] * b[p];
    const LD off = o.offset.empty() ? 0 : std::log(LD(o.offset[j]));
    const bool pois = o.family == gwr::Family::poisson;
    const LD mu = pois ? std::exp(off + lin) : 1 / (1 + std::exp(-lin));
    const LD a = pois ? mu : mu * (1 - mu);
    z[j] = lin + (d.y[j] - mu) / a;
    w[j] = k[j] * a;
  }
  return weighted_fit(d, z, w);
}

bool within(const std::vector<LD> &old, const std::vector<LD> &b, LD tol) {
  for (std::size_t p = 0; p < b.size(); ++p)
    if (std::fabs(b[p] - old[p]) > tol * (1 + std::fabs(b[p]))) return false;
  return true;
}

Iterated global_by_rule(const gwr::Data &d, const gwr::GlmOptions &o) {
  const std::ptrdiff_t n = d.n;
  const bool pois = o.family == gwr::Family::poisson;
  std::vector<LD> z(n), w(n);
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    const LD mu = pois ? d.y[j] + 0.1L : (d.y[j] + 0.5L) / 2;
    const LD a = pois ? mu : mu * (1 - mu);
    const LD off = o.offset.empty() ? 0 : std::log(LD(o.offset[j]));
    const LD eta = pois ? std::log(mu) : std::log(mu / (1 - mu));
    z[j] = eta - off + (d.y[j] - mu) / a;
    w[j] = d.wt2[j] * a;
  }
  Iterated r{weighted_fit(d, z, w), 1};
  const std::vector<LD> prior(d.wt2.begin(), d.wt2.end());
  while (r.iterations < o.max_iterations) {
    ++r.iterations;
    const std::vector<LD> next = irls_step(d, o, prior, r.b);
    const bool done = within(r.b, next, o.tolerance);
    r.b = next;
    if (done) break;
  }
  return r;
}

Iterated local_by_rule(const gwr::Data &d, const gwr::GlmOptions &o,
                       const std::vector<LD> &k,
                       const std::vector<LD> &start) {
  Iterated r{start, 0};
  bool polish = false;
  while (r.iterations < o.max_iterations) {
    ++r.iterations;
    const std::vector<LD> next = irls_step(d, o, k, r.b);
    const bool met = within(r.b, next, o.tolerance);
    r.b = next;
    if (polish) break;
    polish = met;
  }
  return r;
}

// At loose and tight tolerances the counts of every fit and the estimates
// they stop at are the rule's: a test relative to |b| alone, or one
// iteration more or less, changes some count. The intercepts lie near 0,
// where the two differ most.
TEST(Glm, IterationCountsAndEstimatesFollowTheDocumentedRule) {
  struct Rule {
    gwr::Family family;
    double c0, tolerance;
    gwr::Bandwidth bw;
  };
  const Rule rules[] = {
      {gwr::Family::poisson, -0.1, 1e-2, gwr::Bandwidth::adaptive(30)},
      {gwr::Family::poisson, -0.1, 1e-4, gwr::Bandwidth::fixed(4)},
      {gwr::Family::poisson, -0.1, 1e-8, gwr::Bandwidth::adaptive(30)},
      {gwr::Family::binomial, 0.0, 1e-2, gwr::Bandwidth::adaptive(40)},
      {gwr::Family::binomial, 0.0, 1e-3, gwr::Bandwidth::fixed(5)},
      {gwr::Family::binomial, 0.0, 1e-8, gwr::Bandwidth::adaptive(40)},
  };
  for (const Rule &c : rules) {
    Sim s = simulate(c.family, 8, 11, c.c0);
    s.options.tolerance = c.tolerance;
    const gwr::Data &d = s.data;
    SCOPED_TRACE(std::string(c.family == gwr::Family::poisson ? "poisson"
                                                              : "binomial") +
                 " tolerance " + gwr::number(c.tolerance) + ", " +
                 gwr::describe(c.bw));
    const gwr::GlmGlobal g = gwr::fit_global_glm(d, s.options);
    const Iterated gw = global_by_rule(d, s.options);
    EXPECT_EQ(g.iterations, gw.iterations) << "global";
    for (std::ptrdiff_t k = 0; k < d.m; ++k)
      near(gw.b[k], g.b[k], 1e-12, "global b");
    const gwr::GlmLocal got =
        gwr::calibrate_glm(d, c.bw, s.options, g, threads(2));
    const std::vector<LD> r = dense::radii(d, c.bw);
    for (std::ptrdiff_t i = 0; i < d.n; ++i) {
      const Iterated want = local_by_rule(
          d, s.options, dense::weights(d, d.u[i], d.v[i], r[i]), gw.b);
      const std::string at = "at observation " + std::to_string(i);
      EXPECT_EQ(got.iterations[i], want.iterations) << at;
      for (std::ptrdiff_t k = 0; k < d.m; ++k)
        near(want.b[k], got.b[k * d.n + i], 1e-10, "b " + at);
    }
  }
}

// The local tests against the standard normal computed here: the p-values
// erfc(|t| / sqrt 2), the critical value at which that tail equals the
// adjusted level alpha m / tr(S), and per column the share of the locations
// beyond it; the listwise table's p_ and sig_ agree cell by cell.
TEST(Glm, LocalTestsReferTheTValuesToTheStandardNormal) {
  for (const gwr::Family f : {gwr::Family::poisson, gwr::Family::binomial}) {
    const Sim s = simulate(f, 12, 4, f == gwr::Family::poisson ? -0.5 : 0.0,
                           f == gwr::Family::poisson ? 1.0 : 3.0);
    const gwr::Data &d = s.data;
    const std::ptrdiff_t n = d.n, m = d.m;
    const gwr::GlmGlobal g = gwr::fit_global_glm(d, s.options);
    const gwr::GlmLocal l =
        gwr::calibrate_glm(d, gwr::Bandwidth::adaptive(60), s.options, g);
    const std::vector<double> p = gwr::glm_p_values(l);
    for (std::ptrdiff_t e = 0; e < n * m; ++e)
      near(std::erfc(std::fabs(LD(l.t[e])) / std::sqrt(LD(2))), p[e], 1e-13,
           "p");
    for (const double alpha : {0.1, 0.05, 0.01}) {
      const gwr::LocalTests t = gwr::glm_local_tests(d, l, alpha);
      const LD adjusted = LD(alpha) * m / LD(l.tr_s);
      near(adjusted, t.adjusted, 1e-15, "adjusted alpha");
      near(adjusted,
           static_cast<double>(std::erfc(LD(t.critical) / std::sqrt(LD(2)))),
           1e-13, "tail at the critical |t|");
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        std::ptrdiff_t hits = 0;
        for (std::ptrdiff_t i = 0; i < n; ++i)
          hits += std::fabs(l.t[k * n + i]) > t.critical;
        EXPECT_EQ(t.share[k], static_cast<double>(hits) / n) << alpha;
      }
    }
    EXPECT_GT(gwr::glm_local_tests(d, l, 0.05).share[1], 0);
    // The table: p_ then sig_ per column after est_, se_, t_.
    std::istringstream in(gwr::listwise_glm(d, l));
    std::string line;
    std::getline(in, line);
    const std::ptrdiff_t first = 9 + 3 * m;
    const double adjusted = gwr::glm_local_tests(d, l, 0.05).adjusted;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::getline(in, line));
      std::vector<std::string> f;
      std::istringstream cells(line);
      for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
      ASSERT_EQ(static_cast<std::ptrdiff_t>(f.size()), first + 2 * m);
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        const double pk = std::stod(f[first + k]);
        const int sig = std::stoi(f[first + m + k]);
        EXPECT_EQ(pk, p[k * n + i]);
        EXPECT_EQ(sig, pk < adjusted ? (l.t[k * n + i] > 0 ? 1 : -1) : 0)
            << "row " << i << " column " << k;
      }
    }
  }
}

// A binary response that x1 separates on the left of the grid: the global
// model and wide kernels are fine, small ones fail there, and each such
// trial names the location and the likely cause.
gwr::Data separated_on_the_left() {
  Sim s = simulate(gwr::Family::binomial, 10, 6, 0.0);
  for (std::ptrdiff_t i = 0; i < s.data.n; ++i)
    if (s.data.u[i] < 6) s.data.y[i] = s.data.x[s.data.n + i] > 0 ? 1 : 0;
  return s.data;
}

TEST(Glm, ATrialWithoutAFiniteAiccSaysWhy) {
  const gwr::Data d = separated_on_the_left();
  gwr::GlmOptions o;
  o.family = gwr::Family::binomial;
  const gwr::GlmGlobal g = gwr::fit_global_glm(d, o);
  const gwr::GlmScore narrow =
      gwr::glm_trial(d, gwr::Bandwidth::adaptive(8), o, g);
  EXPECT_EQ(narrow.aicc, std::numeric_limits<double>::infinity());
  EXPECT_NE(narrow.why.find("the local binomial fit at observation "),
            std::string::npos)
      << narrow.why;
  EXPECT_NE(narrow.why.find("separation"), std::string::npos) << narrow.why;
  // The location named ("the local binomial fit at observation N") is the
  // first whose fit fails: calibrate_glm names it too.
  const std::string at = narrow.why.substr(0, narrow.why.find(' ', 38));
  try {
    gwr::calibrate_glm(d, gwr::Bandwidth::adaptive(8), o, g);
    ADD_FAILURE() << "no error";
  } catch (const gwr::Error &e) {
    EXPECT_EQ(std::string(e.what()).rfind(at, 0), 0u) << e.what();
  }
  const gwr::GlmScore wide =
      gwr::glm_trial(d, gwr::Bandwidth::adaptive(100), o, g);
  EXPECT_TRUE(std::isfinite(wide.aicc));
  EXPECT_EQ(wide.why, "");
  EXPECT_EQ(wide.aicc,
            gwr::glm_score(d, gwr::Bandwidth::adaptive(100), o, g));
  // The search hands each reason to its hook before the trial's own.
  std::vector<std::string> reasons;
  gwr::SearchHooks hooks;
  std::size_t before = 0;
  hooks.undefined = [&](const gwr::Trial &t, const std::string &why) {
    EXPECT_EQ(t.score, std::numeric_limits<double>::infinity());
    reasons.push_back(why);
  };
  hooks.trial = [&](const gwr::Trial &t) {
    EXPECT_EQ(reasons.size() - before, std::isfinite(t.score) ? 0u : 1u);
    before = reasons.size();
  };
  const gwr::Selection sel =
      gwr::select_glm(d, gwr::Kind::adaptive, o, g, {}, hooks);
  EXPECT_TRUE(std::isfinite(sel.score));
  EXPECT_FALSE(reasons.empty());
}

// Recovery on a 30 by 30 grid with the bandwidth chosen by AICc. A local
// estimate errs by its standard error and by the smoothing bias, which for a
// planar surface comes only from the kernel's asymmetry near the edges; a
// bound of twice the root mean squared standard error leaves room for a
// bias up to sqrt(3) times the noise. The estimate must also beat the global
// model, whose error is the spread of the true surface (a / sqrt 12 for
// each coefficient), by half. The binary response carries less information
// per observation, so its surfaces vary more (a = 2 against 1).
// Counts that a log-linear model reproduces exactly (y = 2^x): every local
// fit converges onto the data, so each unit deviance is zero but for
// rounding, which may leave it a hair below zero. Its deviance residual is
// then zero, not the square root of a negative number.
TEST(Glm, AnExactFitHasZeroDevianceResiduals) {
  gwr::Data d;
  d.n = 40;
  d.m = 2;
  d.names = {"Intercept", "x"};
  d.x.assign(2 * d.n, 1.0);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    const double x = static_cast<double>(i % 5);
    d.x[d.n + i] = x;
    d.y.push_back(std::exp2(x));
    d.u.push_back(static_cast<double>(i % 8));
    d.v.push_back(static_cast<double>(i / 8));
    d.wt2.push_back(1.0);
  }
  gwr::GlmOptions o;
  o.family = gwr::Family::poisson;
  const gwr::GlmGlobal g = gwr::fit_global_glm(d, o);
  const gwr::GlmLocal l =
      gwr::calibrate_glm(d, gwr::Bandwidth::adaptive(30), o, g);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    EXPECT_TRUE(std::isfinite(l.deviance_residual[i])) << i;
    // |r| = sqrt(d) with d of the order of the rounding of y log(y / mu).
    EXPECT_LT(std::fabs(l.deviance_residual[i]), 1e-6) << i;
  }
}

TEST(Glm, RecoversVaryingCoefficients) {
  for (gwr::Family f : {gwr::Family::poisson, gwr::Family::binomial}) {
    const bool pois = f == gwr::Family::poisson;
    const Sim s = simulate(f, 30, 17, pois ? -1.0 : 0.0, pois ? 1.0 : 2.0);
    const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
    const gwr::Selection sel =
        gwr::select_glm(s.data, gwr::Kind::adaptive, s.options, g);
    const gwr::GlmLocal l =
        gwr::calibrate_glm(s.data, sel.best, s.options, g);
    EXPECT_EQ(sel.score, l.aicc);
    for (const gwr::Trial &t : sel.trials) EXPECT_GE(t.score, sel.score);
    const std::ptrdiff_t n = s.data.n;
    for (std::ptrdiff_t k = 0; k < 2; ++k) {
      double sse = 0, sflat = 0;
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        sse += l.se[k * n + i] * l.se[k * n + i];
        sflat += (g.b[k] - s.beta[k * n + i]) * (g.b[k] - s.beta[k * n + i]);
      }
      const double rms_se = std::sqrt(sse / n), flat = std::sqrt(sflat / n);
      const double err = gwr::rmse(l.b, s.beta, n, k);
      std::printf(
          "family %d K = %td column %td: RMSE %.4f, rms se %.4f, "
          "global %.4f\n",
          static_cast<int>(f), sel.best.neighbours, k, err, rms_se, flat);
      EXPECT_LT(err, 2 * rms_se) << static_cast<int>(f) << " " << k;
      EXPECT_LT(err, 0.5 * flat) << static_cast<int>(f) << " " << k;
    }
    EXPECT_GT(l.pct_deviance, g.pct_deviance);
  }
}

TEST(ThreadsGlm, TheThreadCountChangesNoBit) {
  const Sim s = simulate(gwr::Family::binomial, 12, 9, 0.0);
  const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
  const gwr::GlmLocal a = gwr::calibrate_glm(
      s.data, gwr::Bandwidth::adaptive(60), s.options, g, threads(1));
  const gwr::GlmLocal b = gwr::calibrate_glm(
      s.data, gwr::Bandwidth::adaptive(60), s.options, g, threads(4));
  auto same = [](const std::vector<double> &x, const std::vector<double> &y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (std::bit_cast<std::uint64_t>(x[i]) !=
          std::bit_cast<std::uint64_t>(y[i]))
        return false;
    return true;
  };
  EXPECT_TRUE(same(a.b, b.b));
  EXPECT_TRUE(same(a.se, b.se));
  EXPECT_TRUE(same(a.local_pct_deviance, b.local_pct_deviance));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.aicc),
            std::bit_cast<std::uint64_t>(b.aicc));
}

// The fits over the observations inside each bandwidth against the fits
// over all n: a grid puts many observations exactly at the bandwidth, and
// uneven prior weights (one of them 0) reach every sum.
TEST(Glm, GatheredFitsGiveTheBitsOfTheFullCalls) {
  auto bits = [](const std::vector<double> &x, const std::vector<double> &y,
                 const char *what) {
    ASSERT_EQ(x.size(), y.size()) << what;
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(x[i]),
                std::bit_cast<std::uint64_t>(y[i]))
          << what << " at " << i << ": " << x[i] << " against " << y[i];
  };
  for (const gwr::Family f : {gwr::Family::poisson, gwr::Family::binomial})
    for (const gwr::Bandwidth bw :
         {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::fixed(3.0)}) {
      Sim s = simulate(f, 14, 21, f == gwr::Family::poisson ? -0.2 : 0.1);
      for (std::ptrdiff_t i = 0; i < s.data.n; ++i)
        s.data.wt2[i] = i == 17 ? 0.0 : 0.5 + static_cast<double>(i % 5) / 4;
      const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
      const gwr::GlmLocal a =
          gwr::calibrate_glm(s.data, bw, s.options, g, threads(3));
      const gwr::GlmLocal b =
          gwr::calibrate_glm(s.data, bw, s.options, g, threads(3, true));
      SCOPED_TRACE(
          std::string(f == gwr::Family::poisson ? "poisson " : "binomial ") +
          gwr::describe(bw));
      bits(a.b, b.b, "b");
      bits(a.se, b.se, "se");
      bits(a.mu, b.mu, "mu");
      bits(a.influence, b.influence, "influence");
      bits(a.local_pct_deviance, b.local_pct_deviance,
           "local deviance explained");
      bits({a.deviance, a.tr_s, a.aicc}, {b.deviance, b.tr_s, b.aicc},
           "deviance, tr(S), AICc");
      EXPECT_EQ(a.iterations, b.iterations);
      bits({gwr::glm_score(s.data, bw, s.options, g, threads(2))},
           {gwr::glm_score(s.data, bw, s.options, g, threads(2, true))},
           "criterion");
    }
}

// Prediction at the observations' own locations (with their offsets) is
// the calibration, bit for bit, on any thread count; between them, the
// independent IRLS on a copy of the data holding the new point at zero
// prior weight (which leaves every fit unchanged and makes it the fit
// point), to 1e-9.
TEST(Glm, PredictionAtTheObservationsIsTheCalibration) {
  auto bits = [](const std::vector<double> &x, const std::vector<double> &y,
                 const char *what) {
    ASSERT_EQ(x.size(), y.size()) << what;
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(x[i]),
                std::bit_cast<std::uint64_t>(y[i]))
          << what << " at " << i;
  };
  for (const gwr::Family f : {gwr::Family::poisson, gwr::Family::binomial})
    for (const gwr::Bandwidth bw :
         {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::fixed(3.0)}) {
      Sim s = simulate(f, 12, 5, f == gwr::Family::poisson ? -0.2 : 0.1);
      for (std::ptrdiff_t i = 0; i < s.data.n; ++i)
        s.data.wt2[i] = 0.5 + static_cast<double>(i % 3) / 2;
      const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
      const gwr::GlmLocal local =
          gwr::calibrate_glm(s.data, bw, s.options, g, threads(2));
      gwr::Points at;
      at.n = s.data.n;
      at.u = s.data.u;
      at.v = s.data.v;
      at.x = s.data.x;
      SCOPED_TRACE(gwr::describe(bw));
      for (int t : {1, 4}) {
        const gwr::GlmPrediction p = gwr::predict_glm(
            s.data, s.options, g, local, at, s.options.offset, threads(t));
        bits(p.b, local.b, "b");
        bits(p.se, local.se, "se");
        bits(p.mu, local.mu, "mu");
        bits(p.bw, local.bw, "bandwidth");
      }
    }
}

TEST(Glm, PredictionBetweenTheObservationsIsTheLocalFitThere) {
  const Sim s = simulate(gwr::Family::poisson, 10, 8, -0.2);
  const gwr::Bandwidth bw = gwr::Bandwidth::fixed(4.0);
  const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
  const gwr::GlmLocal local =
      gwr::calibrate_glm(s.data, bw, s.options, g, threads(2));
  gwr::Points at;
  at.n = 1;
  at.u = {3.3};
  at.v = {6.6};
  at.x = {1.0, 0.5};
  const gwr::GlmPrediction p =
      gwr::predict_glm(s.data, s.options, g, local, at, {7.0}, threads(2));
  // The point as one more observation of prior weight 0 (a count of 0 and
  // any positive offset; its own fit is the one wanted).
  gwr::Data d = s.data;
  gwr::GlmOptions o = s.options;
  const std::ptrdiff_t n = d.n;
  d.n = n + 1;
  d.x.insert(d.x.begin() + n, 1.0);
  d.x.push_back(0.5);
  d.u.push_back(3.3);
  d.v.push_back(6.6);
  d.y.push_back(0);
  d.wt2.push_back(0);
  o.offset.push_back(7.0);
  const Irls ref = irls(d, o, bw);
  for (std::ptrdiff_t k = 0; k < 2; ++k) {
    near(ref.b[n][k], p.b[k], 1e-9, "b");
    near(ref.se[n][k], p.se[k], 1e-9, "se");
  }
  near(7.0L * std::exp(ref.b[n][0] + 0.5L * ref.b[n][1]), p.mu[0], 1e-9,
       "mu");
  EXPECT_EQ(p.bw[0], 4.0);
  // Beyond the data no observation lies within the bandwidth.
  at.u = {40.0};
  try {
    gwr::predict_glm(s.data, s.options, g, local, at, {}, threads(2));
    ADD_FAILURE() << "a point with no observation nearby was fitted";
  } catch (const gwr::Error &e) {
    EXPECT_NE(std::string(e.what()).find(
                  "the local Poisson fit at prediction point 1 is singular"),
              std::string::npos)
        << e.what();
  }
}

// The caller's bracket: every trial lies in it, and each is the AICc of a
// calibration at its bandwidth.
TEST(Glm, TheSearchKeepsToTheCallersBracket) {
  const Sim s = simulate(gwr::Family::poisson, 14, 21, -0.2);
  const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
  const gwr::Bracket adaptive{20, 60}, fixed{2.5, 6.0};
  for (const gwr::Kind kind : {gwr::Kind::adaptive, gwr::Kind::fixed}) {
    const gwr::Bracket &b = kind == gwr::Kind::adaptive ? adaptive : fixed;
    const gwr::Selection sel =
        gwr::select_glm(s.data, kind, s.options, g, threads(2), {}, 1e-4, &b);
    SCOPED_TRACE(kind == gwr::Kind::adaptive ? "adaptive" : "fixed");
    ASSERT_FALSE(sel.trials.empty());
    EXPECT_FALSE(sel.capped);
    for (const gwr::Trial &t : sel.trials) {
      const double at = kind == gwr::Kind::adaptive
                            ? static_cast<double>(t.bandwidth.neighbours)
                            : t.bandwidth.distance;
      EXPECT_GE(at, b.lo);
      EXPECT_LE(at, b.hi);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(t.score),
                std::bit_cast<std::uint64_t>(gwr::glm_score(
                    s.data, t.bandwidth, s.options, g, threads(3))))
          << gwr::describe(t.bandwidth);
    }
    if (kind == gwr::Kind::adaptive) {
      EXPECT_EQ(sel.lower.neighbours, 20);
      EXPECT_EQ(sel.upper.neighbours, 60);
    } else {
      EXPECT_EQ(sel.lower.distance, 2.5);
      EXPECT_EQ(sel.upper.distance, 6.0);
    }
    EXPECT_TRUE(std::isfinite(sel.score));
  }
  // The library's check of a bracket holds for the GLM too.
  const gwr::Bracket beyond{2, 197};
  EXPECT_THROW(gwr::select_glm(s.data, gwr::Kind::adaptive, s.options, g, {},
                               {}, 1e-4, &beyond),
               gwr::Error);
}

// The default bracket is select()'s: the whole data up to kWholeDataLimit
// observations, the neighbour cap past it. The search stops at the
// bracket, before its first trial.
TEST(Glm, TheDefaultBracketIsCappedPastTheWholeDataLimit) {
  struct Stop {};
  for (const std::ptrdiff_t side : {223, 224}) {
    const Sim s = simulate(gwr::Family::poisson, side, 5, -0.2);
    const std::ptrdiff_t n = s.data.n;
    const bool capped = n > gwr::kWholeDataLimit;
    ASSERT_EQ(capped, side == 224);
    const gwr::GlmGlobal g = gwr::fit_global_glm(s.data, s.options);
    for (const gwr::Kind kind : {gwr::Kind::adaptive, gwr::Kind::fixed}) {
      gwr::Bandwidth lower, upper;
      gwr::SearchHooks hooks;
      hooks.range = [&](const gwr::Bandwidth &lo, const gwr::Bandwidth &hi) {
        lower = lo;
        upper = hi;
        throw Stop{};
      };
      EXPECT_THROW(
          gwr::select_glm(s.data, kind, s.options, g, threads(4), hooks),
          Stop);
      const gwr::Index index(s.data);
      const gwr::Range want = gwr::default_range(
          s.data, index, kind, [&](const gwr::Bandwidth &b) {
            return gwr::all_fits_ok(s.data, b, threads(4));
          });
      EXPECT_EQ(want.capped, capped);
      EXPECT_EQ(lower.neighbours, want.lower.neighbours);
      EXPECT_EQ(lower.distance, want.lower.distance);
      EXPECT_EQ(upper.neighbours, want.upper.neighbours);
      EXPECT_EQ(upper.distance, want.upper.distance);
      if (kind == gwr::Kind::adaptive) {
        EXPECT_EQ(upper.neighbours, capped ? gwr::kCappedNeighbours : n);
      } else {
        const double far = gwr::diameter(s.data);
        if (capped)
          EXPECT_LT(upper.distance, far / 4);
        else
          EXPECT_EQ(upper.distance, far);
      }
    }
  }
}

TEST(Glm, ResponsesOutOfRangeAreNamed) {
  struct Bad {
    gwr::Family family;
    std::ptrdiff_t at;
    double y, offset;
    const char *message;
  };
  const Bad cases[] = {
      {gwr::Family::poisson, 4, -1, 1,
       "observation 5 has the negative count -1; a Poisson response must be "
       "a count, 0 or more"},
      {gwr::Family::poisson, 0, 2.5, 1,
       "observation 1 has the count 2.5, not a whole number; a Poisson "
       "response must be a count"},
      {gwr::Family::poisson, 2, 3, 0,
       "observation 3 has the expected count 0 as offset; expected counts "
       "must be positive"},
      {gwr::Family::binomial, 6, 2, 1,
       "observation 7 has the response 2; a binomial response must be 0 or "
       "1"},
  };
  for (const Bad &c : cases) {
    Sim s = simulate(c.family, 5, 1, 0.0);
    s.data.y[c.at] = c.y;
    if (c.family == gwr::Family::poisson) s.options.offset[c.at] = c.offset;
    try {
      gwr::fit_global_glm(s.data, s.options);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const gwr::Error &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A binary response separated by its covariate has no finite estimate.
  Sim s = simulate(gwr::Family::binomial, 6, 1, 0.0);
  for (std::ptrdiff_t i = 0; i < s.data.n; ++i)
    s.data.y[i] = s.data.x[s.data.n + i] > 0 ? 1 : 0;
  EXPECT_THROW(gwr::fit_global_glm(s.data, s.options), gwr::Error);
}

}  // namespace
