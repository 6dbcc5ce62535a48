// zelvan_gwr: calibration of a geographically weighted regression on top of
// the ten entry points of libzelvan.
//
// The library owns every array the module needs (one workspace per thread),
// chooses bandwidths, and forms the diagnostics. Fit points are always the
// observations themselves. Threads split the observations into contiguous
// blocks; every sum that feeds a reported number is formed afterwards, over
// the observations in increasing order, so no result depends on the number
// of threads.
//
// Failures throw zelvan::gwr::Error with a one-line message.
#ifndef ZELVAN_GWR_H
#define ZELVAN_GWR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvan::gwr {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown when Settings::stop asked a pass to stop.
struct Interrupted : Error {
  using Error::Error;
};

// The observations of one model. x is n by m, column-major (element (i, k)
// at x[k * n + i]); names holds the m column names. wt2 holds the prior
// weights, which multiply the kernel weights of every fit.
struct Data {
  std::ptrdiff_t n = 0;
  std::ptrdiff_t m = 0;
  std::vector<std::string> names;
  std::vector<double> x, y, u, v, wt2;

  double at(std::ptrdiff_t i, std::ptrdiff_t k) const { return x[k * n + i]; }
};

// Checks sizes and values; throws Error naming what is wrong.
void validate(const Data &data);

enum class Kind { fixed, adaptive };

// Bi-square bandwidth: one distance for every observation, or, adaptively,
// each observation's distance to its K-th nearest observation, counting
// itself (so the K-th neighbour itself gets weight zero).
struct Bandwidth {
  Kind kind = Kind::adaptive;
  double distance = 0;
  std::ptrdiff_t neighbours = 0;

  static Bandwidth fixed(double d) { return {Kind::fixed, d, 0}; }
  static Bandwidth adaptive(std::ptrdiff_t k) {
    return {Kind::adaptive, 0, k};
  }
};

// AICc (Hurvich, Simonoff and Tsai 1998), CV, and AIC and BIC with
// tr(S) + 1 parameters (Akaike 1973; Schwarz 1978), as calibrate() reports.
enum class Criterion { aicc, cv, aic, bic };

struct Settings {
  int threads = 0;  // 0 or less: one per core
  // Every local fit runs over all n observations (the module's full calls)
  // instead of over the neighbours gathered from the spatial index. The
  // results are the same bits; this is for comparison.
  bool full = false;
  // Called on the calling thread while a pass over the observations runs
  // (about every 0.1 s), and once more at its end with done == total
  // (not after a stopped pass). A calibration or a search makes several
  // passes; SearchHooks tell a caller which phase it is in.
  std::function<void(std::ptrdiff_t done, std::ptrdiff_t total)> progress;
  // Polled on the calling thread before a pass and while it runs; once it
  // returns true the workers stop at the end of their current small block
  // of observations and the pass throws Interrupted. A signal handler that
  // sets a flag can stop a calibration this way within a fraction of a
  // second.
  std::function<bool()> stop;
};

// Global weighted least squares with the prior weights. Errors are taken
// to share one variance, estimated by RSS / (n - m); the standard errors
// use the variance factors of fitse_, the diagonal of C X'W^2 X C with
// C = (X'WX)^-1, which is C itself when every prior weight is 1. The
// p-values are two-sided, Student's t with n - m df. -2 log L is
// n ln(RSS/n) + n ln(2 pi) + n; AIC and BIC charge m + 1 parameters (the
// coefficients and the error variance), as Local charges tr(S) + 1.
struct Global {
  std::vector<double> b, se, t, p;  // m each
  double rss = 0, sigma = 0, r2 = 0, adj_r2 = 0, aicc = 0;
  double neg2_loglik = 0, aic = 0, bic = 0;
};

