// Fits whose X'WX is singular in exact arithmetic are refused whatever the
// units of the columns, and well-determined fits pass however badly their
// columns are scaled; both against the condition number of the
// column-equilibrated X'WX formed here in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/programs.h"
#include "zelvan.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
namespace fs = std::filesystem;
using support::threads;

constexpr long double kInf = std::numeric_limits<long double>::infinity();

// The bi-square weight of an observation at distance d, in long double.
long double bisquare(long double d, long double bw) {
  if (!(d < bw)) return 0;
  const long double r = d / bw;
  return (1 - r * r) * (1 - r * r);
}

// The 1-norm condition number of D^-1/2 X'WX D^-1/2, D the diagonal of
// X'WX, over the observations with weights w; inverted by Gauss-Jordan
// with partial pivoting in long double. +inf when a column has no weighted
// value or a pivot is exactly zero.
long double equilibrated_condition(const gwr::Data &d,
                                   const std::vector<long double> &w) {
  const std::ptrdiff_t m = d.m;
  std::vector<long double> a(m * m), inv(m * m, 0);
  auto A = [&](std::ptrdiff_t r, std::ptrdiff_t c) -> long double & {
    return a[r * m + c];
  };
  auto I = [&](std::ptrdiff_t r, std::ptrdiff_t c) -> long double & {
    return inv[r * m + c];
  };
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (std::ptrdiff_t l = 0; l < m; ++l) {
      long double s = 0;
      for (std::ptrdiff_t j = 0; j < d.n; ++j)
        s += w[j] * static_cast<long double>(d.at(j, k)) * d.at(j, l);
      A(k, l) = s;
    }
  std::vector<long double> s(m);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    if (!(A(k, k) > 0)) return kInf;
    s[k] = std::sqrt(A(k, k));
  }
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (std::ptrdiff_t l = 0; l < m; ++l) A(k, l) /= s[k] * s[l];
  const auto norm =
      [&](const std::function<long double &(std::ptrdiff_t, std::ptrdiff_t)>
              &M) {
        long double best = 0;
        for (std::ptrdiff_t c = 0; c < m; ++c) {
          long double col = 0;
          for (std::ptrdiff_t r = 0; r < m; ++r) col += std::fabs(M(r, c));
          best = std::max(best, col);
        }
        return best;
      };
  const long double anorm = norm(A);
  for (std::ptrdiff_t k = 0; k < m; ++k) I(k, k) = 1;
  for (std::ptrdiff_t c = 0; c < m; ++c) {
    std::ptrdiff_t p = c;
    for (std::ptrdiff_t r = c + 1; r < m; ++r)
      if (std::fabs(A(r, c)) > std::fabs(A(p, c))) p = r;
    if (A(p, c) == 0) return kInf;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      std::swap(A(c, k), A(p, k));
      std::swap(I(c, k), I(p, k));
    }
    const long double piv = A(c, c);
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      A(c, k) /= piv;
      I(c, k) /= piv;
    }
    for (std::ptrdiff_t r = 0; r < m; ++r) {
      if (r == c) continue;
      const long double f = A(r, c);
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        A(r, k) -= f * A(c, k);
        I(r, k) -= f * I(c, k);
      }
    }
  }
  return anorm * norm(I);
}

// The kernel weights of observation i's fit, or those at (u, v).
std::vector<long double> weights_at(const gwr::Data &d, long double u,
                                    long double v, long double bw) {
  std::vector<long double> w(d.n);
  for (std::ptrdiff_t j = 0; j < d.n; ++j)
    w[j] = bisquare(std::hypot(d.u[j] - u, d.v[j] - v), bw) * d.wt2[j];
  return w;
}

// A design is singular to long double when its condition number exceeds
// 1e15 (exactly dependent columns come out near 1e18 or infinite), well
// determined below 1e11.
constexpr long double kSingular = 1e15L, kDetermined = 1e11L;

