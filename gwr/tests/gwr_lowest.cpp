// The fixed bracket's lower end against the bisection it stands for, run
// here on passes over every observation (all_fits_ok), on point sets where
// the check's shortcuts meet ties, duplicates, a line, a lattice and fits
// that fail away from the isolated observations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The lowest distance by its rule, every answer a pass over all n: from
// hi / 1024 double up (to hi at most) while some fit fails, then halve the
// interval between the last failing and the first holding distance until
// it is at most 1e-6 hi; the holding end. Throws where even hi fails.
double bisected(const gwr::Data &d, double hi, const gwr::Settings &s) {
  const auto ok = [&](double b) {
    return gwr::all_fits_ok(d, gwr::Bandwidth::fixed(b), s);
  };
  const double tol = 1e-6 * hi;
  double lo = 0, b = hi / 1024;
  while (!ok(b)) {
    if (b == hi) throw gwr::Error("singular at the upper end");
    lo = b;
    b = std::min(hi, 2 * b);
  }
  hi = b;
  while (hi - lo > tol) {
    const double mid = lo + (hi - lo) / 2;
    if (mid > 0 && ok(mid))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

struct PointSet {
  std::string name;
  gwr::Data data;
};

// An intercept and m - 1 normal covariates (column k of observation i from
// x(i, k) where given), a normal response, unit prior weights.
gwr::Data make(const std::vector<double> &u, const std::vector<double> &v,
               std::ptrdiff_t m, std::uint64_t seed,
               const std::function<double(std::ptrdiff_t, std::ptrdiff_t,
                                          double)> &x = {}) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0, 1);
  gwr::Data d;
  d.n = static_cast<std::ptrdiff_t>(u.size());
  d.m = m;
  d.u = u;
  d.v = v;
  d.x.assign(d.n * m, 1);
  d.y.resize(d.n);
  d.wt2.assign(d.n, 1);
  d.names.push_back("Intercept");
  for (std::ptrdiff_t k = 1; k < m; ++k)
    d.names.push_back(std::string("x") + std::to_string(k));
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    for (std::ptrdiff_t k = 1; k < m; ++k) {
      const double z = normal(rng);
      d.x[k * d.n + i] = x ? x(i, k, z) : z;
    }
    d.y[i] = normal(rng);
  }
  return d;
}

std::vector<PointSet> point_sets() {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> normal(0, 1);
  std::vector<PointSet> sets;
  std::vector<double> u, v;
  const auto take =
      [&](std::string name, std::ptrdiff_t m,
          const std::function<double(std::ptrdiff_t, std::ptrdiff_t, double)>
              &x = {}) {
        sets.push_back({std::move(name), make(u, v, m, 7 + sets.size(), x)});
        u.clear();
        v.clear();
      };
  for (int i = 0; i < 500; ++i) {
    u.push_back(unit(rng));
    v.push_back(unit(rng));
  }
  take("uniform", 3);
  // Three tight clusters and a few strays far from them.
  for (int i = 0; i < 450; ++i) {
    const double c = i % 3;
    u.push_back(10 * c + 0.2 * normal(rng));
    v.push_back(5 * (c == 1) + 0.2 * normal(rng));
  }
  for (int i = 0; i < 5; ++i) {
    u.push_back(30 * unit(rng) - 5);
    v.push_back(20 * unit(rng) - 5);
  }
  take("clustered", 2);
  // 40 locations, ten observations on each.
  for (int i = 0; i < 400; ++i) {
    u.push_back(0.3 * (i % 8));
    v.push_back(0.7 * ((i % 40) / 8));
  }
  take("duplicates", 2);
  for (int i = 0; i < 300; ++i) {
    const double t = unit(rng);
    u.push_back(0.1 + t);
    v.push_back(0.3 + 2 * t);
  }
  take("collinear", 2);
  for (double a : {0.0, 1.0, 2.5, 2.6, 4.0, 7.0}) {
    u.push_back(a);
    v.push_back(a * a / 10);
  }
  take("a few points", 2);
  for (int i = 0; i < 500; ++i) {
    u.push_back(i % 25);
    v.push_back(i / 25);
  }
  take("lattice", 3);
  // A dense cluster whose covariate is constant, away from sparse
  // observations: its fits fail until the bandwidth reaches past it, at
  // distances where every isolated observation's fit holds.
  for (int i = 0; i < 300; ++i) {
    u.push_back(0.1 * unit(rng));
    v.push_back(0.1 * unit(rng));
  }
  for (int i = 0; i < 200; ++i) {
    u.push_back(10 + 50 * unit(rng));
    v.push_back(10 + 50 * unit(rng));
  }
  take("a locally constant column", 2,
       [](std::ptrdiff_t i, std::ptrdiff_t, double z) {
         return i < 300 ? 1.5 : z;
       });
  // A response that is not finite: no fit gathers its observations.
  for (int i = 0; i < 200; ++i) {
    u.push_back(unit(rng));
    v.push_back(unit(rng));
  }
  take("a NaN response", 2);
  sets.back().data.y[17] = std::nan("");
  return sets;
}

