// Multiscale GWR: the backfitting and its hat matrices against the dense
// model of tests/models/dense_multiscale.h, recovery of surfaces of three
// scales, thread independence and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models/dense.h"
#include "models/dense_multiscale.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr_multiscale.h"

namespace {

namespace gwr = zelvan::gwr;

gwr::Settings threads(int t) {
  gwr::Settings s;
  s.threads = t;
  return s;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct DenseCase {
  const char *name;
  gwr::Bandwidth start;
  std::vector<gwr::Bandwidth> bws;
  bool weighted;
};

class MultiscaleDense : public ::testing::TestWithParam<DenseCase> {};

TEST_P(MultiscaleDense, HatMatricesAndStandardErrorsMatchTheDenseModel) {
  const DenseCase &c = GetParam();
  const gwr::Data d = dense::sample(40, 17, c.weighted);
  gwr::MultiscaleOptions o;
  o.kind = c.start.kind;
  o.standardise = false;
  o.start = c.start;
  o.bandwidths = c.bws;
  o.inference = 1;
  const gwr::Multiscale got = gwr::multiscale(d, o, threads(3));
  ASSERT_GE(got.iterations, 2);
  const dense::Multiscale want =
      dense::multiscale(d, c.start, c.bws, got.iterations);
  const double tol = 1e-8;
  EXPECT_NEAR(got.tr_s, static_cast<double>(want.tr_s), tol);
  EXPECT_NEAR(got.rss, static_cast<double>(want.rss), tol);
  double enp = 0;
  for (std::ptrdiff_t k = 0; k < d.m; ++k) {
    EXPECT_NEAR(got.enp[k], static_cast<double>(want.enp[k]), tol) << k;
    enp += got.enp[k];
  }
  // The fitted terms the backfitting found are those its hat matrices give.
  EXPECT_NEAR(enp, static_cast<double>(want.tr_s), tol);
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    for (std::ptrdiff_t i = 0; i < d.n; ++i) {
      const std::ptrdiff_t e = k * d.n + i;
      EXPECT_NEAR(got.b[e], static_cast<double>(want.b[i][k]), tol)
          << "b, column " << k << ", observation " << i;
      EXPECT_NEAR(got.se[e], static_cast<double>(want.se[i][k]), tol)
          << "se, column " << k << ", observation " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiscaleDense,
    ::testing::Values(
        DenseCase{"adaptive", gwr::Bandwidth::adaptive(25),
                  {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::adaptive(14),
                   gwr::Bandwidth::adaptive(30)},
                  false},
        DenseCase{"weighted", gwr::Bandwidth::adaptive(30),
                  {gwr::Bandwidth::adaptive(20), gwr::Bandwidth::adaptive(35),
                   gwr::Bandwidth::adaptive(12)},
                  true},
        DenseCase{"fixed", gwr::Bandwidth::fixed(9),
                  {gwr::Bandwidth::fixed(20), gwr::Bandwidth::fixed(6),
                   gwr::Bandwidth::fixed(8)},
                  false}),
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
  // The noise sd is 0.5 and a local fit averages a few dozen observations
  // at the smallest scale, so each surface should come within a fraction
  // of the noise; the global GWR at one bandwidth is the yardstick.
  const gwr::Local one =
      gwr::calibrate(d, gwr::select(d, gwr::Kind::adaptive,
                                    gwr::Criterion::aicc).best);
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
