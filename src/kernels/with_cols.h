// The one place that turns a run-time column count into a compile-time one:
// with_cols<Max>(m, f) calls f.template operator()<m>() for 1 <= m <= Max
// (f a lambda of the form []<int M>() { ... }) and does nothing otherwise,
// so every kernel is instantiated once per column count with its loops
// unrolled.
#ifndef ZELVAN_KERNELS_WITH_COLS_H
#define ZELVAN_KERNELS_WITH_COLS_H

#include <utility>

namespace zelvan::kernels {

template <int Max, class F>
inline void with_cols(int m, F &&f) {
  [&]<int... C>(std::integer_sequence<int, C...>) {
    (void)((m == C + 1 ? (f.template operator()<C + 1>(), true) : false) ||
           ...);
  }
  (std::make_integer_sequence<int, Max>{});
}

}  // namespace zelvan::kernels

#endif
