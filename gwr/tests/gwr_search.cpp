// The bandwidth search: golden section on integers and on distances, its
// limits, and its result against a brute-force scan of every K.
#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/dense.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
// Stands for the score of a bandwidth that cannot be fitted, and is the starting value when a
// minimum is sought.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both limits belong to the range, and want is the minimiser expected within it. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores and must be unique.
struct IntCase {
  const char *name;
  std::ptrdiff_t lo, hi, want;
  std::function<double(std::ptrdiff_t)> f;
};

class GoldenInteger : public ::testing::TestWithParam<IntCase> {};

TEST_P(GoldenInteger, FindsTheMinimumOfAUnimodalSequence) {
  const IntCase &c = GetParam();
  // The set drops repeats and the counter does not, so the two agree only if no argument was
  // scored twice. That matters because in real use each evaluation fits the whole model.
  std::set<std::ptrdiff_t> seen;
  std::size_t calls = 0;
  const std::ptrdiff_t got =
      gwr::golden_integer(c.lo, c.hi, [&](std::ptrdiff_t k) {
        // Checked inside the callback, because a probe outside the limits could otherwise still
        // end in the right answer.
        EXPECT_GE(k, c.lo);
        EXPECT_LE(k, c.hi);
        seen.insert(k);
        ++calls;
        return c.f(k);
      });
  EXPECT_EQ(got, c.want);
  EXPECT_EQ(calls, seen.size()) << "a point was evaluated twice";
  // Fibonacci search: about log_phi of the range, plus the final four.
  const double range = static_cast<double>(c.hi - c.lo) + 1;
  // For 2 to 1000 the range is 999 and log(999) / log(1.618) is about 14.4, so at most 18 calls
  // are allowed. A single point gives log(1) = 0 and a limit of 4.
  EXPECT_LE(static_cast<double>(calls),
            std::log(range) / std::log(1.618) + 4);
}

double sq(double x) { return x * x; }

// The monotone cases put the minimum on a limit, which the search must be able to return. In the
// undefined cases all low arguments score infinity or NaN, so comparing two of them says nothing
// and the search has to move right. At 30.5 the arguments 30 and 31 both score 0.5 and the smaller
// must win. Ranges of 1, 2, 4 and 5 points cover the sizes around the final direct comparison.
INSTANTIATE_TEST_SUITE_P(
    Sequences, GoldenInteger,
    ::testing::Values(
        IntCase{"parabola", 2, 1000, 377,
                [](auto k) { return sq(k - 377.2); }},
        IntCase{"vee", 5, 625, 46,
                [](auto k) { return std::fabs(k - 46.0); }},
        IntCase{"at_lower_end", 10, 500, 10,
                [](auto k) { return double(k); }},
        IntCase{"at_upper_end", 10, 500, 500,
                [](auto k) { return -double(k); }},
        IntCase{"undefined_below", 3, 300, 250,
                [](auto k) { return k < 200 ? kInf : sq(k - 250.0); }},
        IntCase{"nan_below", 3, 300, 120,
                [](auto k) { return k < 100 ? NAN : sq(k - 120.0); }},
        IntCase{"tie_takes_smaller", 1, 100, 30,
                [](auto k) { return std::fabs(k - 30.5); }},
        IntCase{"single_point", 7, 7, 7, [](auto k) { return double(k); }},
        IntCase{"two_points", 7, 8, 8, [](auto k) { return -double(k); }},
        IntCase{"four_points", 7, 10, 9, [](auto k) { return sq(k - 9.0); }},
        IntCase{"five_points", 7, 11, 8, [](auto k) { return sq(k - 8.0); }}),
    [](const ::testing::TestParamInfo<IntCase> &i) { return i.param.name; });

