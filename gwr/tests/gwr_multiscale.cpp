// Multiscale GWR: the backfitting and its coefficient operators against the
// dense model of tests/models/dense_multiscale.h, recovery of surfaces of
// three scales, thread independence and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "models/dense.h"
#include "models/dense_multiscale.h"
#include "support/library.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
using support::threads;

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// What stands in column x2 of dense::sample: its own normal values, a 0/1
// dummy (x_ik = 0 in every 0 row), or a count 0, 1, 2, 3, 4 in turn, whose
// mean 2 is one of its values (standardised, x*_ik = 0 in every 2 row).
enum class Third { normal, dummy, count };

struct DenseCase {
  const char *name;
  gwr::Bandwidth start;
  std::vector<gwr::Bandwidth> bws;
  bool weighted;
  Third third;
  bool standardise;
};

void PrintTo(const DenseCase &c, std::ostream *os) { *os << c.name; }

gwr::Data dense_case_data(const DenseCase &c) {
  gwr::Data d = dense::sample(40, 17, c.weighted);
  if (c.third == Third::normal) return d;
  std::mt19937_64 rng(5);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    const double x = c.third == Third::dummy ? static_cast<double>(rng() % 2)
                                             : static_cast<double>(i % 5);
    d.x[2 * d.n + i] = x;
    d.y[i] += x * (0.5 + d.v[i] / 10);
  }
  return d;
}

bool near(double got, long double want, double rel) {
  const double w = static_cast<double>(want);
  return std::fabs(got - w) <= rel * std::max(1.0, std::fabs(w));
}

class MultiscaleDense : public ::testing::TestWithParam<DenseCase> {};

// The library against the dense backfitting of tests/models/
// dense_multiscale.h, which carries the coefficient operators C_k in long
// double and stops by its own SOC_f, so the iteration counts must agree as
// well as the estimates on both scales, their standard errors (finite
// wherever x_ik = 0), ENP_k and the criteria.
TEST_P(MultiscaleDense, OperatorsAndStandardErrorsMatchTheDenseBackfitting) {
  const DenseCase &c = GetParam();
  const gwr::Data d = dense_case_data(c);
  std::ptrdiff_t zeros = 0;
  gwr::MultiscaleOptions o;
  o.kind = c.start.kind;
  o.standardise = c.standardise;
  o.start = c.start;
  o.bandwidths = c.bws;
  o.inference = 1;
  const gwr::Multiscale got = gwr::multiscale(d, o, threads(3));
  dense::MultiscaleRule rule;
  rule.standardise = c.standardise;
  rule.tolerance = o.tolerance;
  rule.max_iterations = o.max_iterations;
  const dense::Multiscale want = dense::multiscale(d, c.start, c.bws, rule);
  ASSERT_TRUE(want.converged);
  ASSERT_GE(want.iterations, 3);
  EXPECT_EQ(got.converged, want.converged);
  EXPECT_EQ(got.iterations, want.iterations);
  EXPECT_TRUE(near(got.soc, want.soc, 1e-6 * static_cast<double>(want.soc)))
      << got.soc << " " << static_cast<double>(want.soc);
  const double tol = 1e-8;
  EXPECT_TRUE(near(got.tr_s, want.tr_s, tol));
  EXPECT_TRUE(near(got.tr_sts, want.tr_sts, tol));
  EXPECT_TRUE(near(got.rss, want.rss, tol));
  EXPECT_TRUE(near(got.adj_r2, want.adj_r2, tol));
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    EXPECT_TRUE(near(got.enp[k], want.enp[k], tol)) << k;
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    for (std::ptrdiff_t i = 0; i < d.n; ++i) {
      const std::ptrdiff_t e = k * d.n + i;
      // x_ik on the scale of the fit is 0 exactly where x_ik equals the
      // column's mean (standardised) or 0 (not).
      zeros += k != 0 && d.x[e] == (c.standardise ? got.mean[k] : 0.0);
      SCOPED_TRACE("column " + std::to_string(k) + ", observation " +
                   std::to_string(i));
      ASSERT_TRUE(std::isfinite(got.se[e]) && std::isfinite(got.t[e]) &&
                  std::isfinite(got.se_original[e]));
      EXPECT_TRUE(near(got.b[e], want.b[i][k], tol)) << "b";
      EXPECT_TRUE(near(got.se[e], want.se[i][k], tol)) << "se";
      EXPECT_TRUE(near(got.b_original[e], want.b_original[i][k], tol));
      EXPECT_TRUE(near(got.se_original[e], want.se_original[i][k], tol));
    }
  // The dummy and the count show the fault: a zero x_ik on the scale of
  // the fit (a standardised dummy has none).
  EXPECT_EQ(zeros > 0, c.third == Third::count ||
                           (c.third == Third::dummy && !c.standardise));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiscaleDense,
    ::testing::Values(
        DenseCase{"adaptive",
                  gwr::Bandwidth::adaptive(25),
                  {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::adaptive(14),
                   gwr::Bandwidth::adaptive(30)},
                  false,
                  Third::normal,
                  false},
        DenseCase{"weighted",
                  gwr::Bandwidth::adaptive(30),
                  {gwr::Bandwidth::adaptive(20), gwr::Bandwidth::adaptive(35),
                   gwr::Bandwidth::adaptive(12)},
                  true,
                  Third::normal,
                  false},
        DenseCase{"fixed",
                  gwr::Bandwidth::fixed(9),
                  {gwr::Bandwidth::fixed(20), gwr::Bandwidth::fixed(6),
                   gwr::Bandwidth::fixed(8)},
                  false,
                  Third::normal,
                  false},
        DenseCase{"standardised",
                  gwr::Bandwidth::adaptive(25),
                  {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::adaptive(14),
                   gwr::Bandwidth::adaptive(30)},
                  true,
                  Third::normal,
                  true},
        DenseCase{"dummy",
                  gwr::Bandwidth::adaptive(30),
                  {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::adaptive(18),
                   gwr::Bandwidth::adaptive(25)},
                  false,
                  Third::dummy,
                  false},
        DenseCase{"dummy_standardised",
                  gwr::Bandwidth::adaptive(30),
                  {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::adaptive(18),
                   gwr::Bandwidth::adaptive(25)},
                  false,
                  Third::dummy,
                  true},
        DenseCase{"count_at_its_mean",
                  gwr::Bandwidth::adaptive(30),
                  {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::adaptive(16),
                   gwr::Bandwidth::adaptive(25)},
                  true,
                  Third::count,
                  true}),
    [](const auto &info) { return std::string(info.param.name); });

