// Fits over the neighbours gathered from the spatial index give the bits of
// the full calls: every output, every reported figure and every search, on
// data sets built to stress the edge of the bandwidth; the adaptive
// bandwidths are adapt_'s own; non-finite values force the full calls; and
// blocks put together again give the whole calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "models/dense.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;

bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

::testing::AssertionResult same_bits(const std::vector<double> &a,
                                     const std::vector<double> &b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure()
           << "sizes " << a.size() << " and " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i]))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << a[i] << " and " << b[i];
  return ::testing::AssertionSuccess();
}

std::vector<double> scalars(const gwr::Local &l) {
  return {l.rss, l.tr_s, l.tr_sts, l.df, l.sigma,  l.neg2_loglik,
          l.aic, l.aicc, l.bic,    l.r2, l.adj_r2, l.cv};
}

void expect_same(const gwr::Data &data, const gwr::Local &a,
                 const gwr::Local &b, const std::string &what) {
  EXPECT_TRUE(same_bits(scalars(a), scalars(b))) << what;
  for (const auto field :
       {&gwr::Local::bw, &gwr::Local::b, &gwr::Local::seb, &gwr::Local::se,
        &gwr::Local::t, &gwr::Local::yhat, &gwr::Local::residual,
        &gwr::Local::std_residual, &gwr::Local::influence, &gwr::Local::cooks,
        &gwr::Local::local_r2})
    EXPECT_TRUE(same_bits(a.*field, b.*field)) << what;
  EXPECT_EQ(gwr::listwise(data, a), gwr::listwise(data, b)) << what;
}

gwr::Settings full(bool on, int threads = 4) {
  gwr::Settings s;
  s.full = on;
  s.threads = threads;
  return s;
}

// Data sets whose coordinates make the edge of the bandwidth matter.
enum class Layout {
  uniform,    // points uniform in a square
  lattice,    // an integer lattice with every site taken three times
  clustered,  // tight clusters far apart, and a few lone points
};

gwr::Data make(Layout layout, std::ptrdiff_t n, unsigned seed,
               bool zero_weights) {
  gwr::Data d = dense::sample(n, seed, true);
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> g(0, 1);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (layout == Layout::lattice) {
      const std::ptrdiff_t site = i / 3;
      d.u[i] = static_cast<double>(site % 17);
      d.v[i] = static_cast<double>(site / 17);
    } else if (layout == Layout::clustered) {
      const std::ptrdiff_t c = i % 9;
      if (i % 50 == 0) {
        d.u[i] = 100 * unit(rng);
        d.v[i] = 100 * unit(rng);
      } else {
        d.u[i] = 30.0 * static_cast<double>(c % 3) + 0.5 * g(rng);
        d.v[i] = 30.0 * static_cast<double>(c / 3) + 0.5 * g(rng);
      }
    }
    if (zero_weights && i % 7 == 3) d.wt2[i] = 0;
  }
  return d;
}

