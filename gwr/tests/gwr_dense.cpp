// Every diagnostic of the calibration against the dense model of
// tests/models/dense.h, which builds S explicitly in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"

namespace {

namespace gwr = zelvan::gwr;
using support::near;
using support::threads;
using Case = support::DenseCase;

// The tests use n and tol without declaring them; both come with the base class, as does the
// parameter, a bandwidth and whether the sample is weighted.
class Dense : public support::DenseSample {};

TEST_P(Dense, DiagnosticsMatchTheExplicitHatMatrix) {
  const Case &c = GetParam();
  const gwr::Data d = dense::sample(n, 11, c.weighted);
  // calibrate throws on a singular local fit, so a case that cannot be fitted stops here with a
  // plain failure.
  ASSERT_TRUE(gwr::all_fits_ok(d, c.bw));
  const dense::Model want = dense::gwr(d, c.bw);
  const gwr::Local got = gwr::calibrate(d, c.bw, threads(3));

  near(want.tr_s, got.tr_s, tol, "tr(S)");
  near(want.tr_sts, got.tr_sts, tol, "tr(S'S)");
  near(want.rss, got.rss, tol, "RSS");
  near(want.df, got.df, tol, "df");
  near(want.sigma, got.sigma, tol, "sigma");
  near(want.neg2_loglik, got.neg2_loglik, tol, "-2 log L");
  near(want.aic, got.aic, tol, "AIC");
  near(want.aicc, got.aicc, tol, "AICc");
  near(want.bic, got.bic, tol, "BIC");
  near(want.r2, got.r2, tol, "R2");
  near(want.adj_r2, got.adj_r2, tol, "adjusted R2");
  near(want.cv, got.cv, tol, "CV");
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::string at = " at observation " + std::to_string(i);
    // Bandwidths have a tighter tolerance of their own: the kernel weights, and so all the other
    // figures, rest on them.
    near(want.bw[i], got.bw[i], 1e-14, "bandwidth" + at);
    near(want.yhat[i], got.yhat[i], tol, "yhat" + at);
    near(want.resid[i], got.residual[i], tol, "residual" + at);
    // The reference holds the whole n by n matrix S, the library result just its diagonal, as
    // influence.
    near(want.S[i][i], got.influence[i], tol, "S_ii" + at);
    near(want.stdres[i], got.std_residual[i], tol, "std residual" + at);
    near(want.cooks[i], got.cooks[i], tol, "Cook's D" + at);
    near(want.local_r2[i], got.local_r2[i], tol, "local R2" + at);
    for (std::ptrdiff_t k = 0; k < d.m; ++k) {
      // The library stores coefficients column by column and the reference by observation, so
      // b[4][2] there is b[2 * n + 4] here.
      const std::ptrdiff_t e = k * n + i;
      const std::string col = " of column " + std::to_string(k) + at;
      near(want.b[i][k], got.b[e], tol, "b" + col);
      near(want.se[i][k], got.se[e], tol, "se" + col);
      near(want.t[i][k], got.t[e], tol, "t" + col);
    }
  }
  // The score that the search minimises is the reported one, to the bit.
  EXPECT_EQ(gwr::score(d, c.bw, gwr::Criterion::aicc), got.aicc);
  // score runs with default settings and got came from 3 threads, so the equality also requires
  // that the thread count leaves the bits alone.
  EXPECT_EQ(gwr::score(d, c.bw, gwr::Criterion::cv), got.cv);
}