TEST(GoldenReal, ConvergesToTheMinimumWithinTheTolerance) {
  // 9.99 lies close to the upper end, so the bracket has to shrink almost entirely from one side.
  for (double c : {0.37, 3.0, 9.99}) {
    const double x = gwr::golden_real(0.0, 10.0, 1e-6,
                                      [c](double x) { return sq(x - c); });
    EXPECT_NEAR(x, c, 1e-6) << c;
  }
  // An undefined criterion at small arguments pushes the bracket right.
  const double x = gwr::golden_real(
      0.0, 10.0, 1e-6, [](double x) { return x < 6 ? kInf : sq(x - 7); });
  EXPECT_NEAR(x, 7.0, 1e-6);
}

// A small data set on which every K can be scored, and on which both
// criteria happen to be unimodal in K (on most samples of this size they
// are jagged, with several local minima a golden-section search can miss).
class Search : public ::testing::Test {
 protected:
  const gwr::Data data = dense::sample(60, 11, false);
};

// Strictly decreasing, then strictly increasing (a run of +inf at the
// start counts as decreasing).
bool unimodal(const std::vector<double> &f) {
  // i walks down the falling part and then up the rising part, and the sequence passes only if the
  // walk reaches the last element. For inf, inf, 5, 2, 3 it does. For 3, 2, 2, 4 it stops at the
  // first 2, since a flat step between finite values is neither falling nor rising.
  std::size_t i = 0;
  while (i + 1 < f.size() && (f[i + 1] < f[i] || std::isinf(f[i]))) ++i;
  while (i + 1 < f.size() && f[i + 1] > f[i]) ++i;
  return i + 1 == f.size();
}

TEST_F(Search, LowerLimitIsTheSmallestNonSingularK) {
  const std::ptrdiff_t k = gwr::lowest_neighbours(data);
  ASSERT_GT(k, 2);
  EXPECT_TRUE(gwr::all_fits_ok(data, gwr::Bandwidth::adaptive(k)));
  // Failing at k - 1 is what makes k the smallest; the check before it shows only that k is large
  // enough.
  EXPECT_FALSE(gwr::all_fits_ok(data, gwr::Bandwidth::adaptive(k - 1)));
  EXPECT_TRUE(gwr::all_fits_ok(data, gwr::Bandwidth::adaptive(data.n)));
  const double d = gwr::lowest_distance(data);
  EXPECT_TRUE(gwr::all_fits_ok(data, gwr::Bandwidth::fixed(d)));
  // The distance is found numerically, so it is shown to be the limit only to a relative 1e-5:
  // shrinking it by that much must already leave some fit singular.
  EXPECT_FALSE(gwr::all_fits_ok(data, gwr::Bandwidth::fixed(d * (1 - 1e-5))));
}

