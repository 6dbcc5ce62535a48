// The weighted-fit kernels for processors with AVX2: four lanes. Compiled
// with -mavx2 alone: no fused multiply-add may appear.
#include <immintrin.h>

#include <cstddef>

#include "lsq/kernels.h"

#if defined(__FMA__)
#error "the kernels must be compiled without FMA"
#endif

namespace zelvan::lsq {
namespace {
constexpr int W = 4;
typedef double vd __attribute__((vector_size(8 * W)));
inline vd bcast(const double *p) {
  return reinterpret_cast<vd>(_mm256_broadcast_sd(p));
}
#include "lsq/kernels_impl.h"
}  // namespace

const Kernels kAvx2Kernels = {xprod, rcx, scan};

}  // namespace zelvan::lsq
