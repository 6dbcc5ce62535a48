// Student's t for the tests of the local estimates. The quantiles and tail
// probabilities come from Boost.Math; they feed reported figures, not the
// bit-exact sums.
//
// The two-sided tail is the regularised incomplete beta
// p = I_x(df/2, 1/2), x = df / (df + t^2), evaluated in double: Boost
// promotes a double argument to long double by default, and there the x87
// powl of its series made the p-values of a listwise table cost more than
// the calibration on one thread. Each range of |t| takes the form whose
// argument is formed without cancellation: near t = 0, 1 - I_z(1/2, df/2)
// with z = t^2 / (df + t^2) (the complement of a small value); then
// I_z's complement directly while z is small; far in the tail I_x with x
// small. So the result holds about 13 significant digits from p = 1 down to
// the smallest normal double (tested against long double closed forms and
// the long double incomplete beta), where the distribution's own
// complement lost up to eight digits at df = 1 near t = 0. The quantile is
// one call per run and stays in long double.
#include <cmath>
#include <cstddef>
#include <limits>

#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>

#include "zelvan_gwr/inference.h"

namespace zelvan::gwr {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using InDouble = boost::math::policies::policy<
    boost::math::policies::promote_double<false>>;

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
  const double a = std::fabs(t), t2 = a * a;
  if (a < 0.5)
    return 1.0 - boost::math::ibeta(0.5, df / 2, t2 / (df + t2), InDouble());
  if (t2 < df)
    return boost::math::ibetac(0.5, df / 2, t2 / (df + t2), InDouble());
  return boost::math::ibeta(df / 2, 0.5, df / (df + t2), InDouble());
}

}  // namespace zelvan::gwr
