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

// k[j] = (1 - d2/bw2)^2 where d2 is not above bw2, else 0; by the same
// operations as the module's fits, so k[j] > 0 exactly where the module
// gives observation j a positive kernel factor. A zero bandwidth gives 1 to
// an observation on the location, as the module does.
inline void kernel(const Data &d, double uloc, double vloc, double bw,
                   double *k) {
  const double bw2 = bw * bw;
  for (std::ptrdiff_t j = 0; j < d.n; ++j) {
    const double dx = (uloc - d.u[j]) * (uloc - d.u[j]);
    const double dy = (vloc - d.v[j]) * (vloc - d.v[j]);
    const double d2 = dx + dy;
    if (d2 > bw2) {
      k[j] = 0.0;
    } else if (bw2 == 0.0 && d2 == 0.0) {
      k[j] = 1.0;
    } else {
      const double r = 1.0 - d2 / bw2;
      k[j] = r * r;
    }
  }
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

}  // namespace zelvan::gwr::detail

#endif
