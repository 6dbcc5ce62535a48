/*
 * Settles the vector width once per process: ask() takes the widest lanes the processor reports, a
 * test build may lower that, and simd() keeps the answer for later calls.
 */
#include "fit/simd.h"

#include <cstdlib>
#include <cstring>

namespace zelvan::gwr::detail {

namespace {

Simd ask() {
  Simd has = Simd::plain;
#if defined(__GNUC__) && defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f"))
    has = Simd::avx512;
  else if (__builtin_cpu_supports("avx2"))
    has = Simd::avx2;
#endif
#ifdef ZELVAN_GWR_TEST_HOOKS
  if (const char *want = std::getenv("ZELVAN_TEST_SIMD")) {
    const Simd cap = std::strcmp(want, "plain") == 0  ? Simd::plain
                     : std::strcmp(want, "avx2") == 0 ? Simd::avx2
                                                      : Simd::avx512;
    // Relies on Simd being declared narrowest first; a request above what the processor has
    // changes nothing.
    if (cap < has) has = cap;
  }
#endif
  return has;
}

}  // namespace

Simd simd() {
  static const Simd has = ask();
  return has;
}

}  // namespace zelvan::gwr::detail