TEST_P(Dense, TraceAndHatValuesAgreeWithTheModuleHatRoutines) {
  // trhat_ and hatmat_ reach tr(S) and S_ii by unit responses, another
  // road than the rows of xtxinvx.
  const Case &c = GetParam();
  const gwr::Data d = dense::sample(n, 11, c.weighted);
  const gwr::Local got = gwr::calibrate(d, c.bw);
  // The routines take their arguments by address, sizes included, so these need int variables of
  // their own.
  const int n1 = n, m = 3;
  // Room for the routines to work in: 9 is 3 by 3 for the cross products and 3 is one value per
  // column. The sample's response is not passed, since S does not depend on it.
  std::vector<double> y(n), wt(n), xtx(9), xty(3), rx(9), xtxinv(9), btmp(3),
      h(n * n);
  std::vector<int> lw(3), mw(3);
  double trace = 0;
  int ok = 0;
  // got.bw holds the bandwidth calibrate settled on for each observation. Passing it on makes both
  // roads use the same kernels, even where the case asks for a number of neighbours and not a
  // distance.
  trhat_(d.x.data(), y.data(), d.u.data(), d.v.data(), &trace, got.bw.data(),
         wt.data(), d.wt2.data(), xtx.data(), xty.data(), rx.data(),
         xtxinv.data(), btmp.data(), &n1, &m, lw.data(), mw.data(), &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_NEAR(trace, got.tr_s, 1e-12 * got.tr_s);
  hatmat_(d.x.data(), y.data(), d.u.data(), d.v.data(), h.data(),
          got.bw.data(), wt.data(), d.wt2.data(), xtx.data(), xty.data(),
          rx.data(), xtxinv.data(), btmp.data(), &n1, &m, lw.data(),
          mw.data(), &ok);
  ASSERT_EQ(ok, 1);
  // The diagonal sits at i * n + i whether h is stored by rows or by columns, so the check does
  // not depend on the layout.
  for (std::ptrdiff_t i = 0; i < n; ++i)
    EXPECT_NEAR(h[i * n + i], got.influence[i], 1e-13) << i;
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, Dense,
                         ::testing::ValuesIn(support::dense_cases()),
                         support::case_name);

TEST(Global, MatchesDenseWeightedLeastSquares) {
  for (bool weighted : {false, true}) {
    const gwr::Data d = dense::sample(60, 5, weighted);
    const dense::Ols want = dense::ols(d);
    const gwr::Global got = gwr::fit_global(d);
    for (std::ptrdiff_t k = 0; k < d.m; ++k) {
      near(want.b[k], got.b[k], 1e-12, "b");
      near(want.se[k], got.se[k], 1e-12, "se");
      // t is the quotient of b and se and carries the rounding of both, hence the wider tolerance.
      near(want.t[k], got.t[k], 1e-11, "t");
    }
    near(want.rss, got.rss, 1e-12, "RSS");
    near(want.sigma, got.sigma, 1e-12, "sigma");
    near(want.r2, got.r2, 1e-12, "R2");
    near(want.adj_r2, got.adj_r2, 1e-12, "adjusted R2");
    near(want.aicc, got.aicc, 1e-12, "AICc");
  }
}

TEST(Global, AnInfiniteBandwidthGivesTheGlobalModel) {
  // Every kernel weight is the prior weight, so every local model is the
  // global one and tr(S) = tr(S'S) = m (unit weights: S is a projection).
  const gwr::Data d = dense::sample(50, 8, false);
  // 1e150 acts as infinity while its square, 1e300, still fits in a double, whose limit is near
  // 1.8e308. Squared distances vanish beside it.
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::fixed(1e150));
  const gwr::Global g = gwr::fit_global(d);
  EXPECT_NEAR(l.tr_s, 3.0, 1e-12);
  EXPECT_NEAR(l.tr_sts, 3.0, 1e-12);
  EXPECT_NEAR(l.rss, g.rss, 1e-12 * g.rss);
  EXPECT_NEAR(l.aicc, g.aicc, 1e-9);
  // Each column has n local estimates and one global one, and all n must agree with it.
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    for (std::ptrdiff_t i = 0; i < d.n; ++i)
      EXPECT_NEAR(l.b[k * d.n + i], g.b[k], 1e-12);
}

TEST(Calibrate, ASingularLocalFitIsReportedWithItsObservation) {
  gwr::Data d = dense::sample(30, 3, false);
  // Observation 8 (1-based) far from the rest: a small bandwidth leaves it
  // alone in its kernel.
  d.u[7] = 100;
  // Index 7 is observation 8 in the message, which counts from 1. A single observation cannot
  // determine 3 coefficients, so its fit is singular.
  d.v[7] = 100;
  try {
    // The fits are shared among 4 threads, yet the error has to reach the caller as an ordinary
    // gwr::Error.
    gwr::calibrate(d, gwr::Bandwidth::fixed(20), threads(4));
    FAIL() << "no error";
  } catch (const gwr::Error &e) {
    EXPECT_EQ(std::string(e.what()),
              "the local fit at observation 8 is singular with fixed "
              "bandwidth 20; a larger bandwidth is needed");
  }
  // score does not throw for the same bandwidth but returns infinity, so a search for the smallest
  // score passes over it and goes on.
  EXPECT_EQ(gwr::score(d, gwr::Bandwidth::fixed(20), gwr::Criterion::aicc),
            INFINITY);
}

}  // namespace
