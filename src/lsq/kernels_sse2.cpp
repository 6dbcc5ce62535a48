// The weighted-fit kernels for every x86-64 processor: two lanes (SSE2).
#include <emmintrin.h>

#include <cstddef>

#include "lsq/kernels.h"

namespace zelvan::lsq {
namespace {
constexpr int W = 2;
typedef double vd __attribute__((vector_size(8 * W)));
inline vd bcast(const double *p) {
  return reinterpret_cast<vd>(_mm_load1_pd(p));
}
#include "lsq/kernels_impl.h"
}  // namespace

const Kernels kBaselineKernels = {xprod, rcx, scan};

}  // namespace zelvan::lsq
