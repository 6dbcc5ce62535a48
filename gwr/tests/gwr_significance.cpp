// p-values, information criteria, the local tests allowing for multiple
// testing, the listwise columns they fill, and the bandwidth interval from
// Akaike weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <boost/math/special_functions/beta.hpp>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
using support::near;

// Checks the global fit against a dense reference, without and with prior weights. The sample has
// 60 observations and 3 coefficients, hence the literal 57 df. As the expected p-value here comes
// from the library's own t_p_value, the closed form for 2 df further down is the independent check
// on that function.
TEST(GlobalInference, LikelihoodCriteriaAndPValuesMatchTheDenseFit) {
  for (bool weighted : {false, true}) {
    const gwr::Data d = dense::sample(60, 5, weighted);
    const dense::Ols want = dense::ols(d);
    const gwr::Global got = gwr::fit_global(d);
    near(want.neg2_loglik, got.neg2_loglik, 1e-12, "-2 log L");
    near(want.aic, got.aic, 1e-12, "AIC");
    near(want.bic, got.bic, 1e-12, "BIC");
    ASSERT_EQ(got.p.size(), 3u);
    for (std::ptrdiff_t k = 0; k < d.m; ++k)
      near(gwr::t_p_value(static_cast<double>(want.t[k]), 57), got.p[k],
           1e-10, "p");
  }
  // With n - m = 2 df the two-sided tail is 1 - |t| / sqrt(2 + t^2).
  const gwr::Data d = dense::sample(5, 3, false);
  // Five observations less three coefficients leave the 2 df that the closed form needs; a
  // different sample size would invalidate it.
  const dense::Ols want = dense::ols(d);
  const gwr::Global got = gwr::fit_global(d);
  for (std::ptrdiff_t k = 0; k < d.m; ++k) {
    const long double t = want.t[k];
    near(1 - std::fabs(t) / std::sqrt(2 + t * t), got.p[k], 1e-10, "p, 2 df");
  }
}

// Googletest builds a fresh fixture for each test, so both fits are rerun every time and no state
// passes between tests. Members initialise in declaration order: d and bw must stay above want and
// got, which are computed from them.
class LocalInference : public ::testing::Test {
 protected:
  static constexpr std::ptrdiff_t n = 45;
  const gwr::Data d = dense::sample(n, 11, true);
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(17);
  const dense::Model want = dense::gwr(d, bw);
  const gwr::Local got = gwr::calibrate(d, bw);
};

// Local results are stored column by column, so observation i of coefficient k is at p[k * n + i],
// whereas the dense reference is indexed [i][k].
TEST_F(LocalInference, PValuesUseTheResidualDfOfGwr) {
  const std::vector<double> p = gwr::local_p_values(got);
  ASSERT_EQ(p.size(), static_cast<std::size_t>(n * 3));
  for (std::ptrdiff_t k = 0; k < 3; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i)
      near(gwr::t_p_value(static_cast<double>(want.t[i][k]),
                          static_cast<double>(want.df)),
           p[k * n + i], 1e-10, "p of column " + std::to_string(k));
}

TEST_F(LocalInference, MultipleTestingLevelsCriticalValuesAndShares) {
  for (double alpha : {0.1, 0.05, 0.01}) {
    const gwr::LocalTests t = gwr::local_tests(d, got, alpha);
    // The level is alpha times the 3 coefficients over tr(S): the more effective parameters the
    // local fits use, the stricter each single test becomes.
    const long double adjusted = alpha * 3 / want.tr_s;
    near(adjusted, t.adjusted, 1e-12, "adjusted alpha");
    near(want.df, t.df, 1e-10, "df of the critical t");
    // The test is two-sided, so half of the adjusted level goes in each tail.
    near(gwr::t_quantile(1 - static_cast<double>(adjusted) / 2,
                         static_cast<double>(want.df)),
         t.critical, 1e-10, "critical t");
    const std::vector<int> sig = gwr::significance(got, t);
    for (std::ptrdiff_t k = 0; k < 3; ++k) {
      int hits = 0;
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        const long double tt = want.t[i][k];
        // The comparison is strict, and the result carries the sign of t: 1, -1, or 0 when not
        // significant.
        const int s = std::fabs(tt) > t.critical ? (tt > 0 ? 1 : -1) : 0;
        hits += s != 0;
        EXPECT_EQ(sig[k * n + i], s) << alpha << " " << k << " " << i;
      }
      // The share is a fraction of the n observations, kept separately for each coefficient.
      EXPECT_DOUBLE_EQ(t.share[k], hits / double(n)) << alpha << " " << k;
    }
  }
  // The sample has a slope on x1 that changes sign across the map and one
  // on x2 that never does: both signs and some zeros occur.
  const std::vector<int> sig =
      gwr::significance(got, gwr::local_tests(d, got, 0.05));
  int counts[3] = {0, 0, 0};
  // Shifts -1, 0, 1 to the indices 0, 1, 2, so counts holds negatives, zeros and positives in that
  // order.
  for (int s : sig) ++counts[s + 1];
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

