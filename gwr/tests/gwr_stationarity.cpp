// The global model against GWR: the ANOVA table and the F tests of Leung,
// Mei and Zhang against the dense model, whose matrices are explicit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/report.h"

namespace {

namespace gwr = zelvan::gwr;
using support::near;
using support::threads;
using Case = support::DenseCase;

class Stationarity : public support::DenseSample {};

TEST_P(Stationarity, FTestsAndAnovaMatchTheExplicitMatrices) {
  const Case &c = GetParam();
  const gwr::Data d = dense::sample(n, 11, c.weighted);
  const dense::Model model = dense::gwr(d, c.bw);
  const dense::Stationarity want = dense::stationarity(d, model);
  const gwr::Global global = gwr::fit_global(d);
  const gwr::Local local = gwr::calibrate(d, c.bw, threads(3));
  const gwr::StationarityTests got =
      gwr::stationarity_tests(d, global, local, threads(3));
  ASSERT_TRUE(got.computed) << got.reason;

  near(want.rss0, global.rss, tol, "RSS0");
  near(want.tr_r0, got.tr_r0, tol, "tr(R0)");
  near(want.delta1, got.delta1, tol, "delta1");
  near(want.delta2, got.delta2, tol, "delta2");
  near(want.nu1, got.nu1, tol, "nu1");
  near(want.nu2, got.nu2, tol, "nu2");
  near(want.f1, got.f1.f, tol, "F1");
  near(want.f1_df1, got.f1.df1, tol, "F1 df1");
  near(want.f1_df2, got.f1.df2, tol, "F1 df2");
  near(want.f2, got.f2.f, tol, "F2");
  near(want.f2_df1, got.f2.df1, tol, "F2 df1");
  near(want.f2_df2, got.f2.df2, tol, "F2 df2");
  // Upper tail of F(d1, d2) at f: I_x(d2 / 2, d1 / 2), x = d2 / (d2 + d1 f);
  // the lower tail is I_(1 - x)(d1 / 2, d2 / 2).
  // Both relative to p, which may be small.
  const auto tail = [](long double p, double got, const char *what) {
    const double w = static_cast<double>(p);
    EXPECT_GT(w, 0) << what;
    EXPECT_NEAR(got, w, 1e-8 * w) << what;
  };
  const long double x2 = want.f2_df2 / (want.f2_df2 + want.f2_df1 * want.f2);
  tail(boost::math::ibeta(want.f2_df2 / 2, want.f2_df1 / 2, x2), got.f2.p,
       "F2 p");
  const long double x1 =
      want.f1_df1 * want.f1 / (want.f1_df1 * want.f1 + want.f1_df2);
  tail(boost::math::ibeta(want.f1_df1 / 2, want.f1_df2 / 2, x1), got.f1.p,
       "F1 p");
  if (!c.weighted) near(n - d.m, got.f2.df2, tol, "F2 df2 = n - m");
  // Not the ANOVA's F over the GWR residuals again.
  const gwr::Anova table = gwr::anova(d, global, local);
  EXPECT_GT(std::fabs(got.f2.f - table.f), 1e-6 * table.f);
  ASSERT_EQ(got.f3.size(), 3u);
  for (std::ptrdiff_t k = 0; k < d.m; ++k) {
    const std::string col = " of column " + std::to_string(k);
    near(want.v2[k], got.v2[k], tol, "V^2" + col);
    near(want.gamma1[k], got.gamma1[k], tol, "gamma1" + col);
    near(want.gamma2[k], got.gamma2[k], tol, "gamma2" + col);
    near(want.f3[k], got.f3[k].f, tol, "F3" + col);
    near(want.f3_df1[k], got.f3[k].df1, tol, "F3 df1" + col);
    near(want.f1_df1, got.f3[k].df2, tol, "F3 df2" + col);
    EXPECT_EQ(got.f3[k].p,
              gwr::f_upper_p(got.f3[k].f, got.f3[k].df1, got.f3[k].df2));
  }
  EXPECT_EQ(got.f1.p, gwr::f_lower_p(got.f1.f, got.f1.df1, got.f1.df2));
  EXPECT_EQ(got.f2.p, gwr::f_upper_p(got.f2.f, got.f2.df1, got.f2.df2));

  const gwr::Anova a = gwr::anova(d, global, local);
  near(want.rss0, a.global_ss, tol, "global SS");
  near(want.global_df, a.global_df, tol, "global df");
  near(want.improvement_ss, a.improvement_ss, tol, "improvement SS");
  near(want.improvement_df, a.improvement_df, tol, "improvement df");
  near(want.improvement_ms, a.improvement_ms, tol, "improvement MS");
  near(want.rss1, a.gwr_ss, tol, "GWR SS");
  near(model.df, a.gwr_df, tol, "GWR df");
  near(want.gwr_ms, a.gwr_ms, tol, "GWR MS");
  near(want.anova_f, a.f, tol, "ANOVA F");
  EXPECT_EQ(a.p, gwr::f_upper_p(a.f, a.improvement_df, a.gwr_df));
  EXPECT_GT(a.p, 0);
  EXPECT_LT(a.p, 1);
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, Stationarity,
                         ::testing::ValuesIn(support::dense_cases()),
                         support::case_name);

// Bandwidths that leave most pairs of a sample of 240 outside every
// product's pattern, so that R0 - R1 and A_k are mostly their low-rank
// terms alone; every trace relative to its own size.
class SparseStationarity : public ::testing::TestWithParam<Case> {};

TEST_P(SparseStationarity, TracesMatchTheExplicitMatrices) {
  const Case &c = GetParam();
  const gwr::Data d = dense::sample(240, 23, c.weighted);
  const dense::Stationarity want =
      dense::stationarity(d, dense::gwr(d, c.bw));
  const gwr::Local local = gwr::calibrate(d, c.bw, threads(3));
  const gwr::StationarityTests got =
      gwr::stationarity_tests(d, gwr::fit_global(d), local, threads(3));
  ASSERT_TRUE(got.computed) << got.reason;
  const auto rel = [](long double want, double got, const std::string &what) {
    const double w = static_cast<double>(want);
    EXPECT_NEAR(got, w, 1e-10 * std::fabs(w)) << what;
  };
  rel(want.tr_r0, got.tr_r0, "tr(R0)");
  rel(want.delta1, got.delta1, "delta1");
  rel(want.delta2, got.delta2, "delta2");
  rel(want.nu1, got.nu1, "nu1");
  rel(want.nu2, got.nu2, "nu2");
  rel(want.f1, got.f1.f, "F1");
  rel(want.f1_df1, got.f1.df1, "F1 df1");
  rel(want.f2, got.f2.f, "F2");
  rel(want.f2_df1, got.f2.df1, "F2 df1");
  for (std::ptrdiff_t k = 0; k < d.m; ++k) {
    const std::string col = " of column " + std::to_string(k);
    rel(want.gamma1[k], got.gamma1[k], "gamma1" + col);
    rel(want.gamma2[k], got.gamma2[k], "gamma2" + col);
    rel(want.f3[k], got.f3[k].f, "F3" + col);
    rel(want.f3_df1[k], got.f3[k].df1, "F3 df1" + col);
  }
}

INSTANTIATE_TEST_SUITE_P(
    NarrowBandwidths, SparseStationarity,
    ::testing::Values(
        Case{"fixed", gwr::Bandwidth::fixed(1.6), false},
        Case{"adaptive", gwr::Bandwidth::adaptive(10), false},
        Case{"fixed_weighted", gwr::Bandwidth::fixed(1.6), true},
        Case{"adaptive_weighted", gwr::Bandwidth::adaptive(10), true}),
    support::case_name);

TEST(ThreadsStationarityTests, SameBitsForEveryThreadCountAndTheFullCalls) {
  const gwr::Data d = dense::sample(311, 21, true);
  const gwr::Global g = gwr::fit_global(d);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(40));
  const gwr::StationarityTests one =
      gwr::stationarity_tests(d, g, l, threads(1));
  ASSERT_TRUE(one.computed);
  const auto bits = [](const gwr::StationarityTests &t) {
    std::vector<std::uint64_t> b;
    for (double v : {t.delta1, t.delta2, t.nu1, t.nu2, t.tr_r0, t.f1.f,
                     t.f1.p, t.f2.f, t.f2.p})
      b.push_back(std::bit_cast<std::uint64_t>(v));
    for (const gwr::FTest &f : t.f3)
      for (double v : {f.f, f.df1, f.df2, f.p})
        b.push_back(std::bit_cast<std::uint64_t>(v));
    return b;
  };
  for (int t : {3, 4, 7, 8})
    EXPECT_EQ(bits(one), bits(gwr::stationarity_tests(d, g, l, threads(t))))
        << t;
  // The rows of S and B_k from the fits over all n: the same bits.
  gwr::Settings full = threads(4);
  full.full = true;
  EXPECT_EQ(bits(one), bits(gwr::stationarity_tests(d, g, l, full)));
}

