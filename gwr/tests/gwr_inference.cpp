// Student's t against published tables and exact closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <boost/math/special_functions/beta.hpp>

#include "zelvan_gwr/inference.h"

namespace gwr = zelvan::gwr;

namespace {

struct Quantile {
  double p, df, want;  // want: the table's value
};

// Quantiles from a standard table of Student's t (ten significant digits),
// and closed forms: df = 1 is Cauchy, tan(pi (p - 1/2)); df = 2 is
// (2p - 1) sqrt(2 / (4p (1 - p))).
TEST(StudentT, QuantilesMatchTablesAndClosedForms) {
  const double pi = std::numbers::pi;
  const Quantile cases[] = {
      {0.975, 10, 2.228138852},
      {0.995, 5, 4.032142984},
      {0.95, 30, 1.697260887},
      {0.975, 1e6, 1.959966},  // close to the normal's 1.959964
      {0.9, 1, std::tan(pi * 0.4)},
      {0.975, 2, (2 * 0.975 - 1) * std::sqrt(2 / (4 * 0.975 * 0.025))},
  };
  for (const Quantile &c : cases) {
    const double got = gwr::t_quantile(c.p, c.df);
    EXPECT_NEAR(got, c.want, 1e-9 * std::fabs(c.want) + 2e-6 * (c.df > 1e5))
        << "p = " << c.p << ", df = " << c.df;
    EXPECT_NEAR(gwr::t_p_value(got, c.df), 2 * (1 - c.p), 1e-12)
        << "p = " << c.p << ", df = " << c.df;
  }
}

TEST(StudentT, AdjustedAlphaAndCriticalT) {
  // alpha m / tr(S): 0.05 * 3 / 12 = 0.0125.
  EXPECT_DOUBLE_EQ(gwr::adjusted_alpha(0.05, 3, 12), 0.0125);
  EXPECT_NEAR(gwr::critical_t(0.05, 10), 2.228138852, 1e-9);
  EXPECT_DOUBLE_EQ(gwr::critical_t(0.0125, 99),
                   gwr::t_quantile(1 - 0.0125 / 2, 99));
}

TEST(StudentT, UndefinedArgumentsGiveNaN) {
  EXPECT_TRUE(std::isnan(gwr::t_quantile(0, 10)));
  EXPECT_TRUE(std::isnan(gwr::t_quantile(1, 10)));
  EXPECT_TRUE(std::isnan(gwr::t_quantile(0.5, 0)));
  EXPECT_TRUE(std::isnan(gwr::t_quantile(0.5, -3)));
  EXPECT_TRUE(std::isnan(gwr::t_quantile(NAN, 3)));
  EXPECT_TRUE(std::isnan(gwr::adjusted_alpha(0.05, 3, 0)));
  EXPECT_TRUE(std::isnan(gwr::critical_t(1.5, 3)));
  EXPECT_TRUE(std::isnan(gwr::t_p_value(NAN, 3)));
  EXPECT_EQ(gwr::t_p_value(INFINITY, 3), 0.0);
  EXPECT_EQ(gwr::t_p_value(0, 3), 1.0);
}

// The two-sided tail against long double: closed forms at df = 1 and 2
// (1 - 2/pi atan|t| and 1 - |t|/s with s = sqrt(2 + t^2) below |t| = 1;
// 2/pi atan(1/|t|) and 2 / (s (s + |t|)) above, free of cancellation deep
// in the tail), elsewhere the regularised incomplete beta in long double,
// through its complement while t^2 < df so that its argument stays small.
// From p = 1 down to 1e-300: 13 significant digits, 12 below 1e-100.
TEST(StudentT, TailsAgreeWithLongDouble) {
  const long double pi = std::numbers::pi_v<long double>;
  const double dfs[] = {1, 2, 3, 4.5, 10, 57, 300, 1e4, 14000.5, 1e6};
  int checked = 0;
  for (double df : dfs)
    for (int e = -120; e <= 80; ++e) {
      const double t = std::pow(10.0, e / 10.0);
      const long double a = t, d = df, a2 = a * a;
      long double want;
      if (df == 1) {
        want = a < 1 ? 1 - 2 / pi * std::atan(a) : 2 / pi * std::atan(1 / a);
      } else if (df == 2) {
        const long double s = std::sqrt(2 + a2);
        want = a < 1 ? 1 - a / s : 2 / (s * (s + a));
      } else {
        want = a2 < d ? boost::math::ibetac(0.5L, d / 2, a2 / (d + a2))
                      : boost::math::ibeta(d / 2, 0.5L, d / (d + a2));
      }
      if (want < 1e-300L) continue;  // near the end of the normal doubles
      const long double tol = want > 1e-100L ? 1e-13L : 1e-12L;
      for (double sign : {1.0, -1.0}) {
        const double got = gwr::t_p_value(sign * t, df);
        EXPECT_LE(std::fabs(static_cast<long double>(got) - want) / want, tol)
            << "t = " << sign * t << ", df = " << df << ": " << got
            << " against " << static_cast<double>(want);
        ++checked;
      }
    }
  EXPECT_GT(checked, 3000);
}

}  // namespace