TEST(LowestDistance, IsTheBisectionOverPassesOfEveryFit) {
  gwr::Settings one, four, full;
  one.threads = 1;
  four.threads = 4;
  full.threads = 3;
  full.full = true;
  for (const PointSet &p : point_sets()) {
    const gwr::Data &d = p.data;
    SCOPED_TRACE(p.name);
    const double far = gwr::diameter(d);
    const double want = bisected(d, far, one);
    for (const gwr::Settings &s : {one, four, full})
      EXPECT_EQ(bits(gwr::lowest_distance(d, s)), bits(want));
    // The bracket of the search (which stops at its first trial), and
    // that of a plain check.
    struct FirstTrial {};
    gwr::Bandwidth lo, hi;
    gwr::SearchHooks hooks;
    hooks.range = [&](const gwr::Bandwidth &a, const gwr::Bandwidth &b) {
      lo = a;
      hi = b;
    };
    hooks.begin = [](const gwr::Bandwidth &) { throw FirstTrial{}; };
    EXPECT_THROW(
        gwr::select(d, gwr::Kind::fixed, gwr::Criterion::aicc, four, hooks),
        FirstTrial);
    EXPECT_EQ(bits(lo.distance), bits(want));
    EXPECT_EQ(bits(hi.distance), bits(far));
    const gwr::Index index(d);
    const gwr::Range plain = gwr::default_range(
        d, index, gwr::Kind::fixed,
        [&](const gwr::Bandwidth &b) { return gwr::all_fits_ok(d, b); });
    EXPECT_EQ(bits(plain.lower.distance), bits(want));
  }
}

TEST(LowestDistance, EachAnswerOfTheCheckIsThatOfAPass) {
  std::ptrdiff_t held = 0, failed = 0;
  for (const PointSet &p : point_sets()) {
    const gwr::Data &d = p.data;
    SCOPED_TRACE(p.name);
    const double want = bisected(d, gwr::diameter(d), {});
    const std::vector<double> ds = {want,
                                    std::nextafter(want, 0.0),
                                    want * (1 - 1e-7),
                                    want * 0.9,
                                    want * 0.5,
                                    want / 64,
                                    want * 1.5,
                                    gwr::diameter(d)};
    std::vector<char> expect;
    for (double b : ds)
      expect.push_back(gwr::all_fits_ok(d, gwr::Bandwidth::fixed(b)));
    ASSERT_TRUE(expect[0]);
    for (char e : expect) (e ? held : failed) += 1;
    const gwr::Index index(d);
    gwr::FitsCheck check(d, index);
    EXPECT_EQ(check.holds(ds), expect);
    // The same from a block of fit points and from a list of them, as a
    // host that splits the fit points asks.
    const std::ptrdiff_t half = d.n / 2;
    std::vector<std::ptrdiff_t> rest;
    for (std::ptrdiff_t i = d.n - 1; i >= half; --i) rest.push_back(i);
    const std::vector<char> a =
        gwr::fits_ok_distances_block(d, index, ds, 0, half);
    const std::vector<char> b =
        gwr::fits_ok_distances_block(d, index, ds, rest);
    for (std::size_t k = 0; k < ds.size(); ++k)
      EXPECT_EQ(a[k] && b[k], expect[k] != 0) << ds[k];
    for (std::size_t a = 0; a < ds.size(); ++a) {
      const gwr::Bandwidth b = gwr::Bandwidth::fixed(ds[a]);
      EXPECT_EQ(check(b), expect[a] != 0) << ds[a];
      // A refusal is never wrong.
      if (check.refused(b)) {
        EXPECT_FALSE(expect[a]) << ds[a];
      }
    }
    // Adaptive bandwidths are plain passes.
    for (std::ptrdiff_t k : {std::ptrdiff_t{2}, d.n / 2, d.n})
      EXPECT_EQ(check(gwr::Bandwidth::adaptive(k)),
                gwr::all_fits_ok(d, gwr::Bandwidth::adaptive(k)))
          << k;
  }
  EXPECT_GT(held, 0);
  EXPECT_GT(failed, 0);
}

TEST(LowestDistance, FailsWhereEvenTheDiameterLeavesAFitSingular) {
  std::vector<double> u, v;
  for (int i = 0; i < 50; ++i) {
    u.push_back(i % 10);
    v.push_back(i / 10);
  }
  // The covariate is a multiple of the intercept everywhere.
  const gwr::Data d = make(
      u, v, 2, 3, [](std::ptrdiff_t, std::ptrdiff_t, double) { return 2.0; });
  EXPECT_THROW(bisected(d, gwr::diameter(d), {}), gwr::Error);
  EXPECT_THROW(gwr::lowest_distance(d), gwr::Error);
  EXPECT_THROW(gwr::select(d, gwr::Kind::fixed, gwr::Criterion::aicc, {}, {}),
               gwr::Error);
}

}  // namespace
