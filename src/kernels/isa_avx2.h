// The vector vocabulary of the AVX2 kernels: four double lanes. Its names
// live in the anonymous namespace of the one file that includes it,
// avx2.cpp, which is compiled with -mavx2 alone: no fused multiply-add may
// appear.
#ifndef ZELVAN_KERNELS_ISA_AVX2_H
#define ZELVAN_KERNELS_ISA_AVX2_H

#include <immintrin.h>

#if defined(__FMA__)
#error "the kernels must be compiled without FMA"
#endif

#include <cstddef>

namespace zelvan::kernels {
namespace {

constexpr int W = 4;
typedef double vd __attribute__((vector_size(8 * W)));
typedef decltype(vd{} > vd{}) vm;

// One double from memory into every lane.
inline vd bcast(const double *p) {
  return reinterpret_cast<vd>(_mm256_broadcast_sd(p));
}
// True when every lane of the mask is set.
inline bool all_set(vm m) {
  return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 15;
}

#include "kernels/lanes.h"

}  // namespace
}  // namespace zelvan::kernels

#endif
