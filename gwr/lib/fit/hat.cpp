// The hat row and variance factors of one fit (hat.h).
#include "fit/hat.h"

#include <cstddef>
#include <vector>

#include "fit/simd.h"

namespace zelvan::gwr::detail {

namespace {

constexpr int kStretch = 64;  // observations formed side by side
constexpr int kFixed = 8;     // widths unrolled at compile time

// X(k, j) for the stretch j0 .. j0 + len - 1 into a (row k from a + k
// kStretch), and s_j into s. mm is M, or m when M is 0.
template <int M>
[[gnu::always_inline]] inline void stretch(const double *xi,
                                           const double *inv, const double *x,
                                           const double *w, std::ptrdiff_t c,
                                           std::ptrdiff_t m,
                                           std::ptrdiff_t j0, int len,
                                           double *a, double *s) {
  if constexpr (M > 0) {
    // Each observation's sums in registers, observations across the lanes.
    (void)m;
    for (int t = 0; t < len; ++t) {
      const std::ptrdiff_t j = j0 + t;
      double sj = 0;
#pragma GCC unroll 8
      for (int k = 0; k < M; ++k) {
        double acc = 0;
#pragma GCC unroll 8
        for (int l = 0; l < M; ++l)
          acc = (inv[l * M + k] * x[l * c + j]) * w[j] + acc;
        a[k * kStretch + t] = acc;
        sj = xi[k] * acc + sj;
      }
      s[t] = sj;
    }
  } else {
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      double *ak = a + k * kStretch;
      for (int t = 0; t < len; ++t) ak[t] = 0;
      for (std::ptrdiff_t l = 0; l < m; ++l) {
        const double e = inv[l * m + k];
        const double *xl = x + l * c + j0;
        for (int t = 0; t < len; ++t) ak[t] = (e * xl[t]) * w[j0 + t] + ak[t];
      }
    }
    for (int t = 0; t < len; ++t) s[t] = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const double e = xi[k];
      const double *ak = a + k * kStretch;
      for (int t = 0; t < len; ++t) s[t] = e * ak[t] + s[t];
    }
  }
}

template <int M>
[[gnu::always_inline]] inline HatRow row(const double *xi, const double *inv,
                                         const double *x, const double *w,
                                         const double *y, std::ptrdiff_t c,
                                         std::ptrdiff_t m,
                                         std::ptrdiff_t self, double *seb,
                                         double *a) {
  const std::ptrdiff_t mm = M ? M : m;
  HatRow h;
  double s[kStretch];
  if (seb)
    for (std::ptrdiff_t k = 0; k < mm; ++k) seb[k] = 0;
  for (std::ptrdiff_t j0 = 0; j0 < c; j0 += kStretch) {
    const int len = static_cast<int>(c - j0 < kStretch ? c - j0 : kStretch);
    stretch<M>(xi, inv, x, w, c, m, j0, len, a, s);
    for (int t = 0; t < len; ++t) {
      h.fit = s[t] * y[j0 + t] + h.fit;
      h.sq = s[t] * s[t] + h.sq;
    }
    if (self >= j0 && self < j0 + len) h.diag = s[self - j0];
    if (seb)
      for (std::ptrdiff_t k = 0; k < mm; ++k) {
        const double *ak = a + k * kStretch;
        double sk = seb[k];
        for (int t = 0; t < len; ++t) sk = ak[t] * ak[t] + sk;
        seb[k] = sk;
      }
  }
  return h;
}

// The widths unrolled at compile time, and the rest.
#define ZELVAN_HAT_ROW                                              \
  double a[kFixed * kStretch];                                      \
  switch (m) {                                                      \
    case 1: return row<1>(xi, inv, x, w, y, c, m, self, seb, a);    \
    case 2: return row<2>(xi, inv, x, w, y, c, m, self, seb, a);    \
    case 3: return row<3>(xi, inv, x, w, y, c, m, self, seb, a);    \
    case 4: return row<4>(xi, inv, x, w, y, c, m, self, seb, a);    \
    case 5: return row<5>(xi, inv, x, w, y, c, m, self, seb, a);    \
    case 6: return row<6>(xi, inv, x, w, y, c, m, self, seb, a);    \
    case 7: return row<7>(xi, inv, x, w, y, c, m, self, seb, a);    \
    case 8: return row<8>(xi, inv, x, w, y, c, m, self, seb, a);    \
    default: break;                                                 \
  }                                                                 \
  std::vector<double> wide(static_cast<std::size_t>(m) * kStretch); \
  return row<0>(xi, inv, x, w, y, c, m, self, seb, wide.data());

#define ZELVAN_HAT_ARGS                                                  \
  const double *xi, const double *inv, const double *x, const double *w, \
      const double *y, std::ptrdiff_t c, std::ptrdiff_t m,               \
      std::ptrdiff_t self, double *seb

#if defined(__GNUC__) && defined(__x86_64__)
// Four or eight lanes where the processor has them; the lanes round alike.
// Chosen at run time by a test, not by an ifunc, which runs before a
// sanitizer's runtime is up.
// clang-format off
__attribute__((target("avx2"))) HatRow hat_row_avx2(ZELVAN_HAT_ARGS) {
  ZELVAN_HAT_ROW
}
__attribute__((target("avx512f,prefer-vector-width=512")))
HatRow hat_row_avx512(ZELVAN_HAT_ARGS) {
  ZELVAN_HAT_ROW
}
#endif

HatRow hat_row_plain(ZELVAN_HAT_ARGS) {
  ZELVAN_HAT_ROW
}
// clang-format on

}  // namespace

HatRow hat_row(ZELVAN_HAT_ARGS) {
#if defined(__GNUC__) && defined(__x86_64__)
  const Simd has = simd();
  if (has == Simd::avx512)
    return hat_row_avx512(xi, inv, x, w, y, c, m, self, seb);
  if (has == Simd::avx2)
    return hat_row_avx2(xi, inv, x, w, y, c, m, self, seb);
#endif
  return hat_row_plain(xi, inv, x, w, y, c, m, self, seb);
}
#undef ZELVAN_HAT_ROW
#undef ZELVAN_HAT_ARGS

void response_matrix(const double *inv, const double *x, const double *w,
                     std::ptrdiff_t c, std::ptrdiff_t m, double *out) {
  for (std::ptrdiff_t j = 0; j < c; ++j)
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      double acc = 0;
      for (std::ptrdiff_t l = 0; l < m; ++l)
        acc = (inv[l * m + k] * x[l * c + j]) * w[j] + acc;
      out[j * m + k] = acc;
    }
}

}  // namespace zelvan::gwr::detail
