// Student's t for the tests of the local estimates. The quantiles and tail
// probabilities come from Boost.Math, which evaluates them to near full
// double precision; they feed reported figures, not the bit-exact sums.
#include <cmath>
#include <cstddef>
#include <limits>

#include <boost/math/distributions/students_t.hpp>

#include "zelvan_gwr/inference.h"

namespace zelvan::gwr {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double adjusted_alpha(double alpha, std::ptrdiff_t m, double tr_s) {
  if (!(alpha > 0 && alpha < 1) || !(tr_s > 0) || m < 1) return kNaN;
  return alpha * static_cast<double>(m) / tr_s;
}

double t_quantile(double p, double df) {
  if (!(p > 0 && p < 1) || !(df > 0) || std::isinf(df)) return kNaN;
  return boost::math::quantile(boost::math::students_t(df), p);
}

double critical_t(double alpha, double df) {
  if (!(alpha > 0 && alpha < 1)) return kNaN;
  return t_quantile(1.0 - alpha / 2.0, df);
}

double t_p_value(double t, double df) {
  if (std::isnan(t) || !(df > 0) || std::isinf(df)) return kNaN;
  if (std::isinf(t)) return 0.0;
  return 2.0 * boost::math::cdf(boost::math::complement(
                   boost::math::students_t(df), std::fabs(t)));
}

}  // namespace zelvan::gwr
