// Tests of the local estimates: p-values, and the levels and critical
// values that allow for testing at every observation at once.
#include <cmath>
#include <cstddef>
#include <vector>

#include "inference/significance.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"

namespace zelvan::gwr {

std::vector<double> local_p_values(const Local &local) {
  std::vector<double> p(local.t.size());
  for (std::size_t e = 0; e < p.size(); ++e)
    p[e] = t_p_value(local.t[e], local.df);
  return p;
}

LocalTests local_tests(const Data &data, const Local &local, double alpha) {
  const std::ptrdiff_t n = data.n, m = data.m;
  LocalTests r;
  r.alpha = alpha;
  r.adjusted = adjusted_alpha(alpha, m, local.tr_s);
  r.df = local.df;
  r.critical = critical_t(r.adjusted, r.df);
  r.share.assign(m, std::nan(""));
  if (std::isnan(r.critical)) return r;
  const std::vector<int> s = significance(local, r);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    std::ptrdiff_t hits = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i)
      if (s[k * n + i] != 0) ++hits;
    r.share[k] = static_cast<double>(hits) / static_cast<double>(n);
  }
  return r;
}

// Decided on the p-value, so that the listwise sig_ and p_ agree to the
// last bit: the quantile and the tail probability are separate
// evaluations, each rounded, and may disagree right at the critical
// value. Away from it |t| decides alone: within a relative 1e-6 of the
// critical value the tail probability moves by about t^2 1e-6 relative,
// many orders of magnitude beyond either rounding, so only the cells in
// that margin need their p-value (a tail in long double is the costly
// part of the tests).
detail::Significance::Significance(const LocalTests &tests) : tests_(tests) {
  constexpr double kMargin = 1e-6;
  below_ = tests.critical * (1.0 - kMargin);
  above_ = tests.critical * (1.0 + kMargin);
}

int detail::Significance::operator()(double t) const {
  if (std::isnan(tests_.critical)) return 0;
  const double a = std::fabs(t);
  const bool sig = a > above_   ? true
                   : a < below_ ? false
                                : t_p_value(t, tests_.df) < tests_.adjusted;
  if (!sig) return 0;
  return t > 0 ? 1 : -1;
}

std::vector<int> significance(const Local &local, const LocalTests &tests) {
  std::vector<int> s(local.t.size(), 0);
  if (std::isnan(tests.critical)) return s;
  const detail::Significance of(tests);
  for (std::size_t e = 0; e < s.size(); ++e) s[e] = of(local.t[e]);
  return s;
}

}  // namespace zelvan::gwr
