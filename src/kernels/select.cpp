// The one run-time choice of the library: which kernel table runs. The
// processor's features come from the compiler runtime's own start-up
// detection (which also checks that the operating system saves the 256-bit
// registers); nothing is cached here. A build with ZELVAN_BASELINE_ONLY has
// no AVX2 kernels at all.
#include <cstddef>

#include "kernels/kernels.h"

namespace zelvan::kernels {

const Kernels &kernels() {
#if !defined(ZELVAN_BASELINE_ONLY)
  if (__builtin_cpu_supports("avx2")) return kAvx2;
#endif
  return kBaseline;
}

bool products_finite(const double *x, const double *y, std::ptrdiff_t n,
                     std::ptrdiff_t m, double *maxx) {
  const double big = 1.7976931348623157e308;
  double my = 1.0;
  const Kernels &k = kernels();
  bool finite = k.scan_finite(x, n > 0 && m > 0 ? n * m : 0, maxx);
  if (y) finite = k.scan_finite(y, n > 0 ? n : 0, &my) && finite;
  // Rounding is monotonic, so no product of two values exceeds these.
  return finite && *maxx * *maxx <= big && *maxx * my <= big;
}

}  // namespace zelvan::kernels
