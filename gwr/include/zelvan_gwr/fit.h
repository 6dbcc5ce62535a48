// The calibration: the global model, the local models at the observations,
// their bandwidths and the criteria of a bandwidth.
//
// The library owns every array the module needs (one workspace per thread).
// Fit points are always the observations themselves. Threads split the
// observations into contiguous blocks; every sum that feeds a reported
// number is formed afterwards, over the observations in increasing order,
// so no result depends on the number of threads.
#ifndef ZELVAN_GWR_FIT_H
#define ZELVAN_GWR_FIT_H

#include <cstddef>
#include <vector>

#include "zelvan_gwr/data.h"

namespace zelvan::gwr {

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
// CV is the mean of (e_i / (1 - S_ii))^2. The adjusted R^2 is
//     1 - (RSS / df) / (TSS / (n - 1)) = 1 - (1 - R^2) (n - 1) / df
// on the residual df = n - 2 tr(S) + tr(S'S), n less the effective number
// of parameters 2 tr(S) - tr(S'S) of Fotheringham, Brunsdon and Charlton
// (2002): the residual variance RSS / df over the response's.
// A global fit (S its hat matrix, tr(S) = tr(S'S) = m) gives Global's
// adj_r2, on n - m; multiscale GWR uses the same formula.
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

}  // namespace zelvan::gwr

#endif
