// The embedded simulation and how well the calibration recovers it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;

TEST(Demo, TheSimulationIsTheClassicDesign) {
  const gwr::Simulation s = gwr::simulate();
  const gwr::Data &d = s.data;
  ASSERT_EQ(d.n, 625);
  ASSERT_EQ(d.m, 3);
  const std::ptrdiff_t n = d.n;
  // Observation 25 v + u sits at (u, v).
  auto at = [&](int u, int v) { return 25 * v + u; };
  EXPECT_EQ(d.u[at(7, 3)], 7);
  EXPECT_EQ(d.v[at(7, 3)], 3);
  // Hand values of the surfaces: b1 runs from 1 to 5 along the diagonal,
  // b2 is 1 where u or v is 0 or 24 and peaks at 5 at (12, 12).
  EXPECT_EQ(s.beta[n + at(0, 0)], 1);
  EXPECT_EQ(s.beta[n + at(24, 24)], 5);
  EXPECT_EQ(s.beta[n + at(6, 12)], 2.5);
  EXPECT_EQ(s.beta[2 * n + at(12, 12)], 5);
  EXPECT_EQ(s.beta[2 * n + at(0, 17)], 1);
  EXPECT_EQ(s.beta[2 * n + at(24, 12)], 1);  // 6 - 24/2 = -6: factor 0
  EXPECT_EQ(s.beta[2 * n + at(6, 6)], 1 + 27.0 * 27.0 / 324);  // 36 - 3^2
  for (std::ptrdiff_t i = 0; i < n; ++i) EXPECT_EQ(s.beta[i], 3);
  // x1, x2 and the error: means within four standard errors of 0, standard
  // deviations within 10% of 1, 1 and 0.5.
  double m[3] = {0, 0, 0}, q[3] = {0, 0, 0};
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double e = d.y[i] - s.beta[i] - s.beta[n + i] * d.x[n + i] -
                     s.beta[2 * n + i] * d.x[2 * n + i];
    const double v[3] = {d.x[n + i], d.x[2 * n + i], e};
    for (int k = 0; k < 3; ++k) {
      m[k] += v[k] / n;
      q[k] += v[k] * v[k] / n;
    }
  }
  const double sd[3] = {1, 1, 0.5};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(m[k], 0, 4 * sd[k] / 25) << k;
    EXPECT_NEAR(std::sqrt(q[k] - m[k] * m[k]), sd[k], 0.1 * sd[k]) << k;
  }
}

TEST(Demo, RecoversTheCoefficientSurfaces) {
  const gwr::Simulation s = gwr::simulate();
  const gwr::Selection sel =
      gwr::select(s.data, gwr::Kind::adaptive, gwr::Criterion::aicc);
  const gwr::Local l = gwr::calibrate(s.data, sel.best);
  const double rmse1 = gwr::rmse(l.b, s.beta, s.data.n, 1);
  const double rmse2 = gwr::rmse(l.b, s.beta, s.data.n, 2);
  // A constant coefficient misses a surface by its standard deviation:
  // sd(b1) = sqrt(2 * 52) / 12 = 0.85 (u, v uniform on 0 .. 24, variance
  // 52 each), sd(b2) about 1.2.
  // b1 is linear, and a symmetric kernel reproduces a linear surface
  // without bias away from the edges, so its error is mostly noise: with
  // some 45 neighbours of mean bi-square weight about 0.35, a local slope
  // rests on the equivalent of 16 points with sd(x) = 1 and sigma = 0.5,
  // a standard error near 0.5 / 4 = 0.125. Twice that bounds b1.
  EXPECT_LT(rmse1, 0.25);
  // b2 is curved (its peak is 4 above its edges over 12 units), so a
  // smoother of this width also flattens it; the bound asks that the
  // surface's spread be cut to well under half.
  EXPECT_LT(rmse2, 0.45);
  // And the local model must be far closer to the truth than the global.
  EXPECT_GT(sel.best.neighbours, 20);
  EXPECT_LT(sel.best.neighbours, 120);
  EXPECT_LT(l.aicc, gwr::fit_global(s.data).aicc);
}

}  // namespace
