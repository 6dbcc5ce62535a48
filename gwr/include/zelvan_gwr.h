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
  static Bandwidth adaptive(std::ptrdiff_t k) { return {Kind::adaptive, 0, k}; }
};

enum class Criterion { aicc, cv };

struct Settings {
  int threads = 0;  // 0 or less: one per core
  // Every local fit runs over all n observations (the module's full calls)
  // instead of over the neighbours gathered from the spatial index. The
  // results are the same bits; this is for comparison.
  bool full = false;
  // Called on the calling thread while a pass over the observations runs,
  // and once more at its end with done == total.
  std::function<void(std::ptrdiff_t done, std::ptrdiff_t total)> progress;
};

// Global weighted least squares with the prior weights. Errors are taken
// to share one variance, estimated by RSS / (n - m); the standard errors
// use the variance factors of fitse_, the diagonal of C X'W^2 X C with
// C = (X'WX)^-1, which is C itself when every prior weight is 1.
struct Global {
  std::vector<double> b, se, t;  // m each
  double rss = 0, sigma = 0, r2 = 0, adj_r2 = 0, aicc = 0;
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
      local_r2;                           // n each
  double rss = 0;                         // sum of squared residuals
  double tr_s = 0, tr_sts = 0;            // tr(S), tr(S'S)
  double df = 0;                          // n - 2 tr(S) + tr(S'S)
  double sigma = 0;                       // sqrt(rss / df)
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
  std::function<void(const Trial &)> trial;  // after each new evaluation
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

// Root mean square difference between column k of an n by m estimate and
// the same column of the truth.
double rmse(const std::vector<double> &est, const std::vector<double> &truth,
            std::ptrdiff_t n, std::ptrdiff_t k);

}  // namespace zelvan::gwr

#endif