TEST_F(LocalInference, ListwiseEndsWithPValuesAndSignificance) {
  std::istringstream table(gwr::listwise(d, got));
  std::string header, row;
  std::getline(table, header);
  const std::string tail =
      ",p_Intercept,p_x1,p_x2,sig_Intercept,sig_x1,sig_x2";
  ASSERT_GE(header.size(), tail.size());
  EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
  const std::vector<double> p = gwr::local_p_values(got);
  // listwise takes no level, so its sig_ columns are compared with tests at 0.05.
  const std::vector<int> sig =
      gwr::significance(got, gwr::local_tests(d, got, 0.05));
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    ASSERT_TRUE(std::getline(table, row));
    std::vector<std::string> f;
    std::stringstream fields(row);
    // Splitting this way drops an empty last field, which would then show up as a wrong field
    // count.
    for (std::string s; std::getline(fields, s, ',');) f.push_back(s);
    // the id, 10 columns, est_, se_ and t_, then p_ and sig_
    ASSERT_EQ(f.size(), 1u + 10 + 5 * 3);
    for (std::ptrdiff_t k = 0; k < 3; ++k) {
      // Fields count from 0: id 0, the ten columns 1 to 10, est_ 11 to 13, se_ 14 to 16, t_ 17 to
      // 19, p_ 20 to 22 and sig_ 23 to 25. The p-value is compared as text in the library's own
      // number format.
      EXPECT_EQ(f[20 + k], gwr::number(p[k * n + i]));
      EXPECT_EQ(f[23 + k], std::to_string(sig[k * n + i]));
    }
  }
}

TEST_F(LocalInference, TheReportShowsTheNewFigures) {
  const std::string r = gwr::report(d, gwr::fit_global(d), got);
  for (const char *s :
       {"effective number of parameters tr(S)", "Bandwidth distances",
        "Local standard errors", "Local t-values", "adjusted alpha",
        "critical |t|", "share of observations significant", "BIC",
        "-2 log-likelihood"})
    EXPECT_NE(r.find(s), std::string::npos) << s;
  const gwr::Summary s = gwr::summarise(got.bw);
  // The lambda is called on the spot to format the minimum, first quartile and median as one
  // string, so the report must print them side by side in that order and width.
  EXPECT_NE(r.find([&] {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%12.6g %12.6g %12.6g", s.min, s.q1,
                  s.median);
    return std::string(buf);
  }()),
            std::string::npos);
}