// ---- Two regions -------------------------------------------------------
//
// Eight houses of one to four rooms near the origin (observations 1 to 8)
// and four of three rooms each about nine units east (9 to 12); x is a
// floor area in the thousands. Within 3 of an eastern house only the
// eastern ones have weight: rooms is three times the intercept there, X'WX
// is singular, yet the module's determinant of the rounded matrix passes.

gwr::Data two_regions(bool counts = false) {
  const double u[] = {0.99, 0.59, 0.97, 0.92, 1.26, 1.27,
                      1.61, 0.59, 10,   10.6, 10.2, 10.8};
  const double v[] = {1.11, 1.61, 0.72, 1.95, 1.79, 0.68,
                      0.26, 0.58, 0,    0.1,  0.7,  0.5};
  const double rooms[] = {3, 1, 4, 3, 1, 4, 4, 3, 3, 3, 3, 3};
  const double x[] = {1441, 1782, 1259, 1541, 1014, 1423,
                      1467, 1621, 1328, 1195, 1393, 1629};
  const double y[] = {5.18, 5.5,  5.3,  5.73, 2.8, 6.49,
                      5.82, 5.25, 5.34, 4.54, 5.9, 6.21};
  const double cnt[] = {2, 9, 0, 7, 0, 1, 1, 9, 6, 1, 7, 6};
  gwr::Data d;
  d.n = 12;
  d.m = 3;
  d.names = {"Intercept", "rooms", "x"};
  d.x.assign(d.n, 1.0);
  d.x.insert(d.x.end(), rooms, rooms + 12);
  d.x.insert(d.x.end(), x, x + 12);
  d.y.assign(counts ? cnt : y, (counts ? cnt : y) + 12);
  d.u.assign(u, u + 12);
  d.v.assign(v, v + 12);
  d.wt2.assign(12, 1.0);
  return d;
}

// Whether the module's own test passes the fit at (u, v) with bandwidth bw
// over all the observations.
bool module_passes(const gwr::Data &d, double u, double v, double bw) {
  const int n = static_cast<int>(d.n), m = static_cast<int>(d.m), one = 1;
  std::vector<double> wt(n), xtx(m * m), xty(m), rx(m * m), inv(m * m), b(m),
      btmp(m);
  std::vector<int> lw(m), mw(m);
  int ok = 0;
  gwreg_(d.x.data(), d.y.data(), d.u.data(), d.v.data(), &u, &v, &bw,
         wt.data(), d.wt2.data(), xtx.data(), xty.data(), rx.data(),
         inv.data(), b.data(), btmp.data(), &n, &one, &m, lw.data(),
         mw.data(), &ok);
  return ok == 1;
}

std::string message(const std::function<void()> &f) {
  try {
    f();
  } catch (const gwr::Error &e) {
    return e.what();
  }
  return "no error";
}

TEST(TwoRegions, TheModulePassesTheEasternFitsTheLibraryRefusesThem) {
  const gwr::Data d = two_regions();
  for (std::ptrdiff_t i = 8; i < 12; ++i) {
    EXPECT_TRUE(module_passes(d, d.u[i], d.v[i], 3)) << "observation " << i;
    EXPECT_GT(equilibrated_condition(d, weights_at(d, d.u[i], d.v[i], 3)),
              kSingular)
        << "observation " << i;
  }
  for (std::ptrdiff_t i = 0; i < 8; ++i)
    EXPECT_LT(equilibrated_condition(d, weights_at(d, d.u[i], d.v[i], 3)),
              kDetermined)
        << "observation " << i;
  const std::string want =
      "the local fit at observation 9 is singular with fixed bandwidth 3; a "
      "larger bandwidth is needed";
  for (bool full : {false, true}) {
    EXPECT_EQ(message([&] {
                gwr::calibrate(d, gwr::Bandwidth::fixed(3), threads(2, full));
              }),
              want);
    EXPECT_FALSE(
        gwr::all_fits_ok(d, gwr::Bandwidth::fixed(3), threads(2, full)));
    EXPECT_EQ(gwr::score(d, gwr::Bandwidth::fixed(3), gwr::Criterion::aicc,
                         threads(2, full)),
              INFINITY);
  }
}