struct Case {
  const char *name;
  Layout layout;
  std::ptrdiff_t n;
  bool zero_weights;
  std::vector<gwr::Bandwidth> bandwidths;
  int singular;  // how many of them leave a fit singular
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Gathered : public ::testing::TestWithParam<Case> {};

TEST_P(Gathered, EveryOutputIsTheFullCallsBitForBit) {
  const Case &c = GetParam();
  const gwr::Data data = make(c.layout, c.n, 7, c.zero_weights);
  ASSERT_TRUE(gwr::Index(data).finite());
  int singulars = 0;
  for (const gwr::Bandwidth &bw : c.bandwidths) {
    const std::string what = gwr::describe(bw);
    bool singular = false;
    try {
      const gwr::Local g = gwr::calibrate(data, bw, full(false));
      const gwr::Local f = gwr::calibrate(data, bw, full(true));
      expect_same(data, g, f, what);
    } catch (const gwr::Error &e) {
      // Too small a bandwidth: both paths name the same observation.
      singular = true;
      try {
        gwr::calibrate(data, bw, full(true));
        ADD_FAILURE() << what << ": only the gathered path failed";
      } catch (const gwr::Error &f) {
        EXPECT_EQ(std::string(e.what()), f.what()) << what;
      }
    }
    EXPECT_EQ(singular, !gwr::all_fits_ok(data, bw, full(false))) << what;
    singulars += singular;
    EXPECT_EQ(gwr::all_fits_ok(data, bw, full(false)),
              gwr::all_fits_ok(data, bw, full(true)))
        << what;
    for (const gwr::Criterion crit :
         {gwr::Criterion::aicc, gwr::Criterion::cv})
      EXPECT_TRUE(same(gwr::score(data, bw, crit, full(false)),
                       gwr::score(data, bw, crit, full(true))))
          << what;
  }
  EXPECT_EQ(singulars, c.singular) << "the cases meant to be singular";
}

using B = gwr::Bandwidth;
INSTANTIATE_TEST_SUITE_P(
    Layouts, Gathered,
    ::testing::Values(
        Case{"uniform",
             Layout::uniform,
             900,
             false,
             {B::adaptive(12), B::adaptive(60), B::adaptive(900),
              B::fixed(1.3), B::fixed(0.35), B::fixed(40)},
             1},
        // Sites 1 and 2 apart: a fixed bandwidth of 2 puts many observations
        // exactly at its distance, and adaptive K cut through tied triples.
        Case{"lattice",
             Layout::lattice,
             3 * 17 * 12,
             true,
             {B::adaptive(10), B::adaptive(29), B::adaptive(31), B::fixed(2),
              B::fixed(1), B::fixed(std::sqrt(5.0)), B::fixed(3)},
             2},
        Case{"clustered",
             Layout::clustered,
             1200,
             true,
             {B::adaptive(8), B::adaptive(150), B::fixed(1.5), B::fixed(35),
              B::fixed(0.2)},
             2}),
    [](const auto &info) { return std::string(info.param.name); });

// Prediction points of every kind around data: random ones over and past
// the box of the observations, each observation's own location, midpoints
// of pairs of observations, points on the box's edges and corners, and far
// points in every direction (up to a thousand boxes away), where the grid
// clamps the point into its border cells and its nearest observations may
// lie in cells far from those.
gwr::Points prediction_points(const gwr::Data &data, unsigned seed) {
  const auto [u0, u1] = std::minmax_element(data.u.begin(), data.u.end());
  const auto [v0, v1] = std::minmax_element(data.v.begin(), data.v.end());
  const double lo_u = *u0, hi_u = *u1, lo_v = *v0, hi_v = *v1;
  const double side = std::max(hi_u - lo_u, hi_v - lo_v);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> u, v;
  for (int i = 0; i < 40; ++i) {
    u.push_back(lo_u - 0.2 * side + 1.4 * side * unit(rng));
    v.push_back(lo_v - 0.2 * side + 1.4 * side * unit(rng));
  }
  for (std::ptrdiff_t i = 0; i < data.n; i += 13) {
    u.push_back(data.u[i]);
    v.push_back(data.v[i]);
    const std::ptrdiff_t j = (i * 7 + 5) % data.n;
    u.push_back(0.5 * (data.u[i] + data.u[j]));
    v.push_back(0.5 * (data.v[i] + data.v[j]));
  }
  for (const double a : {lo_u, 0.5 * (lo_u + hi_u), hi_u})
    for (const double b : {lo_v, 0.5 * (lo_v + hi_v), hi_v}) {
      u.push_back(a);
      v.push_back(b);
    }
  for (const double far : {1.5, 3.0, 40.0, 1000.0})
    for (const auto &[du, dv] :
         {std::pair{1.0, 0.0}, std::pair{-1.0, 0.0}, std::pair{0.0, 1.0},
          std::pair{0.0, -1.0}, std::pair{1.0, 1.0}, std::pair{-1.0, 0.3}}) {
      u.push_back(0.5 * (lo_u + hi_u) + du * far * side);
      v.push_back(0.5 * (lo_v + hi_v) + dv * far * side);
    }
  gwr::Points p;
  p.n = static_cast<std::ptrdiff_t>(u.size());
  p.u = u;
  p.v = v;
  p.x.resize(p.n * data.m);
  for (std::ptrdiff_t i = 0; i < p.n; ++i) {
    p.x[i] = 1;
    for (std::ptrdiff_t k = 1; k < data.m; ++k) p.x[k * p.n + i] = g(rng);
  }
  return p;
}

// The points whose fits hold at bandwidth bw, by the full calls one point
// at a time (a singular fit stops the whole prediction).
gwr::Points fitting(const gwr::Data &data, const gwr::Local &local,
                    const gwr::Points &all) {
  std::vector<std::ptrdiff_t> keep;
  for (std::ptrdiff_t i = 0; i < all.n; ++i) {
    gwr::Points one;
    one.n = 1;
    one.u = {all.u[i]};
    one.v = {all.v[i]};
    for (std::ptrdiff_t k = 0; k < data.m; ++k)
      one.x.push_back(all.x[k * all.n + i]);
    try {
      gwr::predict(data, local, one, full(true, 1));
      keep.push_back(i);
    } catch (const gwr::Error &) {
    }
  }
  gwr::Points p;
  p.n = static_cast<std::ptrdiff_t>(keep.size());
  p.x.resize(p.n * data.m);
  for (std::ptrdiff_t r = 0; r < p.n; ++r) {
    p.u.push_back(all.u[keep[r]]);
    p.v.push_back(all.v[keep[r]]);
    for (std::ptrdiff_t k = 0; k < data.m; ++k)
      p.x[k * p.n + r] = all.x[k * all.n + keep[r]];
  }
  return p;
}

TEST_P(Gathered, PredictionIsTheFullCallsBitForBit) {
  const Case &c = GetParam();
  const gwr::Data data = make(c.layout, c.n, 7, c.zero_weights);
  const gwr::Points at = prediction_points(data, 3);
  int fitted = 0;
  for (const gwr::Bandwidth &bw : c.bandwidths) {
    const std::string what = gwr::describe(bw);
    // Prediction reads only the bandwidth and sigma^2 of the calibration.
    gwr::Local local;
    local.bandwidth = bw;
    local.rss = 12.5;
    local.df = 7.25;
    EXPECT_TRUE(same_bits(gwr::bandwidths_at(data, bw, at, full(false, 3)),
                          gwr::bandwidths_at(data, bw, at, full(true, 3))))
        << what;
    // Where some fit is singular both paths name the same first point.
    std::string failure;
    try {
      gwr::predict(data, local, at, full(true, 2));
    } catch (const gwr::Error &e) {
      failure = e.what();
    }
    for (int t : {1, 3, 8}) {
      try {
        gwr::predict(data, local, at, full(false, t));
        EXPECT_EQ(failure, "") << what << ", " << t << " threads";
      } catch (const gwr::Error &e) {
        EXPECT_EQ(failure, e.what()) << what << ", " << t << " threads";
      }
    }
    const gwr::Points ok = failure.empty() ? at : fitting(data, local, at);
    ASSERT_GT(ok.n, 0) << what;
    fitted += ok.n;
    const gwr::Prediction f = gwr::predict(data, local, ok, full(true, 2));
    for (int t : {1, 3, 8}) {
      const gwr::Prediction g = gwr::predict(data, local, ok, full(false, t));
      const std::string where = what + ", " + std::to_string(t) + " threads";
      for (const auto field :
           {&gwr::Prediction::bw, &gwr::Prediction::b, &gwr::Prediction::se,
            &gwr::Prediction::yhat, &gwr::Prediction::se_mean,
            &gwr::Prediction::se_prediction})
        EXPECT_TRUE(same_bits(g.*field, f.*field)) << where;
    }
  }
  EXPECT_GT(fitted, 0);
}

TEST(Gathered, SearchesAreTheFullCallsBitForBit) {
  const gwr::Data data = make(Layout::clustered, 300, 5, true);
  for (const gwr::Kind kind : {gwr::Kind::adaptive, gwr::Kind::fixed}) {
    const gwr::Selection g =
        gwr::select(data, kind, gwr::Criterion::aicc, full(false), {}, 1e-3);
    const gwr::Selection f =
        gwr::select(data, kind, gwr::Criterion::aicc, full(true), {}, 1e-3);
    ASSERT_EQ(g.trials.size(), f.trials.size());
    for (std::size_t i = 0; i < g.trials.size(); ++i) {
      EXPECT_EQ(g.trials[i].bandwidth.neighbours,
                f.trials[i].bandwidth.neighbours);
      EXPECT_TRUE(same(g.trials[i].bandwidth.distance,
                       f.trials[i].bandwidth.distance));
      EXPECT_TRUE(same(g.trials[i].score, f.trials[i].score));
    }
    EXPECT_TRUE(same(g.lower.distance, f.lower.distance));
    EXPECT_EQ(g.lower.neighbours, f.lower.neighbours);
    EXPECT_EQ(g.method, f.method);
  }
}

TEST(Gathered, TheDemoIsTheFullCallsBitForBit) {
  const gwr::Data data = gwr::simulate().data;
  for (const gwr::Bandwidth bw : {B::adaptive(38), B::fixed(3.5)})
    expect_same(data, gwr::calibrate(data, bw, full(false)),
                gwr::calibrate(data, bw, full(true)), gwr::describe(bw));
}

// A NaN or an infinity anywhere: a far observation can change a fit, so
// every fit runs over all observations and gives the full calls' result.
TEST(Gathered, ANonFiniteValueTakesTheFullCalls) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Poison {
    const char *where;
    std::vector<double> gwr::Data::*field;
    std::ptrdiff_t at;
    double value;
  };
  for (const Poison &p : {Poison{"x", &gwr::Data::x, 2 * 400 + 17, nan},
                          Poison{"y", &gwr::Data::y, 399, inf},
                          Poison{"wt2", &gwr::Data::wt2, 0, nan}}) {
    gwr::Data data = dense::sample(400, 3, true);
    (data.*p.field)[p.at] = p.value;
    EXPECT_FALSE(gwr::Index(data).finite()) << p.where;
    for (const gwr::Bandwidth bw : {B::adaptive(50), B::fixed(2.0)}) {
      std::vector<double> g, f;
      try {
        g = gwr::calibrate(data, bw, full(false)).yhat;
      } catch (const gwr::Error &) {
        g = {-1};
      }
      try {
        f = gwr::calibrate(data, bw, full(true)).yhat;
      } catch (const gwr::Error &) {
        f = {-1};
      }
      EXPECT_TRUE(same_bits(g, f)) << p.where;
      EXPECT_TRUE(
          same(gwr::score(data, bw, gwr::Criterion::aicc, full(false)),
               gwr::score(data, bw, gwr::Criterion::aicc, full(true))))
          << p.where;
    }
  }
}

