// The Gaussian likelihood, the residual df and the adjusted R^2 of a
// least-squares fit, as every model's criteria use them.
#ifndef ZELVAN_GWR_LIKELIHOOD_H
#define ZELVAN_GWR_LIKELIHOOD_H

#include <cmath>
#include <numbers>

namespace zelvan::gwr::detail {

// n ln(RSS/n) + n ln(2 pi) for n = nn observations: -2 log L without its
// last term n, which AICc replaces by its own.
inline double log_rss_terms(double nn, double rss) {
  constexpr double two_pi = 2.0 * std::numbers::pi;
  return nn * std::log(rss / nn) + nn * std::log(two_pi);
}

// -2 log L = n ln(RSS/n) + n ln(2 pi) + n.
inline double neg2_log_likelihood(double nn, double rss) {
  return log_rss_terms(nn, rss) + nn;
}

// The residual df n - 2 tr(S) + tr(S'S) = tr((I - S)'(I - S)) of a linear
// smoother y-hat = S y: E[RSS] = sigma^2 times it when the fit is unbiased.
inline double residual_df(double nn, double tr_s, double tr_sts) {
  return (nn - 2.0 * tr_s) + tr_sts;
}

// 1 - (RSS / df) / (TSS / (n - 1)) = 1 - (1 - R^2) (n - 1) / df: the
// residual variance over the response's, each on its own df. With df =
// n - m it is the least-squares adjusted R^2; see zelvan_gwr/fit.h.
inline double adjusted_r2(double r2, double nn, double df) {
  return 1.0 - (1.0 - r2) * (nn - 1.0) / df;
}

}  // namespace zelvan::gwr::detail

#endif