// The largest distance from an eastern house to its nearest western one:
// below it some eastern fit sees the east alone.
double reach_west(const gwr::Data &d) {
  double far = 0;
  for (std::ptrdiff_t i = 8; i < 12; ++i) {
    double nearest = INFINITY;
    for (std::ptrdiff_t j = 0; j < 8; ++j)
      nearest =
          std::min(nearest, std::hypot(d.u[i] - d.u[j], d.v[i] - d.v[j]));
    far = std::max(far, nearest);
  }
  return far;
}

// The smallest K at which every observation's fit over its K nearest (the
// K-th with weight 0) is well determined to long double.
std::ptrdiff_t lowest_determined_k(const gwr::Data &d) {
  for (std::ptrdiff_t k = 2; k <= d.n; ++k) {
    bool all = true;
    for (std::ptrdiff_t i = 0; i < d.n && all; ++i) {
      std::vector<double> dist(d.n);
      for (std::ptrdiff_t j = 0; j < d.n; ++j)
        dist[j] = std::hypot(d.u[j] - d.u[i], d.v[j] - d.v[i]);
      std::sort(dist.begin(), dist.end());
      all = equilibrated_condition(
                d, weights_at(d, d.u[i], d.v[i], dist[k - 1])) < kDetermined;
    }
    if (all) return k;
  }
  return -1;
}

TEST(TwoRegions, TheLowestBandwidthReachesTheWesternHouses) {
  const gwr::Data d = two_regions();
  const double far = reach_west(d);
  ASSERT_GT(far, 9);
  const double lo = gwr::lowest_distance(d);
  // The bisection stops within 1e-6 of the diameter, about 10.3.
  EXPECT_GT(lo, far);
  EXPECT_LT(lo, far + 2e-5);
  EXPECT_TRUE(gwr::all_fits_ok(d, gwr::Bandwidth::fixed(lo)));
  // At 9 only the fit at observation 12 sees the east alone: the module's
  // test passes it, the library refuses it.
  ASSERT_LT(9, far);
  EXPECT_TRUE(module_passes(d, d.u[11], d.v[11], 9));
  EXPECT_EQ(message([&] { gwr::calibrate(d, gwr::Bandwidth::fixed(9)); }),
            "the local fit at observation 12 is singular with fixed "
            "bandwidth 9; a larger bandwidth is needed");
  EXPECT_EQ(gwr::score(d, gwr::Bandwidth::fixed(9), gwr::Criterion::aicc),
            INFINITY);
  // The searches start there, and no trial goes below it.
  const gwr::Selection fixed =
      gwr::select(d, gwr::Kind::fixed, gwr::Criterion::aicc);
  EXPECT_EQ(fixed.lower.distance, lo);
  for (const gwr::Trial &t : fixed.trials)
    EXPECT_GE(t.bandwidth.distance, lo);
  EXPECT_LT(fixed.score, INFINITY);
  const std::ptrdiff_t k = gwr::lowest_neighbours(d);
  EXPECT_EQ(k, lowest_determined_k(d));
  EXPECT_EQ(gwr::select(d, gwr::Kind::adaptive, gwr::Criterion::aicc)
                .lower.neighbours,
            k);
}

TEST(TwoRegions, PoissonFitsAreRefusedAndItsSearchStartsAtTheReach) {
  const gwr::Data d = two_regions(true);
  gwr::GlmOptions o;
  o.family = gwr::Family::poisson;
  const gwr::GlmGlobal start = gwr::fit_global_glm(d, o);
  EXPECT_EQ(message([&] {
              gwr::calibrate_glm(d, gwr::Bandwidth::fixed(3), o, start);
            }),
            "the local Poisson fit at observation 9 is singular with fixed "
            "bandwidth 3; a larger bandwidth is needed");
  EXPECT_EQ(gwr::glm_score(d, gwr::Bandwidth::fixed(3), o, start), INFINITY);
  const gwr::Selection sel = gwr::select_glm(d, gwr::Kind::fixed, o, start);
  EXPECT_GT(sel.lower.distance, reach_west(d));
  for (const gwr::Trial &t : sel.trials)
    EXPECT_GE(t.bandwidth.distance, sel.lower.distance);
}