// Many ties in distance: the K-th smallest over the gathered candidates is
// the one adapt_ selects over all observations.
TEST(Gathered, AdaptiveBandwidthsAreAdaptsOwn) {
  const gwr::Data data = make(Layout::lattice, 3 * 17 * 12, 1, false);
  const gwr::Index index(data);
  const int n1 = static_cast<int>(data.n);
  std::vector<double> d(data.n), want(data.n);
  for (const std::ptrdiff_t k : {1, 2, 3, 4, 13, 27, 28, 100, 611, 612}) {
    const double q =
        static_cast<double>(k - 1) / static_cast<double>(data.n - 1);
    adapt_(data.u.data(), data.v.data(), data.u.data(), data.v.data(),
           want.data(), d.data(), &q, &n1, &n1);
    EXPECT_TRUE(same_bits(gwr::block_bandwidths(data, index, B::adaptive(k),
                                                0, data.n, full(false)),
                          want))
        << k;
    // And any block of fit points has the same bandwidths.
    const std::vector<double> part = gwr::block_bandwidths(
        data, index, B::adaptive(k), 100, 333, full(false));
    EXPECT_TRUE(same_bits(
        part, std::vector<double>(want.begin() + 100, want.begin() + 333)))
        << k;
  }
  // The diameter is the root of the largest squared distance adapt_ forms.
  const double one = 1.0;
  adapt_(data.u.data(), data.v.data(), data.u.data(), data.v.data(),
         want.data(), d.data(), &one, &n1, &n1);
  double far = 0;
  for (double r : want) far = std::max(far, r);
  EXPECT_TRUE(same(gwr::diameter(data), far));
}

