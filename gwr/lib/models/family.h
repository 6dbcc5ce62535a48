// The two families' mean, working weight and deviance, shared by the
// Poisson and binomial GWR and the mixed model's GLM.
#ifndef ZELVAN_GWR_FAMILY_H
#define ZELVAN_GWR_FAMILY_H

#include <cmath>

#include "zelvan_gwr/models.h"

namespace zelvan::gwr::detail {

// The mean and the working weight dmu/deta (the variance function, both
// links being canonical) at linear predictor eta.
inline void mean_weight(Family f, double eta, double &mu, double &a) {
  if (f == Family::poisson) {
    mu = std::exp(eta);
    a = mu;
  } else {
    mu = 1.0 / (1.0 + std::exp(-eta));
    a = mu * (1.0 - mu);
  }
}

// One observation's deviance contribution (without its prior weight).
// The binomial one is taken from eta, so a mean that rounds to 0 or 1 still
// gives a finite figure.
inline double unit_deviance(Family f, double y, double mu, double eta) {
  if (f == Family::poisson) {
    const double t = y > 0 ? y * std::log(y / mu) : 0.0;
    return 2.0 * (t - (y - mu));
  }
  // -2 log mu = 2 log(1 + e^-eta); -2 log(1 - mu) = 2 log(1 + e^eta).
  return y > 0 ? 2.0 * std::log1p(std::exp(-eta))
               : 2.0 * std::log1p(std::exp(eta));
}

}  // namespace zelvan::gwr::detail

#endif
