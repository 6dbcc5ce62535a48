// The local-regression kernels for processors with AVX2: four locations
// per vector. Compiled with -mavx2 alone: no fused multiply-add may appear.
#include <immintrin.h>

#include <cstddef>

#include "local/kernels.h"

#if defined(__FMA__)
#error "the kernels must be compiled without FMA"
#endif

namespace zelvan::local {
namespace {
constexpr int W = 4;
typedef double vd __attribute__((vector_size(8 * W)));
typedef decltype(vd{} > vd{}) vm;
inline bool all_set(vm m) {
  return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 15;
}
inline vd bcast(const double *p) {
  return reinterpret_cast<vd>(_mm256_broadcast_sd(p));
}
#include "local/kernels_impl.h"
}  // namespace

const Kernels kAvx2Kernels = {W, cross, seb, hrows};

}  // namespace zelvan::local
