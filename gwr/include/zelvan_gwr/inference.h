// What the fit means: p-values and quantiles of the local estimates, the
// local tests allowing for multiple testing, the GWR ANOVA and the F tests
// of the global model against GWR, the Monte Carlo test, summaries of the
// local figures. The diagnoses of figures that mean nothing are in checks.h.
#ifndef ZELVAN_GWR_INFERENCE_H
#define ZELVAN_GWR_INFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

// Student's t (Boost.Math). Each returns NaN where it is undefined.
// adjusted_alpha: the level of each local test once multiple testing is
// allowed for, alpha m / tr(S) (da Silva and Fotheringham 2016).
// critical_t: the two-sided critical |t| at level alpha, the 1 - alpha/2
// quantile of Student's t with df degrees of freedom (for the local tests,
// the GWR residual df). t_p_value: the two-sided tail probability of t.
double adjusted_alpha(double alpha, std::ptrdiff_t m, double tr_s);
double t_quantile(double p, double df);
double critical_t(double alpha, double df);
double t_p_value(double t, double df);

// ---- Tests of the local estimates ----

// Two-sided p-values of the local t-values: Student's t with the GWR
// residual df n - 2 tr(S) + tr(S'S). n by m, like Local::t.
std::vector<double> local_p_values(const Local &local);

// The local tests at one nominal level once multiple testing is allowed
// for (da Silva and Fotheringham 2016): the adjusted level
// alpha' = alpha m / tr(S), the critical |t| = the 1 - alpha'/2 quantile
// of Student's t with df = n - 2 tr(S) + tr(S'S), the GWR residual df on
// which sigma, and so every local t, is estimated (the df of the p-values
// too), and per column the share of the observations significant (as
// significance() finds them). An adjusted level not below 1 leaves the
// critical |t| and the shares NaN.
struct LocalTests {
  double alpha = 0, adjusted = 0, critical = 0, df = 0;
  std::vector<double> share;  // m
};
LocalTests local_tests(const Data &data, const Local &local, double alpha);

// Per local estimate (n by m): +1 or -1, the sign of t, where its
// two-sided p-value (local_p_values) is below tests.adjusted, so exactly
// where |t| exceeds tests.critical up to the rounding of the quantile;
// else 0, and 0 throughout when tests.critical is NaN.
std::vector<int> significance(const Local &local, const LocalTests &tests);

// ---- Global against GWR ----

// The tail probabilities of Fisher's F with real degrees of freedom
// (Boost.Math); NaN where undefined.
double f_upper_p(double f, double df1, double df2);
double f_lower_p(double f, double df1, double df2);

// The GWR ANOVA table (Fotheringham, Brunsdon and Charlton 2002): the
// global residuals (RSS_0, df n - m), the GWR improvement (RSS_0 - RSS_1,
// df (n - m) - (n - 2 tr(S) + tr(S'S))) and the GWR residuals (RSS_1, df
// n - 2 tr(S) + tr(S'S)), mean squares SS / df, and F = the improvement's
// mean square over the GWR residuals', with its upper tail probability
// under F(df_improvement, df_gwr). A df that is not positive gives NaN.
struct Anova {
  double global_ss = 0, global_df = 0;
  double improvement_ss = 0, improvement_df = 0, improvement_ms = 0;
  double gwr_ss = 0, gwr_df = 0, gwr_ms = 0;
  double f = 0, p = 0;
};
Anova anova(const Data &data, const Global &global, const Local &local);

struct FTest {
  double f = 0, df1 = 0, df2 = 0, p = 0;
};