TEST(StationarityTests, BeyondTheWorkLimitTheyAreNotComputedAndSaySo) {
  const gwr::Data d = dense::sample(60, 4, false);
  const gwr::Global g = gwr::fit_global(d);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(20));
  // K = 20 gives each fit 19 positive weights, and the 20th neighbour,
  // on the bandwidth itself, may count too: between 60 * 19^2 and
  // 60 * 20^2 multiply-adds per product. The limit is inclusive.
  const gwr::StationarityTests by_work =
      gwr::stationarity_tests(d, g, l, {}, 1);
  EXPECT_FALSE(by_work.computed);
  const std::string what = " multiply-adds, above the limit of 1 ";
  const std::size_t at = by_work.reason.find(what);
  ASSERT_NE(at, std::string::npos) << by_work.reason;
  const std::size_t from = by_work.reason.rfind(' ', at - 1) + 1;
  const double work = std::stod(by_work.reason.substr(from, at - from));
  EXPECT_GE(work, 60 * 19 * 19);
  EXPECT_LE(work, 60 * 20 * 20);
  gwr::Settings full;
  full.full = true;  // the count over all n: the same
  EXPECT_EQ(gwr::stationarity_tests(d, g, l, full, 1).reason, by_work.reason);
  EXPECT_TRUE(gwr::stationarity_tests(d, g, l, {}, work).computed);
  EXPECT_FALSE(gwr::stationarity_tests(d, g, l, {}, work - 1).computed);
  EXPECT_NE(gwr::report_stationarity(d, by_work).find(by_work.reason),
            std::string::npos);
}

