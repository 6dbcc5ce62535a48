// The local-regression kernels for every x86-64 processor: two locations
// per vector (SSE2).
#include <emmintrin.h>

#include <cstddef>

#include "local/kernels.h"

namespace zelvan::local {
namespace {
constexpr int W = 2;
typedef double vd __attribute__((vector_size(8 * W)));
typedef decltype(vd{} > vd{}) vm;
inline bool all_set(vm m) {
  return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3;
}
inline vd bcast(const double *p) {
  return reinterpret_cast<vd>(_mm_load1_pd(p));
}
#include "local/kernels_impl.h"
}  // namespace

const Kernels kBaselineKernels = {W, cross, seb, hrows};

}  // namespace zelvan::local
