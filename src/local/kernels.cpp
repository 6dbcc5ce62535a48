// The local-regression kernel table for this processor.
#include "local/kernels.h"

#include "lsq/dispatch.h"

namespace zelvan::local {

const Kernels &kernels() {
#if !defined(ZELVAN_BASELINE_ONLY)
  if (use_avx2()) return kAvx2Kernels;
#endif
  return kBaselineKernels;
}

}  // namespace zelvan::local