// The building blocks on uneven blocks, put together again, are the whole
// calibration; the thread count within a block changes nothing.
TEST(Gathered, BlocksJoinedAreTheWholeCalibration) {
  const gwr::Data data = make(Layout::uniform, 700, 9, true);
  const gwr::Index index(data);
  const B bw = B::adaptive(45);
  const gwr::Local whole = gwr::calibrate(data, bw, full(false, 1));
  const std::vector<std::ptrdiff_t> cuts = {0, 1, 250, 251, 600, 700};
  for (const int threads : {1, 2, 7}) {
    const gwr::Settings s = full(false, threads);
    std::vector<gwr::Terms> parts;
    std::vector<std::vector<double>> bws;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      bws.push_back(
          gwr::block_bandwidths(data, index, bw, cuts[c], cuts[c + 1], s));
      parts.push_back(gwr::fit_block(data, index, bws.back(), cuts[c],
                                     cuts[c + 1], true, s));
    }
    gwr::Terms all = gwr::join_terms(parts);
    EXPECT_TRUE(
        same(gwr::score_of(data, gwr::Criterion::aicc, all), whole.aicc));
    std::vector<double> residual(data.n), r2;
    for (std::ptrdiff_t i = 0; i < data.n; ++i)
      residual[i] = data.y[i] - all.yhat[i];
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::vector<double> p = gwr::local_r2_block(
          data, index, bws[c], residual, cuts[c], cuts[c + 1], s);
      r2.insert(r2.end(), p.begin(), p.end());
    }
    expect_same(data, gwr::assemble(data, bw, std::move(all), std::move(r2)),
                whole, "threads " + std::to_string(threads));
  }
}