// With one bandwidth for every column there is nothing to backfit that a
// GWR at that bandwidth does not already fit: an infinite bandwidth makes
// both the global least-squares fit.
TEST(Multiscale, OneHugeBandwidthForEveryColumnIsTheGlobalFit) {
  const gwr::Data d = dense::sample(60, 5, false);
  const gwr::Bandwidth huge = gwr::Bandwidth::fixed(1e9);
  gwr::MultiscaleOptions o;
  o.kind = gwr::Kind::fixed;
  o.standardise = false;
  o.start = gwr::Bandwidth::fixed(4);  // far from the answer
  o.bandwidths.assign(3, huge);
  o.tolerance = 1e-12;
  const gwr::Multiscale got = gwr::multiscale(d, o, threads(2));
  EXPECT_TRUE(got.converged);
  const gwr::Global g = gwr::fit_global(d);
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    for (std::ptrdiff_t i = 0; i < d.n; ++i)
      EXPECT_NEAR(got.b[k * d.n + i], g.b[k], 1e-8) << k << " " << i;
  EXPECT_NEAR(got.tr_s, 3.0, 1e-8);
  // S is then the least-squares hat matrix, tr(S'S) = m, and the adjusted
  // R^2 on the residual df is the global model's on n - m.
  EXPECT_NEAR(got.tr_sts, 3.0, 1e-8);
  EXPECT_NEAR(got.adj_r2, g.adj_r2, 1e-10);
}

// One global, one medium-scale and one local surface on a 20 by 20 grid.
gwr::Data three_scales(std::vector<double> &beta) {
  const std::ptrdiff_t side = 20, n = side * side;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> g(0, 1);
  gwr::Data d;
  d.n = n;
  d.m = 3;
  d.names = {"Intercept", "x1", "x2"};
  d.x.assign(3 * n, 1.0);
  beta.assign(3 * n, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double u = static_cast<double>(i % side),
                 v = static_cast<double>(i / side);
    const double b0 = 3, b1 = 1 + (u + v) / 19,
                 b2 = 1 + 2 * std::sin(u / 3) * std::cos(v / 3);
    const double x1 = g(rng), x2 = g(rng);
    d.u.push_back(u);
    d.v.push_back(v);
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    d.y.push_back(b0 + b1 * x1 + b2 * x2 + 0.5 * g(rng));
    d.wt2.push_back(1);
    beta[i] = b0;
    beta[n + i] = b1;
    beta[2 * n + i] = b2;
  }
  return d;
}