TEST_F(Search, AdaptiveSearchFindsTheBruteForceMinimum) {
  for (gwr::Criterion crit : {gwr::Criterion::aicc, gwr::Criterion::cv}) {
    const std::ptrdiff_t lo = gwr::lowest_neighbours(data);
    std::ptrdiff_t best = lo;
    double fbest = kInf;
    std::vector<double> all;
    for (std::ptrdiff_t k = lo; k <= data.n; ++k) {
      all.push_back(gwr::score(data, gwr::Bandwidth::adaptive(k), crit));
      // The strict comparison keeps the smaller K on a tie, and a NaN score can never become the
      // best.
      if (all.back() < fbest) {
        fbest = all.back();
        best = k;
      }
    }
    ASSERT_LT(fbest, kInf);
    // These checks guard the fixture, not the search. Golden section is sure to find the minimum
    // only of a unimodal sequence, and a minimum at least six steps from both limits is why
    // at_lower and at_upper must be false below. If the sample changes, these fail first.
    ASSERT_TRUE(unimodal(all));
    ASSERT_GT(best, lo + 5);
    ASSERT_LT(best, data.n - 5);
    std::vector<gwr::Trial> hooked;
    gwr::SearchHooks hooks;
    // The hook has to be called once for each trial that ends up in the selection; the counts are
    // compared below.
    hooks.trial = [&](const gwr::Trial &t) { hooked.push_back(t); };
    const gwr::Selection sel =
        gwr::select(data, gwr::Kind::adaptive, crit, {}, hooks);
    EXPECT_EQ(sel.lower.neighbours, lo);
    EXPECT_EQ(sel.upper.neighbours, data.n);
    EXPECT_EQ(sel.best.neighbours, best);
    // Exact equality is meant: the same K on the same data has to give the same score.
    EXPECT_EQ(sel.score, fbest);
    EXPECT_EQ(sel.method, gwr::Method::scan);  // 60 observations: affordable
    EXPECT_EQ(sel.trials.size(), all.size());
    EXPECT_EQ(hooked.size(), sel.trials.size());
    EXPECT_FALSE(sel.at_lower || sel.at_upper);
    // Golden section and the scan of its neighbourhood, when a scan of the
    // whole bracket would cost too much.
    gwr::Range range;
    range.lower = sel.lower;
    range.upper = sel.upper;
    // Called with the limits found above and 0.0 as the last argument, the search takes the
    // golden_scan route on the same problem, and must reach the same K and score as the full scan.
    const gwr::Selection gold = gwr::search(
        data.n, range,
        [&](const gwr::Bandwidth &b) { return gwr::score(data, b, crit); },
        {}, 1e-4, 0.0);
    EXPECT_EQ(gold.method, gwr::Method::golden_scan);
    EXPECT_EQ(gold.best.neighbours, best);
    EXPECT_EQ(gold.score, fbest);
    // At most 24 trials are allowed for golden section and the neighbourhood scan together.
    EXPECT_LT(gold.trials.size(), 14u + 11u);  // against 57 for the scan
    // The reported criterion of the calibration is the searched one.
    const gwr::Local l = gwr::calibrate(data, sel.best);
    // What the user sees after calibrating must be the very number that was minimised, so the two
    // code paths may not differ even by rounding.
    EXPECT_EQ(crit == gwr::Criterion::aicc ? l.aicc : l.cv, fbest);
  }
}

TEST_F(Search, FixedSearchIsNoWorseThanAFineScan) {
  const gwr::Selection sel =
      gwr::select(data, gwr::Kind::fixed, gwr::Criterion::aicc, {}, {}, 1e-5);
  const double lo = sel.lower.distance, hi = sel.upper.distance;
  // The longest distance between two observations is the upper limit, equal to the last bit.
  EXPECT_EQ(hi, gwr::diameter(data));
  double fscan = kInf;
  // 401 evenly spaced distances, both limits included.
  for (int s = 0; s <= 400; ++s) {
    const double d = lo + (hi - lo) * s / 400;
    fscan = std::min(fscan, gwr::score(data, gwr::Bandwidth::fixed(d),
                                       gwr::Criterion::aicc));
  }
  // The search stops within a tolerance, so a scan point may happen to lie slightly nearer the
  // minimum; a relative 1e-6 allows for that. The absolute value keeps the allowance positive when
  // the criterion is negative.
  EXPECT_LE(sel.score, fscan + 1e-6 * std::fabs(fscan));
  EXPECT_EQ(sel.score, gwr::score(data, sel.best, gwr::Criterion::aicc));
}

// With 60 observations ln n is about 4.094, so BIC must exceed AIC by about 2.094 for each of the
// tr_s + 1 parameters. The scores are compared exactly, this difference only to rounding.
TEST_F(Search, AicAndBicScoresAreTheReportedFigures) {
  const std::ptrdiff_t lo = gwr::lowest_neighbours(data);
  for (std::ptrdiff_t k : {lo, (lo + data.n) / 2, data.n}) {
    const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(k);
    const gwr::Local l = gwr::calibrate(data, bw);
    EXPECT_EQ(gwr::score(data, bw, gwr::Criterion::aic), l.aic) << k;
    EXPECT_EQ(gwr::score(data, bw, gwr::Criterion::bic), l.bic) << k;
    // Hand-derived from the reported -2 log L: BIC charges ln n per
    // parameter where AIC charges 2.
    EXPECT_NEAR(
        l.bic - l.aic,
        (std::log(static_cast<double>(data.n)) - 2.0) * (l.tr_s + 1.0),
        1e-9 * std::fabs(l.bic));
  }
  for (gwr::Criterion crit : {gwr::Criterion::aic, gwr::Criterion::bic}) {
    const gwr::Selection sel = gwr::select(data, gwr::Kind::adaptive, crit);
    // Whether these two criteria are unimodal on the sample is not checked, so the result is
    // compared with the search's own trials and not with a brute-force scan.
    for (const gwr::Trial &t : sel.trials) EXPECT_LE(sel.score, t.score);
    EXPECT_EQ(sel.score, gwr::score(data, sel.best, crit));
  }
}