// The local models calibrated at the observations. Matrices are n by m,
// column-major, like Data::x. Row i of the hat matrix S is x_i times the
// response-to-coefficient matrix of the fit at observation i; y-hat = S y.
// Standard errors are sqrt(sigma^2 seb) with the variance factors seb of
// gwregse_; the standardised residual is e_i / (sigma sqrt(1 - S_ii)),
// Cook's distance z_i^2 S_ii / (tr(S) (1 - S_ii)). The local R^2 is
// 1 - sum_j w_ij e_j^2 / sum_j w_ij (y_j - ybar_i)^2 with the weights w_ij
// of the fit at i (kernel times prior weight), ybar_i their weighted mean
// of y and e_j = y_j - yhat_j each observation's residual from its own
// local model (Fotheringham, Brunsdon and Charlton 2002, eqs. 9.8-9.10).
// -2 log L is
// n ln(RSS/n) + n ln(2 pi) + n; AIC and BIC charge tr(S) + 1 parameters;
// the adjusted R^2 divides by the residual df; CV is the mean of
// (e_i / (1 - S_ii))^2.
struct Local {
  Bandwidth bandwidth;
  std::vector<double> bw;  // n: the bandwidth of each observation
  std::vector<double> b, seb, se, t;
  std::vector<double> yhat, residual, std_residual, influence, cooks,
      local_r2;                 // n each
  double rss = 0;               // sum of squared residuals
  double tr_s = 0, tr_sts = 0;  // tr(S), tr(S'S)
  double df = 0;                // n - 2 tr(S) + tr(S'S)
  double sigma = 0;             // sqrt(rss / df)
  double neg2_loglik = 0, aic = 0, aicc = 0, bic = 0;
  double r2 = 0, adj_r2 = 0, cv = 0;
};

// The bandwidth of every observation. Throws when a fixed distance is not
// positive and finite, or K lies outside 1 .. n.
std::vector<double> bandwidths(const Data &data, const Bandwidth &bw,
                               const Settings &settings = {});

// The largest distance between two observations.
double diameter(const Data &data, const Settings &settings = {});

// Whether the local fit at every observation is non-singular: the module's
// fit succeeds, and at least m observations have a positive kernel weight
// (with fewer the matrix is singular, though rounding may hide it from the
// determinant test). Every bandwidth must be positive, too.
bool all_fits_ok(const Data &data, const Bandwidth &bw,
                 const Settings &settings = {});

// The smallest K, or (to a relative 1e-6 of the diameter) the smallest
// distance, at which every local fit is non-singular. Throws when even the
// whole data leaves a fit singular.
std::ptrdiff_t lowest_neighbours(const Data &data,
                                 const Settings &settings = {});
double lowest_distance(const Data &data, const Settings &settings = {});

Global fit_global(const Data &data);

// AICc = n ln(RSS/n) + n ln(2 pi) + n (n + k) / (n - 2 - k), with k = tr(S);
// +inf when n - 2 - k is not positive.
double aicc(std::ptrdiff_t n, double rss, double tr_s);

// The criterion at one bandwidth, bit for bit what calibrate() reports;
// +inf when a local fit is singular or the criterion is undefined there.
double score(const Data &data, const Bandwidth &bw, Criterion criterion,
             const Settings &settings = {});

Local calibrate(const Data &data, const Bandwidth &bw,
                const Settings &settings = {});

struct Trial {
  Bandwidth bandwidth;
  double score = 0;
};

struct SearchHooks {
  std::function<void(const Bandwidth &lower, const Bandwidth &upper)> range;
  std::function<void(const Trial &)> trial;      // after each new evaluation
  std::function<void(const Bandwidth &)> begin;  // before each one
};

enum class Method {
  scan,         // every K of the bracket
  golden_scan,  // golden section, then every K near its best trial
  golden_grid,  // golden section, then a fine grid near its best trial
};

struct Selection {
  Bandwidth best;
  double score = 0;
  Bandwidth lower, upper;
  std::vector<Trial> trials;  // in the order evaluated
  Method method{};            // how the bracket was searched
  bool capped = false;        // the upper end is a neighbour cap
  bool at_lower = false, at_upper = false;  // best trial at an end
};

// A bracket set by the caller: neighbour counts (adaptive) or distances.
struct Bracket {
  double lo = 0, hi = 0;
};

// The bandwidth of least criterion between the lowest non-singular
// bandwidth and the whole data (K = n, or the diameter; past
// kWholeDataLimit observations a neighbour cap, see zelvan_gwr_blocks.h),
// or within the caller's bracket. Adaptive searches scan every K where
// that is affordable, else run golden section on integer K and scan the
// neighbourhood of its best; fixed ones run golden section until the
// bracket is below tol times its initial width, then a fine grid.
Selection select(const Data &data, Kind kind, Criterion criterion,
                 const Settings &settings = {}, const SearchHooks &hooks = {},
                 double tol = 1e-4, const Bracket *bracket = nullptr);

// The searches themselves, for any criterion f; a NaN counts as +inf. Both
// return the evaluated point of least value (the smaller one on a tie).
// When both inner points are +inf the bracket moves to larger arguments.
std::ptrdiff_t golden_integer(std::ptrdiff_t lo, std::ptrdiff_t hi,
                              const std::function<double(std::ptrdiff_t)> &f);
double golden_real(double lo, double hi, double tol,
                   const std::function<double(double)> &f);

