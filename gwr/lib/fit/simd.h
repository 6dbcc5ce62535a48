// The widest vector lanes the host's own loops use: the index's tests and
// copies, the rows of S, the multiscale products. Every width gives the
// same bits; only the time differs.
#ifndef ZELVAN_GWR_SIMD_H
#define ZELVAN_GWR_SIMD_H

namespace zelvan::gwr::detail {

enum class Simd { plain, avx2, avx512 };

// What the processor has, asked when first needed (not before main, when
// the answer may not be ready yet). The test build can ask for narrower
// lanes, ZELVAN_TEST_SIMD=plain or avx2, so that every path runs on one
// machine.
Simd simd();

}  // namespace zelvan::gwr::detail

#endif