TEST(Bandwidths, AdaptiveIsTheDistanceToTheKthNearest) {
  // Points on a line at 0, 1, 3, 6, 10: from 3 the distances are
  // 3, 2, 0, 3, 7, ranked 0, 2, 3, 3, 7.
  gwr::Data d;
  d.n = 5;
  d.m = 1;
  d.names = {"Intercept"};
  d.u = {0, 1, 3, 6, 10};
  d.v.assign(5, 0);
  d.x.assign(5, 1);
  d.y = {1, 2, 3, 4, 5};
  d.wt2.assign(5, 1);
  // Row k - 1 holds the bandwidths for K = k, one per point. A point counts as its own first
  // neighbour, hence the zeros for K = 1. Ties take a rank each: from 3 both K = 3 and K = 4 give
  // 3.
  const std::vector<std::vector<double>> want = {{0, 0, 0, 0, 0},
                                                 {1, 1, 2, 3, 4},
                                                 {3, 2, 3, 4, 7},
                                                 {6, 5, 3, 5, 9},
                                                 {10, 9, 7, 6, 10}};
  for (std::ptrdiff_t k = 1; k <= 5; ++k)
    EXPECT_EQ(gwr::bandwidths(d, gwr::Bandwidth::adaptive(k)), want[k - 1])
        << k;
  EXPECT_EQ(gwr::diameter(d), 10);
  // Six neighbours cannot be found among five points, and a fixed bandwidth has to be positive and
  // finite.
  EXPECT_THROW(gwr::bandwidths(d, gwr::Bandwidth::adaptive(6)), gwr::Error);
  EXPECT_THROW(gwr::bandwidths(d, gwr::Bandwidth::fixed(0)), gwr::Error);
  EXPECT_THROW(gwr::bandwidths(d, gwr::Bandwidth::fixed(INFINITY)),
               gwr::Error);
}

// Observations at the given coordinates, for the extent alone.
gwr::Data at(std::vector<double> u, std::vector<double> v) {
  gwr::Data d;
  // The size has to be read before u is moved from below.
  d.n = static_cast<std::ptrdiff_t>(u.size());
  d.m = 1;
  d.names = {"Intercept"};
  d.u = std::move(u);
  d.v = std::move(v);
  d.x.assign(d.n, 1);
  d.y.assign(d.n, 0);
  d.wt2.assign(d.n, 1);
  return d;
}