// Student's t (Boost.Math). Each returns NaN where it is undefined.
// adjusted_alpha: the level of each local test once multiple testing is
// allowed for, alpha m / tr(S) (da Silva and Fotheringham 2016).
// critical_t: the two-sided critical |t| at level alpha, the 1 - alpha/2
// quantile of Student's t with df degrees of freedom (for the local tests,
// df = n - 1). t_p_value: the two-sided tail probability of t.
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
// of Student's t with n - 1 df, and per column the share of the
// observations whose |t| exceeds it.
struct LocalTests {
  double alpha = 0, adjusted = 0, critical = 0;
  std::vector<double> share;  // m
};
LocalTests local_tests(const Data &data, const Local &local, double alpha);

// Per local estimate (n by m): +1 or -1, the sign of t, where |t| exceeds
// critical, else 0.
std::vector<int> significance(const Local &local, double critical);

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
//   F2 = ((RSS_0 - RSS_1) / nu_1) / (RSS_1 / delta_1), against
//        F(nu_1^2 / nu_2, delta_1^2 / delta_2), upper tail.
//   F3, per column k, whether its coefficient varies: with B_k the n by n
//        matrix whose row i is row k of C_i X'W_i (so b_k = B_k y), V_k^2 =
//        (1/n) sum_i (b_ik - mean_k)^2 and gamma_i = tr(A_k^i), A_k =
//        (1/n) B_k'(I - J/n) B_k, F3 = (V_k^2 / gamma_1) / (RSS_1 /
//        delta_1), against F(gamma_1^2 / gamma_2, delta_1^2 / delta_2),
//        upper tail.
// delta_2, nu_2 and gamma_2 need products of n by n matrices. S and B_k
// are sparse (zero wherever a kernel weight is), so a product M'M (its
// upper triangle) costs about half of sum_l c_l^2 multiply-adds, c_l the
// number of observations of positive
// weight in the fit at l (n K^2 for an adaptive K), and memory for the
// non-zero entries; their rows come from fits over the observations inside
// each bandwidth, as calibrate() gathers them (the same bits as over all
// n; Settings::full fits over all n). The dense R0 and the mean term of
// A_k cost O(n^2 m) time besides. Above max_n observations,
// or when sum_l c_l^2 exceeds max_work (a bandwidth spanning most of the
// data makes the matrices dense and the work O(n^3)), the tests are not
// computed and reason says why.
struct StationarityTests {
  bool computed = false;
  std::string reason;
  double delta1 = 0, delta2 = 0, nu1 = 0, nu2 = 0, tr_r0 = 0;
  FTest f1, f2;
  std::vector<FTest> f3;                   // m
  std::vector<double> gamma1, gamma2, v2;  // m each
};
constexpr std::ptrdiff_t kStationarityMaxN = 20000;
constexpr double kStationarityMaxWork = 1e10;
StationarityTests stationarity_tests(const Data &data, const Global &global,
                                     const Local &local,
                                     const Settings &settings = {},
                                     std::ptrdiff_t max_n = kStationarityMaxN,
                                     double max_work = kStationarityMaxWork);

// ---- Bandwidth uncertainty ----

// The bandwidths supported by Akaike weights over the trials of an AICc
// search (Li, Fotheringham, Li and Oshan 2020): w_j = exp(-D_j / 2) /
// sum_l exp(-D_l / 2) with D_j = AICc_j - min AICc over the distinct
// bandwidths tried; the trials taken in decreasing weight until their
// weights sum to at least level form the confidence set, and the interval
// runs from its smallest to its largest bandwidth. A search that scans
// every K weighs every K of its bracket; golden section tries few
// bandwidths far from its minimum, so the interval is that of the
// bandwidths it tried. An AIC search gets the same weights of its AIC.
// Not computed (reason says why) for a CV or BIC search, or when no trial
// has a finite score.
struct BandwidthInterval {
  bool computed = false;
  std::string reason;
  double level = 0.95;
  Bandwidth lower, upper;
  std::vector<double> weight;  // per trial, in the order of sel.trials
};
BandwidthInterval bandwidth_interval(const Selection &sel,
                                     Criterion criterion,
                                     double level = 0.95);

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

// The classic simulation: a 25 by 25 grid (u, v = 0 .. 24, u fastest),
// intercept, x1 and x2 standard normal, y = b0 + b1 x1 + b2 x2 + e with
// e normal of standard deviation 0.5; b0 = 3, b1 = 1 + (u + v) / 12,
// b2 = 1 + (36 - (6 - u/2)^2)(36 - (6 - v/2)^2) / 324. beta is n by 3.
struct Simulation {
  Data data;
  std::vector<double> beta;
};
Simulation simulate(std::uint64_t seed = 20020101);