TEST(Multiscale, BandwidthsFollowTheScalesOfTheSurfaces) {
  std::vector<double> beta;
  const gwr::Data d = three_scales(beta);
  gwr::MultiscaleOptions o;
  o.inference = 0;
  const gwr::Multiscale got = gwr::multiscale(d, o);
  ASSERT_TRUE(got.converged) << got.iterations;
  const std::ptrdiff_t k0 = got.bandwidth[0].neighbours,
                       k1 = got.bandwidth[1].neighbours,
                       k2 = got.bandwidth[2].neighbours;
  EXPECT_GT(k0, k1);
  EXPECT_GT(k1, k2);
  // Each column's bandwidth lies in its Akaike-weight interval.
  for (std::ptrdiff_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(got.interval[k].computed) << k;
    EXPECT_LE(got.interval[k].lower.neighbours, got.bandwidth[k].neighbours);
    EXPECT_GE(got.interval[k].upper.neighbours, got.bandwidth[k].neighbours);
  }
  // The noise sd is 0.5 and a local fit averages a few dozen observations
  // at the smallest scale, so each surface should come within a fraction
  // of the noise; the GWR at the start's common bandwidth (chosen by AICc)
  // is the yardstick.
  const gwr::Local one = gwr::calibrate(d, got.start);
  for (std::ptrdiff_t k = 0; k < 3; ++k) {
    const double ms = gwr::rmse(got.b_original, beta, d.n, k);
    EXPECT_LT(ms, 0.35) << k;
    if (k == 0) {
      EXPECT_LT(ms, gwr::rmse(one.b, beta, d.n, k)) << k;
    }
  }
}

TEST(Multiscale, StandardisedEstimatesReproduceTheFittedValues) {
  std::vector<double> beta;
  const gwr::Data d = three_scales(beta);
  gwr::MultiscaleOptions o;
  o.bandwidths = {gwr::Bandwidth::adaptive(300), gwr::Bandwidth::adaptive(80),
                  gwr::Bandwidth::adaptive(30)};
  o.start = gwr::Bandwidth::adaptive(60);
  o.inference = 0;
  const gwr::Multiscale got = gwr::multiscale(d, o);
  ASSERT_TRUE(got.standardised);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    double f = 0;
    for (std::ptrdiff_t k = 0; k < d.m; ++k)
      f += d.at(i, k) * got.b_original[k * d.n + i];
    EXPECT_NEAR(f, got.yhat[i], 1e-10 * std::max(1.0, std::fabs(f))) << i;
  }
}

TEST(Multiscale, ThreadCountChangesNoBit) {
  const gwr::Data d = dense::sample(80, 3, true);
  gwr::MultiscaleOptions o;
  o.inference = 1;
  o.max_iterations = 6;
  const gwr::Multiscale a = gwr::multiscale(d, o, threads(1));
  const gwr::Multiscale b = gwr::multiscale(d, o, threads(4));
  EXPECT_TRUE(same_bits(a.b, b.b));
  EXPECT_TRUE(same_bits(a.se, b.se));
  EXPECT_TRUE(same_bits(a.se_original, b.se_original));
  EXPECT_TRUE(same_bits(a.enp, b.enp));
  EXPECT_EQ(a.iterations, b.iterations);
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    EXPECT_EQ(a.bandwidth[k].neighbours, b.bandwidth[k].neighbours);
  EXPECT_EQ(gwr::multiscale_listwise(d, a), gwr::multiscale_listwise(d, b));
}