// The root of the largest du * du + dv * dv over every ordered pair.
double all_pairs_diameter(const gwr::Data &d) {
  // Starting at 0 gives an empty set the diameter 0, and the pairs with i equal to j do the same
  // for a single point.
  double best = 0;
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    for (std::ptrdiff_t j = 0; j < d.n; ++j) {
      const double du = d.u[j] - d.u[i], dv = d.v[j] - d.v[i];
      best = std::max(best, du * du + dv * dv);
    }
  // The root is taken once, of the largest square. The library's result is compared with this to
  // the last bit, so the order of operations here is part of what is tested.
  return std::sqrt(best);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(Diameter, IsTheAllPairsMaximumToTheBit) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> normal(0, 1);
  // f sets the coordinates of point i through references. The random sets all draw from the one
  // generator in the order they are listed, so changing the size or place of one changes the data
  // of those after it.
  const auto points = [&](std::ptrdiff_t n, auto &&f) {
    std::vector<double> u(n), v(n);
    for (std::ptrdiff_t i = 0; i < n; ++i) f(i, u[i], v[i]);
    return at(std::move(u), std::move(v));
  };
  const double pi = std::acos(-1.0);
  const std::vector<std::pair<std::string, gwr::Data>> sets = {
      {"one", at({3.5}, {-2})},
      {"two", at({1, 4}, {2, 6})},
      {"two equal", at({1, 1}, {2, 2})},
      {"uniform", points(1500,
                         [&](auto, double &u, double &v) {
                           u = unit(rng);
                           v = unit(rng);
                         })},
      {"normal", points(1500,
                        [&](auto, double &u, double &v) {
                          u = normal(rng);
                          v = 3 * normal(rng);
                        })},
      {"collinear", points(1200,
                           [&](auto, double &u, double &v) {
                             const double t = unit(rng);
                             u = 0.1 + t;
                             v = 0.3 + 2 * t;
                           })},
      {"one column", points(800,
                            [&](auto, double &u, double &v) {
                              u = 5;
                              v = unit(rng);
                            })},
      {"all equal", points(300,
                           [&](auto, double &u, double &v) {
                             u = 0.25;
                             v = -7;
                           })},
      {"duplicates", points(1500,
                            [&](auto i, double &u, double &v) {
                              // 7 and 5 have no common factor, so i runs through 35 distinct
                              // positions and each is repeated more than 40 times.
                              u = static_cast<double>(i % 7) * 0.3;
                              v = static_cast<double>(i % 5) * 0.7;
                            })},
      {"lattice", points(1600,
                         [&](auto i, double &u, double &v) {
                           // A 40 by 40 grid: whole rows of points lie on the border, and both
                           // diagonals attain the diameter.
                           u = static_cast<double>(i % 40);
                           v = static_cast<double>(i / 40);
                         })},
      {"circle", points(1440,
                        [&](auto i, double &u, double &v) {
                          // Each point has an opposite one, so 720 pairs compete for the maximum
                          // and differ only by rounding. Picking a pair that is merely nearly the
                          // longest would show in the last bits.
                          const double a =
                              2 * pi * static_cast<double>(i) / 1440.0;
                          u = std::cos(a);
                          v = std::sin(a);
                        })},
      {"circle far from the origin",
       points(1440,
              [&](auto i, double &u, double &v) {
                const double a = 2 * pi * static_cast<double>(i) / 1440.0;
                // Near 4e6 neighbouring doubles are about 5e-10 apart and near 2e7 about 4e-9, so
                // a circle of radius 1e-3 is visibly snapped to a grid, and angles or turns
                // computed from it are unreliable.
                u = 4e6 + 1e-3 * std::cos(a);
                v = -2e7 + 1e-3 * std::sin(a);
              })},
      {"disc", points(1500,
                      [&](auto, double &u, double &v) {
                        // The root of a uniform draw spreads the points evenly over the area;
                        // without it they would crowd at the centre.
                        const double r = std::sqrt(unit(rng)),
                                     a = 2 * pi * unit(rng);
                        u = r * std::cos(a);
                        v = r * std::sin(a);
                      })},
      {"tiny", points(1000,
                      [&](auto, double &u, double &v) {
                        // Squares of u are around 1e-320, below the normal range and with few bits
                        // left, and those of v vanish altogether.
                        u = 1e-160 * unit(rng);
                        v = 1e-170 * unit(rng);
                      })},
      {"subnormal", points(500,
                           [&](auto, double &u, double &v) {
                             // All squares underflow to 0, so the expected diameter is 0 although
                             // the points differ.
                             u = 1e-310 * unit(rng);
                             v = 4e-320 * unit(rng);
                           })},
      {"huge", points(1000,
                      [&](auto, double &u, double &v) {
                        // Squares near 1e300 still fit into a double, just short of overflow.
                        u = 1e150 * normal(rng);
                        v = 1e149 * normal(rng);
                      })},
      {"overflowing", points(600,
                             [&](auto, double &u, double &v) {
                               // Squares near 1e400 do not fit, so the expected diameter is
                               // infinite although each coordinate is finite.
                               u = 1e200 * normal(rng);
                               v = unit(rng);
                             })},
      {"mixed scales", points(1500,
                              [&](auto i, double &u, double &v) {
                                // Every third point belongs to each scale, so a tight cluster, a
                                // middle one and a very wide one share the origin.
                                const double s = i % 3 == 0   ? 1e-8
                                                 : i % 3 == 1 ? 1.0
                                                              : 1e8;
                                u = s * normal(rng);
                                v = s * normal(rng);
                              })},
  };
  for (const auto &[name, d] : sets)
    EXPECT_EQ(bits(gwr::diameter(d)), bits(all_pairs_diameter(d))) << name;
  EXPECT_EQ(gwr::diameter(at({}, {})), 0);
  // The differences are 3 and 4, so the distance is exactly 5.
  EXPECT_EQ(gwr::diameter(at({1, 4}, {2, 6})), 5);
  // The true distance 2e200 could be represented, but its square cannot; infinity is the agreed
  // result, as in the all-pairs reference.
  EXPECT_EQ(gwr::diameter(at({1e200, -1e200}, {0, 0})), kInf);
}

