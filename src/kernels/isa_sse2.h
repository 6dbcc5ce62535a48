// The vector vocabulary of the baseline kernels: two double lanes (SSE2,
// present on every x86-64 processor). Its names live in the anonymous
// namespace of the one file that includes it, baseline.cpp.
#ifndef ZELVAN_KERNELS_ISA_SSE2_H
#define ZELVAN_KERNELS_ISA_SSE2_H

#include <emmintrin.h>

#include <cstddef>

namespace zelvan::kernels {
namespace {

constexpr int W = 2;
typedef double vd __attribute__((vector_size(8 * W)));
typedef decltype(vd{} > vd{}) vm;

// One double from memory into every lane.
inline vd bcast(const double *p) {
  return reinterpret_cast<vd>(_mm_load1_pd(p));
}
// True when every lane of the mask is set.
inline bool all_set(vm m) {
  return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3;
}

#include "kernels/lanes.h"

}  // namespace
}  // namespace zelvan::kernels

#endif
