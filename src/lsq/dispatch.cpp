// The dispatch point. The processor's features come from the compiler
// runtime's own start-up detection (which also checks that the operating
// system saves the 256-bit registers); nothing is cached here. A build
// with ZELVAN_BASELINE_ONLY has no AVX2 kernels at all.
#include "lsq/dispatch.h"

namespace zelvan {

bool use_avx2() {
#if defined(ZELVAN_BASELINE_ONLY)
  return false;
#else
  return __builtin_cpu_supports("avx2");
#endif
}

}  // namespace zelvan
