// Models beyond the Gaussian GWR at the observations: prediction at new
// locations, local collinearity, Poisson and binomial GWR, and the classic
// simulation with the error of its recovered surfaces. Multiscale GWR has
// a header of its own.
#ifndef ZELVAN_GWR_MODELS_H
#define ZELVAN_GWR_MODELS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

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
// and fails after max_iterations. The global fit stops at the first
// iteration from the second on that meets the test; a local fit runs one
// iteration more after the first that meets it (its count includes that
// one), so its weights are those of the converged estimate.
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
// p); pct_deviance, the proportion of deviance explained (a fraction, not a
// percentage), 1 - D / D0; AIC = D + 2k and AICc = D + 2k + 2k (k + 1) /
// (n - k - 1), k = m here.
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
// local_pct_deviance, the local proportion of deviance explained (a
// fraction), is 1 - sum_j w_ij d_j / sum_j w_ij d0_ij over the kernel times
// prior weights w_ij of the fit at i: d_j = r_j^2 is observation j's own
// unit deviance, from its own model (mu_j), as the Gaussian local R^2 takes
// each observation's own residual (Fotheringham, Brunsdon and Charlton
// 2002), and d0_ij that under the local null model at i (the local mean
// rate or mean).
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

// The same AICc with, when it is +inf, why: the first location whose fit is
// singular, does not converge (possible separation, for the binomial) or
// diverges, or n - tr(S) - 1 not positive. why is empty for a finite AICc.
struct GlmScore {
  double aicc = 0;
  std::string why;
};
GlmScore glm_trial(const Data &data, const Bandwidth &bw,
                   const GlmOptions &options, const GlmGlobal &start,
                   const Settings &settings = {});

// Throws naming the first observation whose fit is singular or does not
// converge.
GlmLocal calibrate_glm(const Data &data, const Bandwidth &bw,
                       const GlmOptions &options, const GlmGlobal &start,
                       const Settings &settings = {});

// Prediction at new points: at each point the IRLS of calibrate_glm from
// the global estimate start, with the point as fit point, the
// calibration's bandwidth there (bandwidths_at) and the kernel over all n
// observations; b and se as GlmLocal's, eta = log E0 + x0 b with E0 the
// point's expected count (offset, one per point, or empty for 1) and mu
// its mean. At an observation's own location (and its offset) b, se and mu
// are the calibration's. Throws naming the first point whose fit is
// singular or does not converge.
struct GlmPrediction {
  std::vector<double> bw;     // n points
  std::vector<double> b, se;  // n by m
  std::vector<double> eta, mu;
};
GlmPrediction predict_glm(const Data &data, const GlmOptions &options,
                          const GlmGlobal &start, const GlmLocal &local,
                          const Points &at,
                          const std::vector<double> &offset = {},
                          const Settings &settings = {});

// The local tests. The dispersion of both families is known (1), so a
// local t = b / se is referred to the standard normal, as the global fit's
// z is: p = 2 (1 - Phi(|t|)) = erfc(|t| / sqrt 2), n by m like GlmLocal::t.
// glm_local_tests: the adjusted level alpha' = alpha m / tr(S) (da Silva
// and Fotheringham 2016), the critical |t| Phi^-1(1 - alpha'/2) and per
// column the share of the observations significant. An estimate is
// significant when its p is below alpha' (so exactly when |t| exceeds the
// critical value, without rounding deciding a tie otherwise);
// glm_significance gives +1 or -1, the sign of t, there and 0 elsewhere.
// With alpha' not inside (0, 1) the critical value and the shares are NaN
// and no estimate is significant.
std::vector<double> glm_p_values(const GlmLocal &local);
std::vector<int> glm_significance(const GlmLocal &local, double adjusted);
LocalTests glm_local_tests(const Data &data, const GlmLocal &local,
                           double alpha);

// The golden section of the GLM's AICc over the bracket of select(): the
// caller's, or by default from the lowest non-singular bandwidth to the
// whole data, capped past kWholeDataLimit observations (default_range); a
// trial of +inf AICc passes its reason to SearchHooks::undefined.
Selection select_glm(const Data &data, Kind kind, const GlmOptions &options,
                     const GlmGlobal &start, const Settings &settings = {},
                     const SearchHooks &hooks = {}, double tol = 1e-4,
                     const Bracket *bracket = nullptr);

}  // namespace zelvan::gwr

#endif
