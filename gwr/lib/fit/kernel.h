// The module's bi-square kernel, for the host passes that need each
// observation's weight around a location beside the module's own fit, and
// the checked bandwidth adapt_ is asked for.
#ifndef ZELVAN_GWR_KERNEL_H
#define ZELVAN_GWR_KERNEL_H

#include <cmath>
#include <cstddef>
#include <string>

#include "zelvan_gwr/data.h"

namespace zelvan::gwr::detail {

// The squared distance from the location (u0, v0) to (uj, vj), the
// u-square first, as the module forms it.
inline double distance2(double u0, double v0, double uj, double vj) {
  const double dx = (u0 - uj) * (u0 - uj);
  const double dy = (v0 - vj) * (v0 - vj);
  return dx + dy;
}

// The module's weight of one observation at (uj, vj) with prior weight wt2
// around (u0, v0) with bandwidth squared bw2: (1 - d2/bw2)^2 wt2 where d2 is
// not above bw2, else 0. The test is strict, so a NaN takes the formula.
// At bw2 = 0 the formula is 0/0 on the location: the module gives the
// prior weight there instead, as kernel() does after this. kernel_at takes
// the square distance d2 already formed.
inline double kernel_at(double d2, double bw2, double wt2) {
  if (d2 > bw2) return 0.0;
  const double r = 1.0 - d2 / bw2;
  return (r * r) * wt2;
}
inline double kernel_weight(double u0, double v0, double uj, double vj,
                            double bw2, double wt2) {
  return kernel_at(distance2(u0, v0, uj, vj), bw2, wt2);
}

// k[j] = (1 - d2/bw2)^2 where d2 is not above bw2, else 0 (kernel_weight
// with a unit prior weight), so k[j] > 0 exactly where the module gives
// observation j a positive kernel factor. A zero bandwidth gives 1 to an
// observation on the location, as the module does.
inline void kernel(const Data &d, double uloc, double vloc, double bw,
                   double *k) {
  const double bw2 = bw * bw;
  for (std::ptrdiff_t j = 0; j < d.n; ++j)
    k[j] = kernel_weight(uloc, vloc, d.u[j], d.v[j], bw2, 1.0);
  if (bw2 == 0.0)
    for (std::ptrdiff_t j = 0; j < d.n; ++j)
      if (distance2(uloc, vloc, d.u[j], d.v[j]) == 0.0) k[j] = 1.0;
}

// Checks a bandwidth for n observations (throws Error) and, for an adaptive
// one, returns the fraction q that makes adapt_ rank exactly K: adapt_
// ranks trunc((n - 1) q + 0.5) + 1, and this q lands within an ulp or two of
// K - 1 before the half is added. Every adaptive path forms q here.
inline double adapt_fraction(std::ptrdiff_t n, const Bandwidth &bw) {
  if (bw.kind == Kind::fixed) {
    if (!(bw.distance > 0) || !std::isfinite(bw.distance))
      throw Error("a fixed bandwidth must be a positive finite distance");
    return 0.0;
  }
  if (bw.neighbours < 1 || bw.neighbours > n)
    throw Error("the number of neighbours must lie between 1 and the " +
                std::to_string(n) + " observations");
  return n == 1 ? 0.0
                : static_cast<double>(bw.neighbours - 1) /
                      static_cast<double>(n - 1);
}

// The rank adapt_ takes for fraction q among n observations:
// trunc((n - 1) q + 0.5) + 1, at least 1 and at most n. The gathered
// bandwidths take this rank of the index's distances.
inline std::ptrdiff_t adapt_rank(std::ptrdiff_t n, double q) {
  const double r = static_cast<double>(n - 1) * q + 0.5;
  const std::ptrdiff_t rank =
      r >= 1.0 ? static_cast<std::ptrdiff_t>(r) + 1 : 1;
  return rank < n ? rank : n;
}

}  // namespace zelvan::gwr::detail

#endif