// Diagnoses for figures that mean nothing. Each returns one line naming
// the cause and the remedy, or "" when there is nothing to say.
//
// constant_response: every y is the same, so R^2 is 0/0 and the
// log-likelihood of the exact fit is -inf.
std::string constant_response(const Data &data, const std::string &name);
// scale_problem: the data's magnitudes alone can break the local fits.
// Coordinates whose span s has s^2 beyond the range of a double (above
// about 1e154, or below about 1e-154) make every squared distance inf or
// 0; an x column whose magnitude squared overflows makes the fit NaN; and
// columns so small that the estimated determinant of X'X, the product
// over columns of sum_i x_ik^2, falls below 1e-30 (the module's 32-bit
// determinant must reach 1e-40, and kernel weights only lower it) fail
// every fit. Names the coordinates or the column, and the power of ten to
// rescale by.
std::string scale_problem(const Data &data);
// undefined_figures: a calibration whose residual df n - 2 tr(S) + tr(S'S)
// is at or below 0, up to rounding (1e-9 n; the local models reproduce the
// data, sigma and every test are undefined), or whose RSS is not finite.
std::string undefined_figures(const Data &data, const Local &local);
// figure_warnings: the reported figures that are inf or NaN
// although the fit itself is sound (AICc when n - 2 - tr(S) <= 0, CV when
// some S_ii = 1), one line each.
std::vector<std::string> figure_warnings(const Local &local);

// Root mean square difference between column k of an n by m estimate and
// the same column of the truth.
double rmse(const std::vector<double> &est, const std::vector<double> &truth,
            std::ptrdiff_t n, std::ptrdiff_t k);

// ---- Prediction at new locations ----

// Points at which to predict: coordinates and the model's columns (x is n
// by m, column-major, the columns of Data::x in the same order).
struct Points {
  std::ptrdiff_t n = 0;
  std::vector<double> x, u, v;
};

// The local model at each point, from one gwregse_ call with the point as
// fit point and the calibration's bandwidth (adaptively, the distance from
// the point to its K-th nearest observation, as adapt_ ranks it). With
// C = (X'W0 X)^-1 at the point and s0 = x0 C X'W0 (a row of n), the
// prediction is y0 = x0 b0 and its variance sigma^2 (1 + s0 s0'), the mean's
// sigma^2 s0 s0' (Harris, Fotheringham, Crespo and Charlton 2010), with
// sigma^2 = RSS / (n - 2 tr(S) + tr(S'S)) of the calibration. The standard
// errors of b0 are sqrt(sigma^2 seb) as in Local. At an observation's own
// location everything equals the calibration's figure to the bit.
struct Prediction {
  std::vector<double> bw;                            // n points
  std::vector<double> b, se;                         // n by m
  std::vector<double> yhat, se_mean, se_prediction;  // n
};

// The bandwidth at every point; throws as bandwidths() does.
std::vector<double> bandwidths_at(const Data &data, const Bandwidth &bw,
                                  const Points &at,
                                  const Settings &settings = {});

// Throws when a point's local fit is singular (too few observations within
// its bandwidth), naming the point (counting from 1).
Prediction predict(const Data &data, const Local &local, const Points &at,
                   const Settings &settings = {});

// ---- Local collinearity (Wheeler 2007) ----

// At each observation, with its kernel weights times the prior weights W:
// - corr: the weighted correlation of every pair of covariates about their
//   weighted means, pairs (a, b), a < b, in the order of covariates;
// - vif: per covariate, 1 / (1 - R_k^2), the diagonal of the inverse of the
//   local correlation matrix of the covariates (the intercept left out);
// - condition: the condition number sqrt(lambda_max / lambda_min) of
//   W^(1/2) X with its columns scaled to unit length (intercept included;
//   Belsley, Kuh and Welsch 1980), lambda the eigenvalues of the scaled
//   X'WX;
// - vdp: per column, the variance-decomposition proportion on the smallest
//   singular value, (v_kj^2 / lambda_j) / sum_l (v_kl^2 / lambda_l) for
//   the j of lambda_min. Wheeler (2007) flags a condition number above 30,
//   the more so with two or more proportions above 0.5 on it.
// Matrices are n by columns, column-major.
struct Collinearity {
  std::vector<std::ptrdiff_t> covariates;  // the columns not constant
  std::vector<double> corr, vif, condition, vdp;
  double share_above_30 = 0;  // of the observations
};