TEST(StationarityTests, ComputedAtAnySizeWithTheTracesOfTheCalibration) {
  // Beyond what a dense model reaches: with unit prior weights tr(R0) =
  // n - m, and delta1 = tr((I - S)'(I - S)) is the residual df that the
  // calibration forms from its own traces.
  const gwr::Data d = dense::sample(24000, 5, false);
  const gwr::Global g = gwr::fit_global(d);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(9));
  const gwr::StationarityTests t = gwr::stationarity_tests(d, g, l);
  ASSERT_TRUE(t.computed) << t.reason;
  EXPECT_NEAR(t.tr_r0, d.n - d.m, 1e-12 * d.n);
  EXPECT_NEAR(t.delta1, l.df, 1e-12 * d.n);
  EXPECT_GT(t.nu2, 0);
  EXPECT_GT(t.delta2, 0);
  const std::string text = gwr::report_stationarity(d, t);
  EXPECT_NE(text.find("F3 x2"), std::string::npos) << text;
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;
}

TEST(StationarityTests, TheGlobalModelItselfLeavesNothingToTest) {
  // An infinite bandwidth makes S = H: no improvement, nu1 = 0, so F2 and
  // the ANOVA F are undefined and the report says so.
  const gwr::Data d = dense::sample(40, 8, false);
  const gwr::Global g = gwr::fit_global(d);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::fixed(1e150));
  const gwr::Anova a = gwr::anova(d, g, l);
  EXPECT_NEAR(a.improvement_df, 0, 1e-12);
  const gwr::StationarityTests t = gwr::stationarity_tests(d, g, l);
  ASSERT_TRUE(t.computed);
  EXPECT_NEAR(t.nu1, 0, 1e-11);
  EXPECT_NEAR(t.f1.f, 1, 1e-10);  // the same residuals, the same df
  const std::string text =
      gwr::report_anova(a) + gwr::report_stationarity(d, t);
  EXPECT_NE(text.find("warning"), std::string::npos) << text;
}

TEST(FDistribution, TailsMatchClosedForms) {
  // F(1, v) is t^2 with v df; F(2, v) has upper tail (1 + 2x/v)^(-v/2);
  // F(d, d) has median 1.
  for (double v : {3.0, 7.5, 40.0})
    for (double t : {0.3, 1.7, 4.0}) {
      EXPECT_NEAR(gwr::f_upper_p(t * t, 1, v), gwr::t_p_value(t, v), 1e-14);
      EXPECT_NEAR(gwr::f_upper_p(t, 2, v), std::pow(1 + 2 * t / v, -v / 2),
                  1e-14);
      EXPECT_NEAR(gwr::f_lower_p(t, 2, v) + gwr::f_upper_p(t, 2, v), 1,
                  1e-15);
    }
  EXPECT_NEAR(gwr::f_lower_p(1, 12.5, 12.5), 0.5, 1e-15);
  EXPECT_TRUE(std::isnan(gwr::f_upper_p(1, 0, 5)));
  EXPECT_TRUE(std::isnan(gwr::f_upper_p(NAN, 2, 5)));
  EXPECT_TRUE(std::isnan(gwr::f_lower_p(-1, 2, 5)));
}

}  // namespace
