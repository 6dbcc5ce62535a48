// Prediction at new points and the local collinearity diagnostics against
// the dense long-double model of tests/models/dense.h.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"

namespace {

namespace gwr = zelvan::gwr;
using support::near;
using support::threads;
using Case = support::DenseCase;

// Equality of bit patterns is stricter than ==, which treats 0.0 and -0.0 as equal, and it lets
// identical NaNs match.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Points inside and around the sample's square, with covariates drawn as
// the sample's are.
gwr::Points points(std::ptrdiff_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coord(-1, 11);
  std::normal_distribution<double> g(0, 1);
  gwr::Points p;
  p.n = n;
  // The covariates are stored column by column, as in the data: n ones for the intercept, then n
  // values of x1, then n of x2.
  p.x.resize(n * 3);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    p.u.push_back(coord(rng));
    p.v.push_back(coord(rng));
    p.x[i] = 1;
    p.x[n + i] = g(rng);
    p.x[2 * n + i] = g(rng);
  }
  return p;
}

class DenseAt : public ::testing::TestWithParam<Case> {};

TEST_P(DenseAt, PredictionMatchesTheDenseModel) {
  const Case &c = GetParam();
  const gwr::Data d = dense::sample(45, 11, c.weighted);
  const gwr::Points at = points(23, 4);
  const gwr::Local local = gwr::calibrate(d, c.bw);
  const gwr::Prediction got = gwr::predict(d, local, at, threads(3));
  const dense::Prediction want = dense::predict(d, c.bw, at.u, at.v, at.x);
  for (std::ptrdiff_t p = 0; p < at.n; ++p) {
    const std::string where = " at point " + std::to_string(p);
    // The bandwidth is held to 1e-14 and the figures that come out of the local fits to 1e-10.
    near(want.bw[p], got.bw[p], 1e-14, "bandwidth" + where);
    near(want.yhat[p], got.yhat[p], 1e-10, "prediction" + where);
    near(want.se_mean[p], got.se_mean[p], 1e-10, "se of the mean" + where);
    near(want.se_pred[p], got.se_prediction[p], 1e-10,
         "se of the prediction" + where);
    // The dense model is indexed by point and then column, the library's arrays by column with a
    // stride of at.n. The stride is the 23 new points, not the 45 observations.
    for (std::ptrdiff_t k = 0; k < d.m; ++k) {
      near(want.b[p][k], got.b[k * at.n + p], 1e-10, "b" + where);
      near(want.se[p][k], got.se[k * at.n + p], 1e-10, "se" + where);
    }
  }
}

// Predicting at the sample's own points must repeat the calibration's coefficients and standard
// errors exactly. The calibration uses two threads and the prediction one and four, so a result
// that depends on the thread count fails too. The fitted values are held only to a tolerance of
// 1e-12, scaled by their size.
TEST_P(DenseAt, AtTheObservationsPredictionIsTheCalibrationToTheBit) {
  const Case &c = GetParam();
  const gwr::Data d = dense::sample(45, 11, c.weighted);
  const gwr::Local local = gwr::calibrate(d, c.bw, threads(2));
  gwr::Points at;
  at.n = d.n;
  at.u = d.u;
  at.v = d.v;
  at.x = d.x;
  for (int t : {1, 4}) {
    const gwr::Prediction got = gwr::predict(d, local, at, threads(t));
    for (std::ptrdiff_t i = 0; i < d.n; ++i) {
      ASSERT_EQ(bits(got.bw[i]), bits(local.bw[i])) << i;
      for (std::ptrdiff_t k = 0; k < d.m; ++k) {
        // One index serves both results because at.n equals d.n here.
        const std::ptrdiff_t e = k * d.n + i;
        ASSERT_EQ(bits(got.b[e]), bits(local.b[e])) << i << " " << k;
        ASSERT_EQ(bits(got.se[e]), bits(local.se[e])) << i << " " << k;
      }
      // s0 is row i of S, so s0 s0' is that row's sum of squares.
      EXPECT_NEAR(got.yhat[i], local.yhat[i],
                  1e-12 * (1 + std::fabs(local.yhat[i])));
    }
  }
}