// The columns that vary over the observations (the intercept and any other
// constant column are left out).
std::vector<std::ptrdiff_t> covariate_columns(const Data &data);

// bw: one bandwidth per observation, e.g. Local::bw.
Collinearity collinearity(const Data &data, const std::vector<double> &bw,
                          const Settings &settings = {});

// ---- Count and binary responses (Nakaya et al. 2005) ----

enum class Family { gaussian, poisson, binomial };

// Poisson: y_i ~ Poisson(E_i exp(x_i b_i)), log link, with offset E (the
// expected counts; empty: every E_i = 1). Binomial: y_i in {0, 1},
// P(y_i = 1) = 1 / (1 + exp(-x_i b_i)). Each fit iterates until every
// coefficient changes by at most tolerance (1 + |b_k|) in one iteration,
// and fails after max_iterations.
struct GlmOptions {
  Family family = Family::poisson;
  std::vector<double> offset;
  double tolerance = 1e-8;
  int max_iterations = 100;
};

// Iteratively reweighted least squares: with eta = log E + X b, mean mu and
// working weight a = dmu/deta (mu, or mu (1 - mu)), the working response
// z = X b + (y - mu) / a, and the next b the weighted fit of z with weights
// a times the prior weights. Globally by fitse_, from mu = y + 0.1 or
// (y + 0.5) / 2; the standard errors are sqrt(diag (X'AX)^-1).
// Deviance D = sum p_i d_i with d_i = 2 (y log(y / mu) - (y - mu)) or
// -2 (y log mu + (1 - y) log(1 - mu)); the null deviance that of the
// intercept-only model (mean rate sum p y / sum p E, or mean sum p y / sum
// p); percent deviance explained 1 - D / D0; AIC = D + 2k and AICc = D + 2k +
// 2k (k + 1) / (n - k - 1), k = m here.
struct GlmGlobal {
  std::vector<double> b, se, t;
  double deviance = 0, null_deviance = 0, pct_deviance = 0, aic = 0, aicc = 0;
  int iterations = 0;
};

// The local models: at each observation, IRLS from the global estimate,
// every iteration one gwregse_ call there with z as response and a times
// the prior weights as prior weights, over the observations inside the
// bandwidth as the Gaussian fits gather them (Settings::full: over all n;
// the same bits). From the final iteration's call,
// with R = C X'W (W: kernel times prior times working weights):
// S_ii = x_i R e_i, tr(S) = sum S_ii, and var(b_ik) = sum_j R_kj^2 / (p_j
// a_j), the diagonal of C X'W A^-1 W X C. mu_i is that of observation i's own
// model; D, AIC and AICc as above with k = tr(S) (+inf when n - k - 1 <= 0).
// The local percent deviance is 1 - sum_j w_ij d_ij / sum_j w_ij d0_ij over
// the kernel times prior weights, d_ij from model i at observation j and
// d0_ij from the local null model (local mean rate or mean).
struct GlmLocal {
  Family family = Family::poisson;
  Bandwidth bandwidth;
  std::vector<double> bw;
  std::vector<double> b, se, t;  // n by m
  std::vector<double> mu, influence, deviance_residual, local_pct_deviance;
  std::vector<int> iterations;  // per observation
  int max_iterations = 0;       // the most any location needed
  double deviance = 0, null_deviance = 0, pct_deviance = 0, tr_s = 0, aic = 0,
         aicc = 0;
};

// Throws for a response out of range (a negative or fractional count, a
// binary response other than 0 and 1), an offset not positive, or an
// offset with the binomial family.
void validate_glm(const Data &data, const GlmOptions &options);
GlmGlobal fit_global_glm(const Data &data, const GlmOptions &options);

// AICc at one bandwidth, bit for bit what calibrate_glm reports; +inf when
// a local fit is singular or does not converge. start: the global fit.
double glm_score(const Data &data, const Bandwidth &bw,
                 const GlmOptions &options, const GlmGlobal &start,
                 const Settings &settings = {});
double glm_score(const Data &data, const Bandwidth &bw,
                 const GlmOptions &options, const Settings &settings = {});

// Throws naming the first observation whose fit is singular or does not
// converge.
GlmLocal calibrate_glm(const Data &data, const Bandwidth &bw,
                       const GlmOptions &options, const GlmGlobal &start,
                       const Settings &settings = {});

// The golden-section search of select() with the GLM's AICc.
Selection select_glm(const Data &data, Kind kind, const GlmOptions &options,
                     const GlmGlobal &start, const Settings &settings = {},
                     const SearchHooks &hooks = {}, double tol = 1e-4);

}  // namespace zelvan::gwr

#endif