// Student's t in long double, from its definition through the incomplete
// beta function: the two-sided tail at t on df degrees of freedom is
// I_x(df / 2, 1 / 2), x = df / (df + t^2); the critical |t| at level a by
// bisection on it (the tail falls as |t| grows).
long double t_tail(long double t, long double df) {
  // Only t squared enters, so the tail is the same for both signs; at t = 0, x is 1 and the tail
  // is 1.
  return boost::math::ibeta(df / 2, 0.5L, df / (df + t * t));
}
long double t_critical(long double a, long double df) {
  // The root must lie between 0 and 1000. The tail at lo stays above a and the tail at hi at or
  // below it; 200 halvings shrink the bracket past long double precision.
  long double lo = 0, hi = 1e3L;
  for (int it = 0; it < 200; ++it) {
    const long double mid = (lo + hi) / 2;
    (t_tail(mid, df) > a ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// Cells on both sides of the critical |t|, close to it and between the
// critical values on n - 1 df and on the GWR residual df (significant on
// the first, not on the second), of both signs.
TEST(LocalTestsBoundary, SignificantExactlyWherePIsBelowTheAdjustedLevel) {
  const gwr::Data d = dense::sample(40, 3, false);
  // Filled by hand instead of by a fit, so tr(S), the df and the t-values can be placed exactly
  // where the decision is delicate.
  gwr::Local l;
  l.tr_s = 9.5;
  l.df = 27.75;  // well below n - 1 = 39
  const long double adjusted = 0.05L * 3 / 9.5L;
  const long double crit = t_critical(adjusted, l.df);
  // More df give thinner tails and so a smaller critical value. Using n - 1 by mistake would
  // therefore call the cells between the two values significant.
  const long double crit_n1 = t_critical(adjusted, 39);
  ASSERT_LT(crit_n1, crit);
  std::vector<long double> cells = {0, 1, 50, crit_n1, (crit_n1 + crit) / 2};
  for (long double step : {1e-3L, 1e-6L, 1e-9L})
    for (long double side : {-1.0L, 1.0L})
      cells.push_back(crit * (1 + side * step));
  // The count is taken before the loop because the loop appends to the same vector; 11 cells
  // become 22 with their negatives.
  const std::size_t half = cells.size();
  for (std::size_t c = 0; c < half; ++c) cells.push_back(-cells[c]);
  // One column's worth; the other two columns repeat it, shifted.
  l.t.resize(3 * 40);
  // The 120 entries cycle through the 22 cells. As 40 is not a multiple of 22, the second column
  // starts at cell 18 and the third at cell 14.
  for (std::size_t e = 0; e < l.t.size(); ++e)
    l.t[e] = static_cast<double>(cells[e % cells.size()]);

  const gwr::LocalTests tests = gwr::local_tests(d, l, 0.05);
  EXPECT_EQ(tests.df, l.df);
  near(crit, tests.critical, 1e-12, "critical t");
  const std::vector<double> p = gwr::local_p_values(l);
  const std::vector<int> sig = gwr::significance(l, tests);
  int hits[3] = {0, 0, 0}, in_between = 0;
  for (std::size_t e = 0; e < l.t.size(); ++e) {
    const long double want_p = t_tail(l.t[e], l.df);
    // The tolerance is relative to the p-value. At |t| = 50 the tail is far below double rounding
    // of 1, so computing it as one minus a distribution function would fail here.
    EXPECT_NEAR(p[e], want_p, 1e-12 * want_p) << l.t[e];
    const bool want = want_p < adjusted;
    EXPECT_EQ(sig[e] != 0, want) << "t = " << l.t[e];
    // The same rule on the library's own figures: its p-values and its critical t must agree on
    // every cell, even those within 1e-9 of the boundary.
    EXPECT_EQ(sig[e] != 0, p[e] < tests.adjusted) << "t = " << l.t[e];
    EXPECT_EQ(sig[e], want ? (l.t[e] > 0 ? 1 : -1) : 0) << l.t[e];
    // Column-major order again: entries 0 to 39 belong to the first coefficient, so e / 40 is the
    // column.
    hits[e / 40] += sig[e] != 0;
    const double a = std::fabs(l.t[e]);
    in_between += a > crit_n1 && a < crit && sig[e] == 0;
  }
  // Guards the test itself: without a cell between the two critical values, the choice of df would
  // go unchecked.
  EXPECT_GT(in_between, 0);
  for (int k = 0; k < 3; ++k)
    EXPECT_DOUBLE_EQ(tests.share[k], hits[k] / 40.0) << k;
}

// The listwise table of a real fit: sig_ is non-zero exactly where p_,
// read back, is below the adjusted level, and the report names the df.
TEST_F(LocalInference, ListwiseSignificanceFollowsItsPValues) {
  const gwr::LocalTests tests = gwr::local_tests(d, got, 0.05);
  const long double adjusted = 0.05L * 3 / want.tr_s;
  near(adjusted, tests.adjusted, 1e-12, "adjusted alpha");
  std::istringstream table(gwr::listwise(d, got));
  std::string row;
  // Discards the header so that the loop starts at the first observation.
  std::getline(table, row);
  int checked = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    ASSERT_TRUE(std::getline(table, row));
    std::vector<std::string> f;
    std::stringstream fields(row);
    for (std::string s; std::getline(fields, s, ',');) f.push_back(s);
    ASSERT_EQ(f.size(), 1u + 10 + 5 * 3);
    for (std::ptrdiff_t k = 0; k < 3; ++k) {
      const double p = std::stod(f[20 + k]);
      const long double t = want.t[i][k];
      near(t_tail(t, want.df), p, 1e-9, "p_");
      // The decision is rebuilt from the printed p-value, so formatting must not move a value
      // across the adjusted level.
      EXPECT_EQ(f[23 + k] != "0", p < tests.adjusted) << i << " " << k;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3 * n);
  const std::string r = gwr::report(d, gwr::fit_global(d), got);
  char line[96];
  std::snprintf(line, sizeof line,
                "critical |t| with n - 2 tr(S) + tr(S'S) = %.6g df", got.df);
  EXPECT_NE(r.find(line), std::string::npos) << r;
}

// Akaike weights, hand-derived: scores 100, 101, 104, 110 at K = 10, 20,
// 30, 40 give exp(0), exp(-0.5), exp(-2), exp(-5) over their sum
// 1.7486058: 0.57188, 0.34686, 0.07740, 0.00385; cumulated in that order
// 0.57188, 0.91874, 0.99614.
gwr::Selection hand_selection() {
  // The trials are deliberately out of order, with K = 10 tried twice and K = 5 scoring infinity,
  // to exercise sorting, duplicates and failed fits.
  gwr::Selection s;
  for (auto [k, score] : {std::pair{30, 104.0},
                          {10, 100.0},
                          {40, 110.0},
                          {20, 101.0},
                          {10, 100.0},
                          {5, INFINITY}})
    s.trials.push_back({gwr::Bandwidth::adaptive(k), score});
  return s;
}

TEST(BandwidthInterval, AkaikeWeightsHandDerived) {
  const gwr::Selection s = hand_selection();
  const gwr::BandwidthInterval b95 =
      gwr::bandwidth_interval(s, gwr::Criterion::aicc);
  ASSERT_TRUE(b95.computed);
  // Each term is exp(-(score - 100) / 2), 100 being the lowest score. The repeated K = 10 is
  // counted once; counting it twice would lower all the other weights.
  const double total = 1 + std::exp(-0.5) + std::exp(-2.0) + std::exp(-5.0);
  // Weights follow the order of the trials, not of K or score. The second K = 10 and the infinite
  // score both get 0, so the vector still has one entry per trial.
  const std::vector<double> w = {
      std::exp(-2.0) / total, 1 / total, std::exp(-5.0) / total,
      std::exp(-0.5) / total, 0,         0};
  ASSERT_EQ(b95.weight.size(), w.size());
  for (std::size_t j = 0; j < w.size(); ++j)
    EXPECT_NEAR(b95.weight[j], w[j], 1e-15) << j;
  // Bandwidths are taken by falling weight until the level is reached. At 0.95, K = 10 and 20
  // reach only 0.91874, so 30 joins them; at 0.9 those two suffice; at 0.5, K = 10 alone does with
  // 0.57188.
  EXPECT_EQ(b95.lower.neighbours, 10);
  EXPECT_EQ(b95.upper.neighbours, 30);
  const gwr::BandwidthInterval b90 =
      gwr::bandwidth_interval(s, gwr::Criterion::aicc, 0.9);
  EXPECT_EQ(b90.lower.neighbours, 10);
  EXPECT_EQ(b90.upper.neighbours, 20);
  const gwr::BandwidthInterval b50 =
      gwr::bandwidth_interval(s, gwr::Criterion::aicc, 0.5);
  EXPECT_EQ(b50.lower.neighbours, 10);
  EXPECT_EQ(b50.upper.neighbours, 10);
  EXPECT_NE(gwr::report_interval(b95).find("between K = 10 and K = 30"),
            std::string::npos)
      << gwr::report_interval(b95);
}

TEST(BandwidthInterval, NotComputedForCvOrWithoutAFiniteScore) {
  // The same trials are used under each criterion, so only the criterion decides: AICc and AIC
  // give an interval, CV and BIC do not.
  const gwr::BandwidthInterval cv =
      gwr::bandwidth_interval(hand_selection(), gwr::Criterion::cv);
  EXPECT_FALSE(cv.computed);
  EXPECT_NE(gwr::report_interval(cv).find("need an AICc or AIC search"),
            std::string::npos);
  EXPECT_FALSE(gwr::bandwidth_interval(hand_selection(), gwr::Criterion::bic)
                   .computed);
  EXPECT_TRUE(gwr::bandwidth_interval(hand_selection(), gwr::Criterion::aic)
                  .computed);
  // With no finite score there is no minimum to measure differences from, and infinity minus
  // infinity would be NaN; the result must carry a reason instead.
  gwr::Selection none;
  none.trials.push_back({gwr::Bandwidth::fixed(2), INFINITY});
  const gwr::BandwidthInterval b =
      gwr::bandwidth_interval(none, gwr::Criterion::aicc);
  EXPECT_FALSE(b.computed);
  EXPECT_NE(b.reason.find("no bandwidth tried has a finite score"),
            std::string::npos);
}

// On a real search the interval's exact ends are not known beforehand, so the test checks what
// must hold regardless: the selected K lies within the ends, which may coincide with it, and the
// weights sum to 1.
TEST(BandwidthInterval, ContainsTheSelectedBandwidthOfARealSearch) {
  const gwr::Data d = dense::sample(120, 9, false);
  const gwr::Selection s =
      gwr::select(d, gwr::Kind::adaptive, gwr::Criterion::aicc);
  const gwr::BandwidthInterval b =
      gwr::bandwidth_interval(s, gwr::Criterion::aicc);
  ASSERT_TRUE(b.computed);
  EXPECT_LE(b.lower.neighbours, s.best.neighbours);
  EXPECT_GE(b.upper.neighbours, s.best.neighbours);
  double sum = 0;
  for (double w : b.weight) sum += w;
  EXPECT_NEAR(sum, 1, 1e-14);
}

}  // namespace
