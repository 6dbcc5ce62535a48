// The weighted-fit kernel table for this processor, and the scan that
// decides whether observations of zero weight may be skipped.
#include "lsq/kernels.h"

#include <cmath>
#include <cstddef>

#include "lsq/dispatch.h"

namespace zelvan::lsq {

const Kernels &kernels() {
#if !defined(ZELVAN_BASELINE_ONLY)
  if (use_avx2()) return kAvx2Kernels;
#endif
  return kBaselineKernels;
}

bool products_finite(const double *x, const double *y, std::ptrdiff_t n,
                     std::ptrdiff_t m, double *maxx) {
  const double big = 1.7976931348623157e308;
  double mx = 0.0, my = 1.0;
  bool finite = true;
  for (std::ptrdiff_t e = 0; e < n * m; ++e) {
    const double a = std::fabs(x[e]);
    finite = finite && a <= big;  // false for infinities and NaN
    mx = a > mx ? a : mx;
  }
  if (y) {
    my = 0.0;
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      const double a = std::fabs(y[k]);
      finite = finite && a <= big;
      my = a > my ? a : my;
    }
  }
  *maxx = mx;
  // Rounding is monotonic, so no product of two values exceeds these.
  return finite && mx * mx <= big && mx * my <= big;
}

}  // namespace zelvan::lsq
