// The scale-free test of a fit's design (singular.h).
#include "fit/singular.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "fit/workspace.h"

namespace zelvan::gwr::detail {

namespace {

constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;

bool all_finite(const double *a, std::ptrdiff_t size) {
  for (std::ptrdiff_t e = 0; e < size; ++e)
    if (!std::isfinite(a[e])) return false;
  return true;
}

// A NaN weight compares false and is not counted.
std::ptrdiff_t positive_weights(const double *wt, std::ptrdiff_t c) {
  std::ptrdiff_t p = 0;
  for (std::ptrdiff_t j = 0; j < c; ++j)
    if (wt[j] > 0) ++p;
  return p;
}

}  // namespace

double singular_distance(const double *xtx, const double *xtxinv,
                         std::ptrdiff_t m) {
  // A_s^-1 = D^1/2 (X'WX)^-1 D^1/2; its 1-norm is its largest column sum.
  // Called once a fit: no allocation for the usual widths.
  constexpr std::ptrdiff_t kOnStack = 16;
  double on_stack[kOnStack];
  std::vector<double> wide;
  if (m > kOnStack) wide.resize(m);
  double *s = m > kOnStack ? wide.data() : on_stack;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // Negated so that a NaN on the diagonal also gives 0, as a negative entry does, before the
    // square root.
    if (!(xtx[k * m + k] > 0)) return 0;
    s[k] = std::sqrt(xtx[k * m + k]);
  }
  double norm = 0;
  for (std::ptrdiff_t l = 0; l < m; ++l) {
    double col = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k)
      col = std::fabs((xtxinv[l * m + k] * s[k]) * s[l]) + col;
    // The comparison below would drop a NaN column; returned instead, it makes the >= in
    // design_holds false, so the fit fails.
    if (std::isnan(col)) return col;
    if (col > norm) norm = col;
  }
  return 1.0 / norm;
}

// With p = 99 and m = 3, ku is 100 * 2^-53, about 1.11e-14, and the bound about 3.33e-14.
double rounding_bound(std::ptrdiff_t p, std::ptrdiff_t m) {
  const double ku = static_cast<double>(p + 1) * kUnitRoundoff;
  return static_cast<double>(m) * (ku / (1.0 - ku));
}

bool design_holds(const double *xtx, const double *xtxinv, const double *wt,
                  std::ptrdiff_t c, std::ptrdiff_t m) {
  const std::ptrdiff_t p = positive_weights(wt, c);
  if (p < m) return false;
  // Comes after the count, so too few positive weights fail even here, and before
  // singular_distance, whose 0 or NaN for such a matrix would be taken as singular.
  if (!all_finite(xtx, m * m)) return true;
  return singular_distance(xtx, xtxinv, m) >= rounding_bound(p, m);
}

}  // namespace zelvan::gwr::detail