// The gathered fits, the full calls and the fits with inference (full
// gwregse_ calls for the rows of C_k) give the same bits, at any thread
// count, through the whole search and backfitting.
TEST(Multiscale, PathsAndThreadCountsChangeNoBit) {
  for (const bool weighted : {false, true}) {
    const gwr::Data d = dense::sample(90, 11, weighted);
    gwr::MultiscaleOptions o;
    o.inference = 0;
    o.max_iterations = 5;
    const gwr::Multiscale ref = gwr::multiscale(d, o, threads(1));
    struct Way {
      const char *name;
      int threads;
      bool full;
      int inference;
    };
    for (const Way &w :
         {Way{"4 threads", 4, false, 0}, Way{"full calls", 3, true, 0},
          Way{"inference", 4, false, 1}}) {
      gwr::Settings s = threads(w.threads);
      s.full = w.full;
      gwr::MultiscaleOptions ow = o;
      ow.inference = w.inference;
      const gwr::Multiscale got = gwr::multiscale(d, ow, s);
      SCOPED_TRACE(std::string(w.name) + (weighted ? ", weighted" : ""));
      EXPECT_EQ(got.start.neighbours, ref.start.neighbours);
      EXPECT_EQ(got.iterations, ref.iterations);
      EXPECT_TRUE(same_bits({got.soc}, {ref.soc}));
      EXPECT_TRUE(same_bits(got.b, ref.b));
      EXPECT_TRUE(same_bits(got.b_original, ref.b_original));
      EXPECT_TRUE(same_bits(got.yhat, ref.yhat));
      for (std::ptrdiff_t k = 0; k < d.m; ++k) {
        EXPECT_EQ(got.bandwidth[k].neighbours, ref.bandwidth[k].neighbours);
        ASSERT_EQ(got.selection[k].trials.size(),
                  ref.selection[k].trials.size());
        for (std::size_t j = 0; j < ref.selection[k].trials.size(); ++j)
          EXPECT_TRUE(same_bits({got.selection[k].trials[j].score},
                                {ref.selection[k].trials[j].score}));
      }
    }
  }
}

// A bracket given by the caller bounds every trial of every search, the
// start's included, for both kinds of bandwidth.
TEST(Multiscale, SearchesStayInsideTheGivenBracket) {
  const gwr::Data d = dense::sample(70, 9, false);
  struct Case {
    gwr::Kind kind;
    gwr::Bandwidth lower, upper;
  };
  for (const Case &c :
       {Case{gwr::Kind::adaptive, gwr::Bandwidth::adaptive(25),
             gwr::Bandwidth::adaptive(41)},
        Case{gwr::Kind::fixed, gwr::Bandwidth::fixed(3.5),
             gwr::Bandwidth::fixed(6.25)}}) {
    gwr::MultiscaleOptions o;
    o.kind = c.kind;
    o.lower = c.lower;
    o.upper = c.upper;
    o.inference = 0;
    o.max_iterations = 3;
    const gwr::Multiscale got = gwr::multiscale(d, o, threads(2));
    const auto size = [](const gwr::Bandwidth &b) {
      return b.kind == gwr::Kind::adaptive ? static_cast<double>(b.neighbours)
                                           : b.distance;
    };
    const double lo = size(c.lower), hi = size(c.upper);
    EXPECT_GE(size(got.start), lo);
    EXPECT_LE(size(got.start), hi);
    for (std::ptrdiff_t k = 0; k < d.m; ++k) {
      const gwr::Selection &sel = got.selection[k];
      ASSERT_FALSE(sel.trials.empty());
      EXPECT_EQ(size(sel.lower), lo);
      EXPECT_EQ(size(sel.upper), hi);
      for (const gwr::Trial &t : sel.trials) {
        EXPECT_EQ(t.bandwidth.kind, c.kind);
        EXPECT_GE(size(t.bandwidth), lo);
        EXPECT_LE(size(t.bandwidth), hi);
      }
      EXPECT_EQ(size(got.bandwidth[k]), size(sel.best));
    }
  }
}