TEST_P(DenseAt, CollinearityMatchesTheDenseModel) {
  const Case &c = GetParam();
  // The factor applied below to x2's own variation is 0.002 at u = 0 and 0.252 at u = 10. Where it
  // is small, x2 is almost a copy of x1 and the condition number is large.
  gwr::Data d = dense::sample(45, 11, c.weighted);
  // x2 leans on x1 more in the east, so the condition number varies.
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    d.x[2 * d.n + i] =
        d.x[2 * d.n + i] * (0.002 + d.u[i] / 40) + d.x[d.n + i];
  const gwr::Local local = gwr::calibrate(d, c.bw);
  // The library takes the bandwidth of each observation as calibrated, while the dense model works
  // them out again from the bandwidth setting.
  const gwr::Collinearity got = gwr::collinearity(d, local.bw, threads(3));
  const dense::Collinear want = dense::collinearity(d, c.bw);
  // Column 0, the intercept, is left out of the correlation and the VIFs. The
  // variance-decomposition figures below still cover all three columns.
  ASSERT_EQ(got.covariates, (std::vector<std::ptrdiff_t>{1, 2}));
  std::ptrdiff_t above = 0;
  double lo = INFINITY, hi = 0;
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    const std::string at = " at observation " + std::to_string(i);
    near(want.corr12[i], got.corr[i], 1e-10, "correlation" + at);
    near(want.vif1[i], got.vif[i], 1e-10, "VIF x1" + at);
    near(want.vif2[i], got.vif[d.n + i], 1e-10, "VIF x2" + at);
    near(want.condition[i], got.condition[i], 1e-10, "condition number" + at);
    for (std::ptrdiff_t k = 0; k < 3; ++k)
      near(want.vdp[i][k], got.vdp[k * d.n + i], 1e-10, "VDP" + at);
    // The comparison adds 1 or 0. Counting on the dense side keeps the expected share independent
    // of the library, and as both are a whole count divided by n they can be compared exactly.
    above += want.condition[i] > 30;
    lo = std::min(lo, got.condition[i]);
    hi = std::max(hi, got.condition[i]);
  }
  EXPECT_EQ(got.share_above_30, static_cast<double>(above) / d.n);
  // The fixture reaches both sides of 30, so the share is a real count.
  EXPECT_LT(lo, 30);
  EXPECT_GT(hi, 30);
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, DenseAt,
                         ::testing::ValuesIn(support::dense_cases()),
                         support::case_name);

TEST(Predict, FailuresNameThePoint) {
  const gwr::Data d = dense::sample(40, 3, false);
  const gwr::Local local = gwr::calibrate(d, gwr::Bandwidth::fixed(4));
  gwr::Points at = points(5, 1);
  at.u[3] = 100;  // no observation within 4 of it
  try {
    gwr::predict(d, local, at);
    FAIL() << "no error";
  } catch (const gwr::Error &e) {
    // Index 3 is reported as point 4, because messages count points from 1. The text is compared
    // whole, so a change of wording has to be made here too.
    EXPECT_EQ(std::string(e.what()),
              "the local fit at prediction point 4 is singular with fixed "
              "bandwidth 4: too few observations lie within its bandwidth");
  }
  at.u[3] = NAN;
  EXPECT_THROW(gwr::predict(d, local, at), gwr::Error);
  at = points(5, 1);
  // Five points with three columns need 15 covariate values; 14 must be refused instead of read
  // past the end.
  at.x.pop_back();
  EXPECT_THROW(gwr::predict(d, local, at), gwr::Error);
  // Adaptively a far point still has K observations: its bandwidth reaches
  // them.
  at = points(5, 1);
  at.u[0] = 100;
  const gwr::Local ad = gwr::calibrate(d, gwr::Bandwidth::adaptive(12));
  const gwr::Prediction p = gwr::predict(d, ad, at);
  // The bandwidth has to stretch from u = 100 back to the twelfth nearest observation, far more
  // than the fixed 4 that failed above.
  EXPECT_GT(p.bw[0], 85);
  EXPECT_TRUE(std::isfinite(p.se_prediction[0]));
}

TEST(Collinearity, ExactCollinearityGivesInfiniteFigures) {
  gwr::Data d = dense::sample(30, 2, false);
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    d.x[2 * d.n + i] = 2 * d.x[d.n + i];
  // A bandwidth of 1e100 dwarfs every distance in the sample, so distance plays practically no
  // part and each local fit sees the same exact dependence x2 = 2 * x1.
  const gwr::Collinearity c =
      gwr::collinearity(d, std::vector<double>(d.n, 1e100));
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    // Rounding may leave a huge finite number in place of infinity, so the checks are lower
    // bounds, which infinity passes as well. With two covariates the VIF is 1 / (1 - r * r), which
    // grows without limit as r nears 1.
    EXPECT_GT(c.condition[i], 1e7) << i;
    EXPECT_NEAR(c.corr[i], 1.0, 1e-12) << i;
    EXPECT_GT(c.vif[i], 1e12) << i;
  }
  EXPECT_EQ(c.share_above_30, 1.0);
}

}  // namespace