// The F tests of Leung, Mei and Zhang (2000), with H = X C X'W the hat
// matrix of the global fit (W the prior weights), R0 = (I - H)'(I - H),
// R1 = (I - S)'(I - S), RSS_0 = y'R0 y, RSS_1 = y'R1 y, delta_i =
// tr(R1^i), nu_i = tr((R0 - R1)^i); with unit prior weights R0 = I - H and
// tr(R0) = n - m.
//   F1 = (RSS_1 / delta_1) / (RSS_0 / tr(R0)), against
//        F(delta_1^2 / delta_2, tr(R0)); small values favour GWR, so p is
//        the lower tail.
//   F2 = ((RSS_0 - RSS_1) / nu_1) / (RSS_0 / tr(R0)), against
//        F(nu_1^2 / nu_2, tr(R0)), upper tail: the improvement's mean
//        square over the global model's residual variance, on the global
//        df as F1 (the ANOVA table's F divides by the GWR residuals').
//   F3, per column k, whether its coefficient varies: with B_k the n by n
//        matrix whose row i is row k of C_i X'W_i (so b_k = B_k y), V_k^2 =
//        (1/n) sum_i (b_ik - mean_k)^2 and gamma_i = tr(A_k^i), A_k =
//        (1/n) B_k'(I - J/n) B_k, F3 = (V_k^2 / gamma_1) / (RSS_1 /
//        delta_1), against F(gamma_1^2 / gamma_2, delta_1^2 / delta_2),
//        upper tail.
// delta_2, nu_2 and gamma_2 need products of n by n matrices. S and B_k
// are sparse (zero wherever a kernel weight is), so a product M'M (its
// upper triangle) costs about half of sum_l c_l^2 multiply-adds, c_l the
// number of observations of positive weight in the fit at l (n K^2 for an
// adaptive K), and memory for the n K non-zero entries of one matrix at a
// time; their rows come from fits over the observations inside each
// bandwidth, as calibrate() gathers them (the same bits as over all n;
// Settings::full fits over all n). R0 and the mean term of A_k are
// low-rank corrections, O(n m^2) besides; no step takes O(n^2). When sum_l
// c_l^2 exceeds max_work (a bandwidth spanning most of the data makes the
// matrices dense and the work O(n^3)), the tests are not computed and
// reason says why.
struct StationarityTests {
  bool computed = false;
  std::string reason;
  double delta1 = 0, delta2 = 0, nu1 = 0, nu2 = 0, tr_r0 = 0;
  FTest f1, f2;
  std::vector<FTest> f3;                   // m
  std::vector<double> gamma1, gamma2, v2;  // m each
};
constexpr double kStationarityMaxWork = 1e12;
StationarityTests stationarity_tests(const Data &data, const Global &global,
                                     const Local &local,
                                     const Settings &settings = {},
                                     double max_work = kStationarityMaxWork);

// ---- Monte Carlo test of non-stationarity ----

// The test of Hope (1968) as used for GWR by Brunsdon, Fotheringham and
// Charlton (1998): the statistic of column k is the variance of its local
// estimates, (1/n) sum_i (b_ik - mean_k)^2. Each replicate permutes the
// locations (u, v) among the observations, whose x, y and prior weights
// stay together, and recalibrates: with the bandwidth re-selected by the
// same search (kind and criterion), or with the observed bandwidth kept.
// p_k = (1 + #{replicates with a statistic >= the observed}) / (N + 1).
// Replicate r permutes with its own generator, seeded from (seed, r), so
// the result does not depend on the number of threads; replicates run side
// by side, each calibration on one thread and on the path Settings::full
// names. Settings::stop stops them (Interrupted); Settings::progress
// counts finished replicates.
struct MonteCarloOptions {
  std::ptrdiff_t replicates = 99;
  std::uint64_t seed = 19980101;
  bool reselect = true;
  Kind kind = Kind::adaptive;
  Criterion criterion = Criterion::aicc;
  // The search's bracket in every replicate, as select() takes it; by
  // default each replicate's own.
  bool have_bracket = false;
  Bracket bracket;
};
struct MonteCarlo {
  MonteCarloOptions options;
  Bandwidth observed_bandwidth;
  std::vector<double> observed;        // m: the statistic of the data
  std::vector<std::ptrdiff_t> exceed;  // m: replicates at or above it
  std::vector<double> p;               // m
  std::vector<double> replicate;       // N by m, column-major
};
std::vector<double> estimate_variance(const Local &local, std::ptrdiff_t n,
                                      std::ptrdiff_t m);
// The permutation of replicate r: a Fisher-Yates shuffle of 0 .. n - 1
// driven by a SplitMix64 generator seeded from seed and r (both fixed
// here, so the same on every platform).
std::vector<std::ptrdiff_t> permutation(std::ptrdiff_t n, std::uint64_t seed,
                                        std::ptrdiff_t r);
MonteCarlo monte_carlo(const Data &data, const Local &observed,
                       const MonteCarloOptions &options,
                       const Settings &settings = {});

// Min, quartiles and max (linear interpolation between order statistics).
struct Summary {
  double min = 0, q1 = 0, median = 0, q3 = 0, max = 0;
};
Summary summarise(std::vector<double> values);

}  // namespace zelvan::gwr

#endif
