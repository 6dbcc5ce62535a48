// The weighted-fit kernel table for this processor, and the scan that
// decides whether observations of zero weight may be skipped.
#include "lsq/kernels.h"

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
  double my = 1.0;
  const Kernels &k = kernels();
  bool finite = k.scan(x, n > 0 && m > 0 ? n * m : 0, maxx);
  if (y) finite = k.scan(y, n > 0 ? n : 0, &my) && finite;
  // Rounding is monotonic, so no product of two values exceeds these.
  return finite && *maxx * *maxx <= big && *maxx * my <= big;
}

}  // namespace zelvan::lsq
