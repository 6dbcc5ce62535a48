// The Gaussian likelihood of a least-squares fit, as every model's
// criteria use it.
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

}  // namespace zelvan::gwr::detail

#endif