TEST(TwoRegions, APredictionPointThatSeesTheEastAloneIsRefused) {
  const gwr::Data d = two_regions();
  // With 10 every eastern house reaches a western one, so the calibration
  // holds; a point at u = 14 is more than 10 from every western house.
  const gwr::Local local = gwr::calibrate(d, gwr::Bandwidth::fixed(10));
  gwr::Points at;
  at.n = 2;
  at.u = {5, 14};
  at.v = {0.5, 0.3};
  at.x = {1, 1, 3, 3, 1500, 1500};
  EXPECT_TRUE(module_passes(d, 14, 0.3, 10));
  EXPECT_GT(equilibrated_condition(d, weights_at(d, 14, 0.3, 10)), kSingular);
  EXPECT_EQ(message([&] { gwr::predict(d, local, at); }),
            "the local fit at prediction point 2 is singular with fixed "
            "bandwidth 10: too few observations lie within its bandwidth");
  at.n = 1;
  at.u.pop_back();
  at.v.pop_back();
  at.x = {1, 3, 1500};
  EXPECT_NO_THROW(gwr::predict(d, local, at));
}

class TwoRegionsCli : public support::InFolder {
 protected:
  TwoRegionsCli() : InFolder("gwr-singular") {}
};

TEST_F(TwoRegionsCli, AGivenBandwidthExitsWithOneLine) {
  const gwr::Data d = two_regions();
  std::string csv = "u,v,rooms,x,y\n";
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    csv += gwr::number(d.u[i]) + "," + gwr::number(d.v[i]) + "," +
           gwr::number(d.at(i, 1)) + "," + gwr::number(d.at(i, 2)) + "," +
           gwr::number(d.y[i]) + "\n";
  support::spit(dir / "two.csv", csv);
  const support::Result r = support::shell(
      dir,
      std::string(ZELVAN_GWR_CLI) + " " + (dir / "two.csv").string() +
          " --y y --x rooms,x --coords u,v --bandwidth 3 --quiet --out " +
          (dir / "o.csv").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "zelvan-gwr: the local fit at observation 9 is singular with "
            "fixed bandwidth 3; a larger bandwidth is needed\n");
  EXPECT_FALSE(fs::exists(dir / "o.csv"));
}

// ---- One design, seen whole --------------------------------------------
//
// Fifteen observations in a square of side 10 and a bandwidth of 10^4, so
// that every fit weights them all: the design of each fit is the table's.

struct Design {
  const char *name;
  // Column k of observation i from three standard normal draws g.
  std::vector<std::function<double(const double *g)>> cols;
  bool determined;
};

void PrintTo(const Design &c, std::ostream *os) { *os << c.name; }

gwr::Data whole(const Design &c) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> coord(0, 10);
  std::normal_distribution<double> normal(0, 1);
  gwr::Data d;
  d.n = 15;
  d.m = static_cast<std::ptrdiff_t>(c.cols.size());
  d.x.resize(d.n * d.m);
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    d.names.push_back(std::string("c") + std::to_string(k));
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    d.u.push_back(coord(rng));
    d.v.push_back(coord(rng));
    const double g[3] = {normal(rng), normal(rng), normal(rng)};
    for (std::ptrdiff_t k = 0; k < d.m; ++k) d.x[k * d.n + i] = c.cols[k](g);
    d.y.push_back(1 + g[0] - g[1] + 0.5 * normal(rng));
    d.wt2.push_back(1);
  }
  return d;
}

class Designs : public ::testing::TestWithParam<Design> {};