// With one_sided, an end left unset is the library's own: the lower end
// alone searches up to the whole data, as the bracket (25, n) does; the
// upper end alone keeps each column's lowest, as no bracket does.
TEST(Multiscale, OneSidedBracketTakesTheLibrarysOtherEnd) {
  const gwr::Data d = dense::sample(70, 9, false);
  const auto run = [&](std::ptrdiff_t lo, std::ptrdiff_t hi, bool one) {
    gwr::MultiscaleOptions o;
    if (lo) o.lower = gwr::Bandwidth::adaptive(lo);
    if (hi) o.upper = gwr::Bandwidth::adaptive(hi);
    o.one_sided = one;
    o.inference = 0;
    o.max_iterations = 3;
    return gwr::multiscale(d, o, threads(2));
  };
  const auto same = [&](const gwr::Multiscale &a, const gwr::Multiscale &b) {
    EXPECT_EQ(a.start.neighbours, b.start.neighbours);
    ASSERT_EQ(a.selection.size(), b.selection.size());
    for (std::size_t k = 0; k < a.selection.size(); ++k) {
      EXPECT_EQ(a.selection[k].lower.neighbours,
                b.selection[k].lower.neighbours);
      EXPECT_EQ(a.selection[k].upper.neighbours,
                b.selection[k].upper.neighbours);
      ASSERT_EQ(a.selection[k].trials.size(), b.selection[k].trials.size());
      for (std::size_t j = 0; j < a.selection[k].trials.size(); ++j)
        EXPECT_EQ(a.selection[k].trials[j].score,
                  b.selection[k].trials[j].score);
    }
    EXPECT_EQ(a.b, b.b);
  };
  same(run(25, 0, true), run(25, 70, false));
  same(run(0, 70, true), run(0, 0, false));
  const gwr::Multiscale capped = run(0, 30, true);
  for (const gwr::Selection &sel : capped.selection) {
    EXPECT_EQ(sel.upper.neighbours, 30);
    for (const gwr::Trial &t : sel.trials)
      EXPECT_LE(t.bandwidth.neighbours, 30);
  }
  try {
    run(0, 3, true);
    ADD_FAILURE() << "no error for an upper end below the lowest";
  } catch (const gwr::Error &e) {
    EXPECT_NE(std::string(e.what()).find("lies above its upper end"),
              std::string::npos)
        << e.what();
  }
}

// Scores 100, 98, 101, 110 at K = 10, 20, 30, 40 (20 tried twice, an
// infinite score ignored): D = 2, 0, 3, 12, so the weights are e^-1, 1,
// e^-1.5, e^-6 over their sum 1.59349: 0.2309, 0.6276, 0.1400, 0.0016.
// Taken in decreasing weight they reach 0.6276, 0.8584, 0.9984.
TEST(Multiscale, AkaikeIntervalByHand) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto k = [](std::ptrdiff_t n) { return gwr::Bandwidth::adaptive(n); };
  const std::vector<gwr::Trial> trials{{k(30), 101}, {k(20), 98},
                                       {k(2), inf},  {k(10), 100},
                                       {k(40), 110}, {k(20), 98}};
  struct Case {
    double level;
    std::ptrdiff_t lower, upper;
  };
  for (const Case &c : {Case{0.5, 20, 20}, Case{0.8, 10, 20},
                        Case{0.95, 10, 30}, Case{0.999, 10, 40}}) {
    const gwr::MultiscaleInterval r = gwr::akaike_interval(trials, c.level);
    ASSERT_TRUE(r.computed) << c.level;
    EXPECT_EQ(r.lower.neighbours, c.lower) << c.level;
    EXPECT_EQ(r.upper.neighbours, c.upper) << c.level;
  }
  EXPECT_FALSE(gwr::akaike_interval({}).computed);
  EXPECT_FALSE(gwr::akaike_interval({{k(5), inf}, {k(6), inf}}).computed);
}

TEST(Multiscale, RefusesWhatItCannotFit) {
  gwr::Data d = dense::sample(30, 4, false);
  struct Bad {
    const char *what;
    gwr::Data data;
    gwr::MultiscaleOptions o;
  };
  std::vector<Bad> cases;
  {
    gwr::MultiscaleOptions o;
    o.bandwidths = {gwr::Bandwidth::adaptive(20)};
    cases.push_back({"one per column", d, o});
  }
  {
    gwr::Data noint = d;
    noint.x.erase(noint.x.begin(), noint.x.begin() + d.n);
    noint.m = 2;
    noint.names = {"x1", "x2"};
    cases.push_back({"--no-standardise", noint, {}});
  }
  {
    gwr::MultiscaleOptions o;
    o.lower = gwr::Bandwidth::adaptive(20);
    o.upper = gwr::Bandwidth::adaptive(10);
    cases.push_back({"the lower first", d, o});
    o.lower = gwr::Bandwidth::adaptive(10);
    o.upper = gwr::Bandwidth::adaptive(31);
    cases.push_back({"at most the 30 observations", d, o});
    o.upper = gwr::Bandwidth{};
    cases.push_back({"needs both ends", d, o});
  }
  {
    gwr::Data flat = d;
    std::fill(flat.y.begin(), flat.y.end(), 2.0);
    cases.push_back({"response is constant", flat, {}});
  }
  for (const Bad &c : cases) {
    try {
      gwr::multiscale(c.data, c.o);
      ADD_FAILURE() << "no error, expected: " << c.what;
    } catch (const gwr::Error &e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
