// The one run-time choice of the library: whether the AVX2 kernels may run.
// Every kernel has a baseline x86-64 version and an AVX2 version that give
// the same bits; this decides which table the callers get.
#ifndef ZELVAN_LSQ_DISPATCH_H
#define ZELVAN_LSQ_DISPATCH_H

namespace zelvan {

// True when the processor and the operating system support AVX2 and the
// library was built with its AVX2 kernels.
bool use_avx2();

}  // namespace zelvan

#endif