TEST_P(Designs, RefusedExactlyWhenSingularToLongDouble) {
  const Design &c = GetParam();
  const gwr::Data d = whole(c);
  const gwr::Bandwidth bw = gwr::Bandwidth::fixed(1e4);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    const long double cond =
        equilibrated_condition(d, weights_at(d, d.u[i], d.v[i], 1e4));
    if (c.determined)
      EXPECT_LT(cond, kDetermined) << "observation " << i;
    else
      EXPECT_GT(cond, kSingular) << "observation " << i;
  }
  EXPECT_EQ(gwr::all_fits_ok(d, bw), c.determined);
  if (c.determined) {
    EXPECT_NO_THROW(gwr::calibrate(d, bw));
    EXPECT_NO_THROW(gwr::fit_global(d));
  } else {
    EXPECT_EQ(message([&] { gwr::calibrate(d, bw); }),
              "the local fit at observation 1 is singular with fixed "
              "bandwidth 10000; a larger bandwidth is needed");
    EXPECT_EQ(message([&] { gwr::fit_global(d); }),
              "the global fit is singular: the columns are collinear or the "
              "prior weights leave too few observations");
  }
}

double one(const double *) { return 1; }

INSTANTIATE_TEST_SUITE_P(
    Table, Designs,
    ::testing::Values(
        // Exactly singular, with columns of very different magnitude.
        Design{"dummy_at_1_x_thousands",
               {one, one, [](const double *g) { return 1e3 * (2 + g[0]); }},
               false},
        Design{"dummy_at_1_x_thousandths",
               {one, one, [](const double *g) { return 1e-3 * (2 + g[0]); }},
               false},
        Design{"code_at_2_x_thousands",
               {one, [](const double *) { return 2.0; },
                [](const double *g) { return 1e3 * (2 + g[0]); }},
               false},
        Design{"count_at_7_x_thousands",
               {one, [](const double *) { return 7.0; },
                [](const double *g) { return 1e3 * (2 + g[0]); }},
               false},
        Design{"count_at_7_x_thousandths",
               {one, [](const double *) { return 7.0; },
                [](const double *g) { return 1e-3 * (2 + g[0]); }},
               false},
        Design{"count_at_0.3_x_millions",
               {one, [](const double *) { return 0.3; },
                [](const double *g) { return 1e6 * (2 + g[0]); }},
               false},
        Design{"three_times_another",
               {one, [](const double *g) { return 1e3 * g[0]; },
                [](const double *g) { return 3e3 * g[0]; }},
               false},
        Design{"a_thousandth_of_another",
               {one, [](const double *g) { return 1e3 * g[0]; },
                [](const double *g) { return 1e-3 * (1e3 * g[0]); }},
               false},
        Design{"sum_of_two_others",
               {one, [](const double *g) { return 0.1 * g[0]; },
                [](const double *g) { return 1e3 * g[1]; },
                [](const double *g) { return 0.1 * g[0] + 1e3 * g[1]; }},
               false},
        // Well determined, however scaled.
        Design{"millionths_and_millions",
               {one, [](const double *g) { return 1e-6 * g[0]; },
                [](const double *g) { return 1e6 * g[1]; }},
               true},
        Design{"millionths_and_millions_no_intercept",
               {[](const double *g) { return 1e-6 * (1 + g[0]); },
                [](const double *g) { return 1e6 * g[1]; }},
               true},
        Design{"two_millionths",
               {one, [](const double *g) { return 1e-6 * g[0]; },
                [](const double *g) { return 1e-6 * g[1]; }},
               true},
        Design{"millions_millions_millionths",
               {one, [](const double *g) { return 1e6 * g[0]; },
                [](const double *g) { return 1e6 * g[1]; },
                [](const double *g) { return 1e-6 * g[2]; }},
               true},
        Design{"correlated_0.99",
               {one, [](const double *g) { return 1e6 * g[0]; },
                [](const double *g) { return 1e-6 * (g[0] + 0.1 * g[1]); }},
               true},
        // Far from the origin with little spread, as a year or a projected
        // coordinate is: ill-conditioned (about 1e9) but determined.
        Design{"offset_five_million_spread_100",
               {one, [](const double *g) { return 5e6 + 100 * g[0]; }},
               true}),
    [](const ::testing::TestParamInfo<Design> &i) {
      std::string s = i.param.name;
      std::replace(s.begin(), s.end(), '.', '_');
      return s;
    });

}  // namespace