TEST(Summary, QuartilesInterpolateBetweenOrderStatistics) {
  // Sorted, the values are 1, 3, 5, 7, 9, and the quartiles fall on whole positions: 0.25 * 4 = 1
  // gives 3.
  const gwr::Summary s = gwr::summarise({7, 1, 3, 5, 9});
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.q1, 3);
  EXPECT_EQ(s.median, 5);
  EXPECT_EQ(s.q3, 7);
  EXPECT_EQ(s.max, 9);
  // With four values the first quartile is at position 0.25 * 3 = 0.75, that is 1 + 0.75 * (2 - 1)
  // = 1.75. The median is at 1.5 and the third quartile at 2.25.
  const gwr::Summary t = gwr::summarise({4, 1, 2, 3});
  EXPECT_EQ(t.q1, 1.75);
  EXPECT_EQ(t.median, 2.5);
  EXPECT_EQ(t.q3, 3.25);
}

// Against the sorted values, on every size up to 40 and a larger one, with
// many ties (values drawn from a few levels) and without.
TEST(Summary, SelectionAgreesWithASort) {
  std::mt19937_64 rng(77);
  for (std::size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 17, 23, 40, 1001})
    for (int levels : {3, 0}) {
      std::vector<double> v(n);
      // With levels of 3 the values are only 0, 1 and 2. With 0 the shift keeps 53 random bits,
      // which are scaled to [0, 1) and moved to [-0.5, 0.5), so that negative values occur as
      // well.
      for (double &x : v)
        x = levels ? static_cast<double>(rng() % levels)
                   : std::ldexp(static_cast<double>(rng() >> 11), -53) - 0.5;
      std::vector<double> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      // For n = 10 and p = 0.25, h is 2.25, so the result lies a quarter of the way from sorted[2]
      // to sorted[3].
      const auto q = [&](double p) {
        const double h = p * static_cast<double>(n - 1);
        const std::size_t lo = static_cast<std::size_t>(std::floor(h));
        // At the last element there is no next one, as for n = 1, so hi falls back to lo and the
        // index stays in range.
        const std::size_t hi = lo + 1 < n ? lo + 1 : lo;
        return sorted[lo] + (h - std::floor(h)) * (sorted[hi] - sorted[lo]);
      };
      // The values go in unsorted; the sorted copy serves only the reference. The comparisons are
      // exact, so summarise has to interpolate with the same rounding as q.
      const gwr::Summary s = gwr::summarise(v);
      EXPECT_EQ(s.min, sorted.front()) << n;
      EXPECT_EQ(s.q1, q(0.25)) << n;
      EXPECT_EQ(s.median, q(0.5)) << n;
      EXPECT_EQ(s.q3, q(0.75)) << n;
      EXPECT_EQ(s.max, sorted.back()) << n;
    }
}

}  // namespace