// The passes at a list of fit points (a strip of them, listed in a shuffled
// order) over a part of the observations (those within the largest
// bandwidth of the strip, in increasing order) give every fit point the
// bits of the whole calibration: bandwidths, terms and local R^2.
TEST(Gathered, ListsOverAPartAreTheWholeCalibration) {
  for (const Layout layout :
       {Layout::lattice, Layout::clustered, Layout::uniform})
    for (const B bw : {B::adaptive(30), B::fixed(4.5)}) {
      // The lone points of the clusters leave any short fixed bandwidth
      // singular.
      if (layout == Layout::clustered && bw.kind == gwr::Kind::fixed)
        continue;
      const std::string what =
          "layout " + std::to_string(static_cast<int>(layout)) +
          (bw.kind == gwr::Kind::fixed ? ", fixed" : ", adaptive");
      const gwr::Data data = make(layout, 600, 4, true);
      const std::ptrdiff_t n = data.n, m = data.m;
      const gwr::Settings s = full(false, 3);
      const gwr::Index index(data);
      const std::vector<double> w =
          gwr::block_bandwidths(data, index, bw, 0, n, s);
      const gwr::Terms t = gwr::fit_block(data, index, w, 0, n, true, s);
      ASSERT_LT(t.failed, 0) << what;
      std::vector<double> residual(n);
      for (std::ptrdiff_t i = 0; i < n; ++i)
        residual[i] = data.y[i] - t.yhat[i];
      const std::vector<double> r2 =
          gwr::local_r2_block(data, index, w, residual, 0, n, s);
      // The strip left of the median u, and the part around it.
      std::vector<double> us = data.u;
      std::nth_element(us.begin(), us.begin() + n / 2, us.end());
      const double cut = us[n / 2];
      double reach = 0;
      for (std::ptrdiff_t i = 0; i < n; ++i)
        if (data.u[i] <= cut) reach = std::max(reach, w[i]);
      std::vector<std::ptrdiff_t> ids, list;
      for (std::ptrdiff_t i = 0; i < n; ++i)
        if (data.u[i] <= cut + 1.001 * reach) {
          if (data.u[i] <= cut)
            list.push_back(static_cast<std::ptrdiff_t>(ids.size()));
          ids.push_back(i);
        }
      const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(ids.size());
      ASSERT_LT(len, n) << what;  // a part, not all
      gwr::Data part;
      part.n = len;
      part.m = m;
      part.names = data.names;
      part.x.resize(len * m);
      std::vector<double> e(len);
      for (std::ptrdiff_t a = 0; a < len; ++a) {
        const std::ptrdiff_t i = ids[a];
        for (std::ptrdiff_t k = 0; k < m; ++k)
          part.x[k * len + a] = data.x[k * n + i];
        part.y.push_back(data.y[i]);
        part.u.push_back(data.u[i]);
        part.v.push_back(data.v[i]);
        part.wt2.push_back(data.wt2[i]);
        e[a] = residual[i];
      }
      std::shuffle(list.begin(), list.end(), std::mt19937_64(11));
      const gwr::Index pindex(part);
      const std::vector<double> pw =
          gwr::block_bandwidths(part, pindex, bw, list, s);
      const gwr::Terms pt = gwr::fit_block(part, pindex, pw, list, true, s);
      const std::vector<double> pr2 =
          gwr::local_r2_block(part, pindex, pw, e, list, s);
      EXPECT_TRUE(gwr::fits_ok_block(part, pindex, pw, list, s)) << what;
      ASSERT_LT(pt.failed, 0) << what;
      const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(list.size());
      ASSERT_EQ(pt.end - pt.begin, q) << what;
      std::vector<double> want[8], got[8];
      for (std::ptrdiff_t r = 0; r < q; ++r) {
        const std::ptrdiff_t i = ids[list[r]];
        const double a[] = {w[i], t.yhat[i], t.sii[i], t.sts[i], r2[i]};
        const double b[] = {pw[r], pt.yhat[r], pt.sii[r], pt.sts[r], pr2[r]};
        for (int f = 0; f < 5; ++f) {
          want[f].push_back(a[f]);
          got[f].push_back(b[f]);
        }
        for (std::ptrdiff_t k = 0; k < m; ++k) {
          want[5].push_back(t.b[k * n + i]);
          got[5].push_back(pt.b[k * q + r]);
          want[6].push_back(t.seb[k * n + i]);
          got[6].push_back(pt.seb[k * q + r]);
        }
      }
      for (int f = 0; f < 7; ++f)
        EXPECT_TRUE(same_bits(got[f], want[f])) << what << ", field " << f;
    }
  // A point outside the data is refused.
  const gwr::Data data = make(Layout::uniform, 50, 4, false);
  const gwr::Index index(data);
  EXPECT_THROW(gwr::block_bandwidths(data, index, B::adaptive(10),
                                     std::vector<std::ptrdiff_t>{3, 50}),
               gwr::Error);
}

}  // namespace
