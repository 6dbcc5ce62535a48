// The uniform grid over the observations and its two queries. The data are
// copied in cell order (rows of x together), so the observations a fit
// gathers lie in a few runs of memory. Cells hold
// about two observations each on average, so a query at K neighbours reads
// a few times K of them; a grid measured faster than a k-d tree here (see
// README), since every query is a disc of known radius or a rank.
#include "fit/index.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "fit/simd.h"
#include "fit/workspace.h"

namespace zelvan::gwr {

namespace {

// The cells of the square of half-side r around (uq, vq), widened by an ulp
// at each end: every point within r (1 + 1e-12) of it in each coordinate
// lies in columns c0 .. c1 and rows r0 .. r1.
void square(const CellGrid &g, double uq, double vq, double r,
            std::ptrdiff_t &c0, std::ptrdiff_t &c1, std::ptrdiff_t &r0,
            std::ptrdiff_t &r1) {
  const double w = r * (1.0 + 1e-12);
  const double inf = std::numeric_limits<double>::infinity();
  c0 = g.col(std::nextafter(uq - w, -inf));
  c1 = g.col(std::nextafter(uq + w, inf));
  r0 = g.row(std::nextafter(vq - w, -inf));
  r1 = g.row(std::nextafter(vq + w, inf));
}

// Orders keys (observation << 32 | slot) by observation, the order
// std::sort gives them (observations are distinct): a least significant
// digit first radix sort on the observation's bytes, those that 0 .. n - 1
// need, each pass stable; a short list by std::sort. tmp is scratch.
void by_observation(std::vector<std::ptrdiff_t> &keys,
                    std::vector<std::ptrdiff_t> &tmp, std::ptrdiff_t n) {
  constexpr std::size_t kShort = 64;
  const std::size_t len = keys.size();
  if (len <= kShort) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  tmp.resize(len);
  std::ptrdiff_t *from = keys.data(), *to = tmp.data();
  for (int shift = 32; (std::ptrdiff_t{1} << (shift - 32)) < n; shift += 8) {
    std::size_t count[257] = {};
    for (std::size_t a = 0; a < len; ++a)
      ++count[((from[a] >> shift) & 255) + 1];
    if (count[((from[0] >> shift) & 255) + 1] == len) continue;
    for (int b = 1; b <= 256; ++b) count[b] += count[b - 1];
    for (std::size_t a = 0; a < len; ++a)
      to[count[(from[a] >> shift) & 255]++] = from[a];
    std::swap(from, to);
  }
  if (from != keys.data()) std::copy(from, from + len, keys.data());
}

#if defined(__GNUC__) && defined(__x86_64__)
// For each mask of four lanes, the 32-bit halves of the kept lanes first:
// what moves the 64-bit values kept to the front of four.
alignas(32) const int kFront[16][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1},
    {2, 3, 0, 1, 0, 1, 0, 1}, {0, 1, 2, 3, 0, 1, 0, 1},
    {4, 5, 0, 1, 0, 1, 0, 1}, {0, 1, 4, 5, 0, 1, 0, 1},
    {2, 3, 4, 5, 0, 1, 0, 1}, {0, 1, 2, 3, 4, 5, 0, 1},
    {6, 7, 0, 1, 0, 1, 0, 1}, {0, 1, 6, 7, 0, 1, 0, 1},
    {2, 3, 6, 7, 0, 1, 0, 1}, {0, 1, 2, 3, 6, 7, 0, 1},
    {4, 5, 6, 7, 0, 1, 0, 1}, {0, 1, 4, 5, 6, 7, 0, 1},
    {2, 3, 4, 5, 6, 7, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}};
#endif

// The selection of a rank-th smallest distance. Most of the distances
// gathered lie far from it: if below of them are under lo and upto at most
// hi, with below < rank <= upto, the rank-th is the (rank - below)-th of
// those in [lo, hi], which alone are selected. The windows (two, counted in
// one pass) are discs around the one that holds rank values at the area's
// density, their square radii widened by 1.5 and 4 standard deviations of
// a count of rank; the narrower that holds the rank-th is used, else two
// further out (or in), else all the distances: the windows change only
// the time.

// The counts of d's values below lo[k] and up to hi[k], for k = 0, 1.
struct Counts {
  std::ptrdiff_t below[2] = {0, 0}, upto[2] = {0, 0};
};

Counts count_plain(const double *d, std::size_t a, std::size_t len,
                   const double *lo, const double *hi, Counts c) {
  for (; a < len; ++a)
    for (int k = 0; k < 2; ++k) {
      c.below[k] += d[a] < lo[k];
      c.upto[k] += d[a] <= hi[k];
    }
  return c;
}

// d's values in [lo, hi], in order, from out[t] on; returns the new t. out
// has room for them, and 8 more.
std::size_t band_plain(const double *d, std::size_t a, std::size_t len,
                       double lo, double hi, double *out, std::size_t t) {
  for (; a < len; ++a) {
    const double x = d[a];
    out[t] = x;
    t += x >= lo && x <= hi;
  }
  return t;
}

// The k-th smallest (from 0) of w[0 .. len - 1]: the value with at most k
// of them below it and more than k up to it, found by counting, whose
// inner loop takes no branch that the values decide.
template <class Count>
double kth_by_count(const double *w, std::size_t len, std::size_t k,
                    const Count &count) {
  for (std::size_t a = 0;; ++a) {
    const auto [lt, le] = count(w, len, w[a]);
    if (lt <= k && k < le) return w[a];
  }
}

std::pair<std::size_t, std::size_t> below_and_upto_plain(const double *w,
                                                         std::size_t len,
                                                         double x) {
  std::size_t lt = 0, le = 0;
  for (std::size_t b = 0; b < len; ++b) {
    lt += w[b] < x;
    le += w[b] <= x;
  }
  return {lt, le};
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) Counts count_avx2(const double *d,
                                                  std::size_t len,
                                                  const double *lo,
                                                  const double *hi) {
  // Each test's lanes count down by its all-ones mask, -1.
  const __m256d l0 = _mm256_set1_pd(lo[0]), l1 = _mm256_set1_pd(lo[1]),
                h0 = _mm256_set1_pd(hi[0]), h1 = _mm256_set1_pd(hi[1]);
  __m256i b0 = _mm256_setzero_si256(), b1 = b0, u0 = b0, u1 = b0;
  std::size_t a = 0;
  for (; a + 4 <= len; a += 4) {
    const __m256d x = _mm256_loadu_pd(d + a);
    b0 = _mm256_add_epi64(
        b0, _mm256_castpd_si256(_mm256_cmp_pd(x, l0, _CMP_LT_OQ)));
    b1 = _mm256_add_epi64(
        b1, _mm256_castpd_si256(_mm256_cmp_pd(x, l1, _CMP_LT_OQ)));
    u0 = _mm256_add_epi64(
        u0, _mm256_castpd_si256(_mm256_cmp_pd(x, h0, _CMP_LE_OQ)));
    u1 = _mm256_add_epi64(
        u1, _mm256_castpd_si256(_mm256_cmp_pd(x, h1, _CMP_LE_OQ)));
  }
  alignas(32) std::int64_t e[4][4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(e[0]), b0);
  _mm256_store_si256(reinterpret_cast<__m256i *>(e[1]), b1);
  _mm256_store_si256(reinterpret_cast<__m256i *>(e[2]), u0);
  _mm256_store_si256(reinterpret_cast<__m256i *>(e[3]), u1);
  std::ptrdiff_t sum[4];
  for (int k = 0; k < 4; ++k) sum[k] = -(e[k][0] + e[k][1] + e[k][2] + e[k][3]);
  Counts c;
  c.below[0] = sum[0];
  c.below[1] = sum[1];
  c.upto[0] = sum[2];
  c.upto[1] = sum[3];
  return count_plain(d, a, len, lo, hi, c);
}

// As keep_avx2 below, for the values in [lo, hi].
__attribute__((target("avx2"))) std::size_t band_avx2(const double *d,
                                                      std::size_t len,
                                                      double lo, double hi,
                                                      double *out) {
  const __m256d l = _mm256_set1_pd(lo), h = _mm256_set1_pd(hi);
  std::size_t a = 0, t = 0;
  for (; a + 4 <= len; a += 4) {
    const __m256d x = _mm256_loadu_pd(d + a);
    const int mask = _mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(x, l, _CMP_GE_OQ), _mm256_cmp_pd(x, h, _CMP_LE_OQ)));
    const __m256i front = _mm256_permutevar8x32_epi32(
        _mm256_castpd_si256(x),
        _mm256_load_si256(reinterpret_cast<const __m256i *>(kFront[mask])));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + t), front);
    t += static_cast<std::size_t>(__builtin_popcount(mask));
  }
  return band_plain(d, a, len, lo, hi, out, t);
}

__attribute__((target("avx2"))) std::pair<std::size_t, std::size_t>
below_and_upto_avx2(const double *w, std::size_t len, double x) {
  const __m256d v = _mm256_set1_pd(x);
  __m256i lt = _mm256_setzero_si256(), le = lt;
  std::size_t b = 0;
  for (; b + 4 <= len; b += 4) {
    const __m256d y = _mm256_loadu_pd(w + b);
    lt = _mm256_sub_epi64(
        lt, _mm256_castpd_si256(_mm256_cmp_pd(y, v, _CMP_LT_OQ)));
    le = _mm256_sub_epi64(
        le, _mm256_castpd_si256(_mm256_cmp_pd(y, v, _CMP_LE_OQ)));
  }
  alignas(32) std::int64_t a[4], e[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(a), lt);
  _mm256_store_si256(reinterpret_cast<__m256i *>(e), le);
  auto [l, q] = below_and_upto_plain(w + b, len - b, x);
  return {l + static_cast<std::size_t>(a[0] + a[1] + a[2] + a[3]),
          q + static_cast<std::size_t>(e[0] + e[1] + e[2] + e[3])};
}

// The same counts and copies eight lanes at a time, the lanes' tests
// kept as bit masks; a short last stretch is loaded under a mask.
__attribute__((target("avx512f"))) __mmask8 tail(std::size_t left) {
  return left >= 8 ? __mmask8(0xff) : __mmask8((1u << left) - 1);
}

__attribute__((target("avx512f"))) Counts count_avx512(const double *d,
                                                       std::size_t len,
                                                       const double *lo,
                                                       const double *hi) {
  const __m512d l0 = _mm512_set1_pd(lo[0]), l1 = _mm512_set1_pd(lo[1]),
                h0 = _mm512_set1_pd(hi[0]), h1 = _mm512_set1_pd(hi[1]);
  Counts c;
  for (std::size_t a = 0; a < len; a += 8) {
    const __mmask8 in = tail(len - a);
    const __m512d x = _mm512_maskz_loadu_pd(in, d + a);
    c.below[0] +=
        __builtin_popcount(_mm512_mask_cmp_pd_mask(in, x, l0, _CMP_LT_OQ));
    c.below[1] +=
        __builtin_popcount(_mm512_mask_cmp_pd_mask(in, x, l1, _CMP_LT_OQ));
    c.upto[0] +=
        __builtin_popcount(_mm512_mask_cmp_pd_mask(in, x, h0, _CMP_LE_OQ));
    c.upto[1] +=
        __builtin_popcount(_mm512_mask_cmp_pd_mask(in, x, h1, _CMP_LE_OQ));
  }
  return c;
}

__attribute__((target("avx512f"))) std::size_t band_avx512(
    const double *d, std::size_t len, double lo, double hi, double *out) {
  const __m512d l = _mm512_set1_pd(lo), h = _mm512_set1_pd(hi);
  std::size_t a = 0, t = 0;
  for (; a + 8 <= len; a += 8) {
    const __m512d x = _mm512_loadu_pd(d + a);
    const __mmask8 mask = _mm512_cmp_pd_mask(x, l, _CMP_GE_OQ) &
                          _mm512_cmp_pd_mask(x, h, _CMP_LE_OQ);
    _mm512_storeu_pd(out + t, _mm512_maskz_compress_pd(mask, x));
    t += static_cast<std::size_t>(__builtin_popcount(mask));
  }
  return band_plain(d, a, len, lo, hi, out, t);
}

__attribute__((target("avx512f"))) std::pair<std::size_t, std::size_t>
below_and_upto_avx512(const double *w, std::size_t len, double x) {
  const __m512d v = _mm512_set1_pd(x);
  std::size_t lt = 0, le = 0;
  for (std::size_t b = 0; b < len; b += 8) {
    const __mmask8 in = tail(len - b);
    const __m512d y = _mm512_maskz_loadu_pd(in, w + b);
    lt += static_cast<std::size_t>(
        __builtin_popcount(_mm512_mask_cmp_pd_mask(in, y, v, _CMP_LT_OQ)));
    le += static_cast<std::size_t>(
        __builtin_popcount(_mm512_mask_cmp_pd_mask(in, y, v, _CMP_LE_OQ)));
  }
  return {lt, le};
}
#endif

bool avx2() { return detail::simd() >= detail::Simd::avx2; }
bool avx512() { return detail::simd() == detail::Simd::avx512; }

Counts count(const double *d, std::size_t len, const double *lo,
             const double *hi) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (avx512()) return count_avx512(d, len, lo, hi);
  if (avx2()) return count_avx2(d, len, lo, hi);
#endif
  return count_plain(d, 0, len, lo, hi, Counts{});
}

std::size_t band(const double *d, std::size_t len, double lo, double hi,
                 double *out) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (avx512()) return band_avx512(d, len, lo, hi, out);
  if (avx2()) return band_avx2(d, len, lo, hi, out);
#endif
  return band_plain(d, 0, len, lo, hi, out, 0);
}

double kth(const double *w, std::size_t len, std::size_t k) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (avx512()) return kth_by_count(w, len, k, below_and_upto_avx512);
  if (avx2()) return kth_by_count(w, len, k, below_and_upto_avx2);
#endif
  return kth_by_count(w, len, k, below_and_upto_plain);
}

// Room for at least size values in d, which only grows: a vector's new
// elements are written with zeros first, and the queries reuse their
// scratch a million times.
void room(std::vector<double> &d, std::size_t size) {
  if (d.size() < size) d.resize(std::max(size, 2 * d.size()));
}

// The rank-th smallest of d[0 .. len - 1] (at least rank values, those of
// an area of the plane), which keep their values in some order; d past
// them is scratch.
double rank_th(std::vector<double> &d, std::size_t len, std::ptrdiff_t rank,
               double area) {
  constexpr std::ptrdiff_t kWindowed = 16;
  // Up to this many values in the window, selected by counting.
  constexpr std::ptrdiff_t kCounted = 64;
  // The rank-th of d from those in [lo, hi], below of d under lo and upto
  // at most hi.
  const auto select = [&](double lo, double hi, std::ptrdiff_t below,
                          std::ptrdiff_t upto) {
    const std::ptrdiff_t in = upto - below, at = rank - 1 - below;
    room(d, len + static_cast<std::size_t>(in) + 8);
    double *w = d.data() + len;
    band(d.data(), len, lo, hi, w);
    if (in <= kCounted)
      return kth(w, static_cast<std::size_t>(in),
                 static_cast<std::size_t>(at));
    std::nth_element(w, w + at, w + in);
    return w[at];
  };
  if (rank >= kWindowed && static_cast<std::ptrdiff_t>(len) > rank) {
    const double disc = static_cast<double>(rank) * area /
                        (3.14159 * static_cast<double>(len));
    const double sd = 1 / std::sqrt(static_cast<double>(rank));
    double lo[2], hi[2];
    for (int k = 0; k < 2; ++k) {
      const double margin = (k == 0 ? 1.5 : 4.0) * sd;
      lo[k] = disc * std::max(0.0, 1 - margin);
      hi[k] = disc * (1 + margin);
    }
    for (int round = 0; round < 2; ++round) {
      const Counts c = count(d.data(), len, lo, hi);
      for (int k = 0; k < 2; ++k)
        if (c.below[k] < rank && rank <= c.upto[k])
          return select(lo[k], hi[k], c.below[k], c.upto[k]);
      // Both missed on the same side. Near the edge of the data a disc
      // holds fewer than the square's density gives it (a quarter, at a
      // corner), so the rank-th lies further out; in a cluster it may lie
      // nearer. The next windows reach two and five times as far, from the
      // wider one's end.
      if (c.upto[1] < rank) {
        const double from = hi[1];
        lo[0] = lo[1] = from;
        hi[0] = 2 * from;
        hi[1] = 5 * from;
      } else {
        const double from = lo[1];
        hi[0] = hi[1] = from;
        lo[0] = from / 2;
        lo[1] = from / 5;
      }
    }
  }
  const auto end = d.begin() + static_cast<std::ptrdiff_t>(len);
  std::nth_element(d.begin(), d.begin() + (rank - 1), end);
  return d[rank - 1];
}

// The kernel's test over the cache's positions a .. len - 1: the slot of
// each position kept is stored at out[c], in order, and its square
// distance at dist[c] where dist is given; returns the new c. out (and
// dist) have room for len, and 8 more.
std::size_t keep_plain(const double *u, const double *v,
                       const std::ptrdiff_t *slots, std::size_t a,
                       std::size_t len, double uq, double vq, double bw2,
                       std::ptrdiff_t *out, double *dist, std::size_t c) {
  for (; a < len; ++a) {
    const double du = uq - u[a], dv = vq - v[a];
    const double dx = du * du, dy = dv * dv;
    out[c] = slots[a];
    if (dist) dist[c] = dx + dy;
    c += !(dx + dy > bw2);
  }
  return c;
}

#if defined(__GNUC__) && defined(__x86_64__)
// Four positions at a time, the same operations in each lane; the kept
// slots are moved to the front of the four by a permutation chosen by the
// lanes' mask and stored together.
__attribute__((target("avx2"))) std::size_t keep_avx2(
    const double *u, const double *v, const std::ptrdiff_t *slots,
    std::size_t len, double uq, double vq, double bw2, std::ptrdiff_t *out,
    double *dist) {
  static_assert(sizeof(std::ptrdiff_t) == 8);
  const __m256d uv = _mm256_set1_pd(uq), vv = _mm256_set1_pd(vq),
                bv = _mm256_set1_pd(bw2);
  std::size_t a = 0, c = 0;
  for (; a + 4 <= len; a += 4) {
    const __m256d du = _mm256_sub_pd(uv, _mm256_loadu_pd(u + a));
    const __m256d dv = _mm256_sub_pd(vv, _mm256_loadu_pd(v + a));
    const __m256d d2 =
        _mm256_add_pd(_mm256_mul_pd(du, du), _mm256_mul_pd(dv, dv));
    // Not greater, or unordered: !(d2 > bw2).
    const int mask = _mm256_movemask_pd(_mm256_cmp_pd(d2, bv, _CMP_NGT_UQ));
    const __m256i s =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(slots + a));
    const __m256i front =
        _mm256_load_si256(reinterpret_cast<const __m256i *>(kFront[mask]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c),
                        _mm256_permutevar8x32_epi32(s, front));
    if (dist)
      _mm256_storeu_si256(
          reinterpret_cast<__m256i *>(dist + c),
          _mm256_permutevar8x32_epi32(_mm256_castpd_si256(d2), front));
    c += static_cast<std::size_t>(__builtin_popcount(mask));
  }
  return keep_plain(u, v, slots, a, len, uq, vq, bw2, out, dist, c);
}

// Eight positions at a time, the kept lanes compressed to the front.
__attribute__((target("avx512f"))) std::size_t keep_avx512(
    const double *u, const double *v, const std::ptrdiff_t *slots,
    std::size_t len, double uq, double vq, double bw2, std::ptrdiff_t *out,
    double *dist) {
  const __m512d uv = _mm512_set1_pd(uq), vv = _mm512_set1_pd(vq),
                bv = _mm512_set1_pd(bw2);
  std::size_t a = 0, c = 0;
  for (; a + 8 <= len; a += 8) {
    const __m512d du = _mm512_sub_pd(uv, _mm512_loadu_pd(u + a));
    const __m512d dv = _mm512_sub_pd(vv, _mm512_loadu_pd(v + a));
    const __m512d d2 =
        _mm512_add_pd(_mm512_mul_pd(du, du), _mm512_mul_pd(dv, dv));
    const __mmask8 mask = _mm512_cmp_pd_mask(d2, bv, _CMP_NGT_UQ);
    _mm512_storeu_si512(out + c, _mm512_maskz_compress_epi64(
                                     mask, _mm512_loadu_si512(slots + a)));
    if (dist) _mm512_storeu_pd(dist + c, _mm512_maskz_compress_pd(mask, d2));
    c += static_cast<std::size_t>(__builtin_popcount(mask));
  }
  return keep_plain(u, v, slots, a, len, uq, vq, bw2, out, dist, c);
}
#endif

std::size_t keep(const double *u, const double *v,
                 const std::ptrdiff_t *slots, std::size_t len, double uq,
                 double vq, double bw2, std::ptrdiff_t *out, double *dist) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (avx512()) return keep_avx512(u, v, slots, len, uq, vq, bw2, out, dist);
  if (avx2()) return keep_avx2(u, v, slots, len, uq, vq, bw2, out, dist);
#endif
  return keep_plain(u, v, slots, 0, len, uq, vq, bw2, out, dist, 0);
}

// Slots t0 to c - 1 copied one at a time.
void copy_plain(const double *cx, const double *cy, const double *cu,
                const double *cv, const double *cw,
                const std::ptrdiff_t *slots, std::ptrdiff_t t0,
                std::ptrdiff_t c, std::ptrdiff_t m, double *x, double *y,
                double *u, double *v, double *wt2) {
  for (std::ptrdiff_t t = t0; t < c; ++t) {
    const std::ptrdiff_t s = slots[t];
    for (std::ptrdiff_t k = 0; k < m; ++k) x[k * c + t] = cx[s * m + k];
    y[t] = cy[s];
    u[t] = cu[s];
    v[t] = cv[s];
    wt2[t] = cw[s];
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Four slots at a time: four columns of their four rows of x transposed in
// registers and stored as four columns' runs of four.
__attribute__((target("avx2"))) void copy_avx2(
    const double *cx, const double *cy, const double *cu, const double *cv,
    const double *cw, const std::ptrdiff_t *slots, std::ptrdiff_t c,
    std::ptrdiff_t m, double *x, double *y, double *u, double *v,
    double *wt2) {
  std::ptrdiff_t t = 0;
  for (; t + 4 <= c; t += 4) {
    const std::ptrdiff_t s0 = slots[t], s1 = slots[t + 1], s2 = slots[t + 2],
                         s3 = slots[t + 3];
    const double *r0 = cx + s0 * m, *r1 = cx + s1 * m, *r2 = cx + s2 * m,
                 *r3 = cx + s3 * m;
    std::ptrdiff_t k = 0;
    for (; k + 4 <= m; k += 4) {
      const __m256d a = _mm256_loadu_pd(r0 + k), b = _mm256_loadu_pd(r1 + k),
                    e = _mm256_loadu_pd(r2 + k), f = _mm256_loadu_pd(r3 + k);
      const __m256d ab0 = _mm256_unpacklo_pd(a, b),  // a0 b0 a2 b2
          ab1 = _mm256_unpackhi_pd(a, b),            // a1 b1 a3 b3
          ef0 = _mm256_unpacklo_pd(e, f), ef1 = _mm256_unpackhi_pd(e, f);
      _mm256_storeu_pd(x + k * c + t, _mm256_permute2f128_pd(ab0, ef0, 0x20));
      _mm256_storeu_pd(x + (k + 1) * c + t,
                       _mm256_permute2f128_pd(ab1, ef1, 0x20));
      _mm256_storeu_pd(x + (k + 2) * c + t,
                       _mm256_permute2f128_pd(ab0, ef0, 0x31));
      _mm256_storeu_pd(x + (k + 3) * c + t,
                       _mm256_permute2f128_pd(ab1, ef1, 0x31));
    }
    for (; k < m; ++k) {
      x[k * c + t] = r0[k];
      x[k * c + t + 1] = r1[k];
      x[k * c + t + 2] = r2[k];
      x[k * c + t + 3] = r3[k];
    }
    const std::ptrdiff_t q[4] = {s0, s1, s2, s3};
    for (int j = 0; j < 4; ++j) {
      y[t + j] = cy[q[j]];
      u[t + j] = cu[q[j]];
      v[t + j] = cv[q[j]];
      wt2[t + j] = cw[q[j]];
    }
  }
  copy_plain(cx, cy, cu, cv, cw, slots, t, c, m, x, y, u, v, wt2);
}
#endif
}  // namespace

void Index::Impl::copy(const std::vector<std::ptrdiff_t> &slots,
                       std::ptrdiff_t m, double *x, double *y, double *u,
                       double *v, double *wt2) const {
  const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(slots.size());
#if defined(__GNUC__) && defined(__x86_64__)
  if (avx2())
    return copy_avx2(cx.data(), cy.data(), cu.data(), cv.data(), cw.data(),
                     slots.data(), c, m, x, y, u, v, wt2);
#endif
  copy_plain(cx.data(), cy.data(), cu.data(), cv.data(), cw.data(),
             slots.data(), 0, c, m, x, y, u, v, wt2);
}

CellGrid cell_grid(const Data &data) {
  constexpr double kPerCell = 2.0;
  constexpr std::ptrdiff_t kMaxSide = std::ptrdiff_t{1} << 20;
  CellGrid g;
  const std::ptrdiff_t n = data.n;
  double u1 = data.u[0], v1 = data.v[0];
  g.u0 = u1;
  g.v0 = v1;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    g.u0 = std::min(g.u0, data.u[i]);
    g.v0 = std::min(g.v0, data.v[i]);
    u1 = std::max(u1, data.u[i]);
    v1 = std::max(v1, data.v[i]);
  }
  const double w = u1 - g.u0, ht = v1 - g.v0, nn = static_cast<double>(n);
  const double side = std::max(w, ht);
  if (side > 0 && std::isfinite(side)) {
    const double area = std::max(w * ht, side * side / nn);
    g.h = std::sqrt(area * kPerCell / nn);
    if (!(g.h > 0)) g.h = side;
    g.nx = std::min(kMaxSide, static_cast<std::ptrdiff_t>(w / g.h) + 1);
    g.ny = std::min(kMaxSide, static_cast<std::ptrdiff_t>(ht / g.h) + 1);
  }
  return g;
}

namespace {

Settings one_thread() {
  Settings s;
  s.threads = 1;
  return s;
}

// Part t of count of 0 .. n - 1.
std::ptrdiff_t part(std::ptrdiff_t n, int t, int count) {
  return n * t / count;
}

}  // namespace

Index::Index(const Data &data) : Index(data, one_thread()) {}

// Each step splits its work over the threads so that every thread writes
// its own part of each array, and every part is what the one-thread build
// writes there: a counting sort by cell in which thread t counts and
// places the observations of cells c0 .. c1 - 1, in increasing order.
Index::Index(const Data &data, const Settings &settings)
    : impl_(std::make_unique<Impl>()) {
  Impl &g = *impl_;
  const std::ptrdiff_t n = data.n, m = data.m;
  g.n = n;
  const int count = detail::element_threads(settings, n);
  const auto over = [&](std::ptrdiff_t len, const auto &work) {
    detail::in_parts(len, count, work);
  };
  // 1 in each array's part, then in the whole array, where it is finite.
  std::vector<char> finite(5 * count, 1);
  detail::on_threads(count, [&](int t) {
    const std::vector<double> *a[] = {&data.u, &data.v, &data.x, &data.y,
                                      &data.wt2};
    for (int k = 0; k < 5; ++k) {
      const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(a[k]->size());
      const double *f = a[k]->data();
      bool ok = true;
      for (std::ptrdiff_t i = part(len, t, count);
           i < part(len, t + 1, count); ++i)
        ok = ok && std::isfinite(f[i]);
      finite[5 * t + k] = ok;
    }
  });
  for (int t = 1; t < count; ++t)
    for (int k = 0; k < 5; ++k) finite[k] = finite[k] && finite[5 * t + k];
  g.finite = std::all_of(finite.begin(), finite.begin() + 5,
                         [](char f) { return f != 0; });
  // Coordinates are finite in any valid data set; the grid serves the
  // ranked distances of the search bracket on both paths.
  if (n == 0 || !finite[0] || !finite[1]) return;

  static_cast<CellGrid &>(g) = cell_grid(data);
  const std::ptrdiff_t cells = g.nx * g.ny;
  std::vector<std::ptrdiff_t> cell;
  using detail::Zeros;
  using Slots = Zeros<std::ptrdiff_t>;
  detail::zeros(count, Slots{cell, n}, Slots{g.start, cells + 1},
                Slots{g.id, n}, Zeros<double>{g.cu, n},
                Zeros<double>{g.cv, n}, Zeros<double>{g.cx, n * m},
                Zeros<double>{g.cy, n}, Zeros<double>{g.cw, n},
                Slots{g.order, n}, Slots{g.at, n}, Slots{g.slot, n});
  over(n, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t i = b; i < e; ++i)
      cell[i] = g.row(data.v[i]) * g.nx + g.col(data.u[i]);
  });
  // Counting sort by cell; observations enter in increasing order, so each
  // cell lists its own in increasing order.
  std::vector<std::ptrdiff_t> total(count + 1, 0);
  detail::on_threads(count, [&](int t) {
    const std::ptrdiff_t c0 = part(cells, t, count),
                         c1 = part(cells, t + 1, count);
    std::ptrdiff_t *start = g.start.data();
    for (std::ptrdiff_t i = 0; i < n; ++i)
      if (cell[i] >= c0 && cell[i] < c1) ++start[cell[i] + 1];
    for (std::ptrdiff_t c = c0; c < c1; ++c) total[t + 1] += start[c + 1];
  });
  for (int t = 0; t < count; ++t) total[t + 1] += total[t];
  detail::on_threads(count, [&](int t) {
    const std::ptrdiff_t c0 = part(cells, t, count),
                         c1 = part(cells, t + 1, count);
    // start[c0] is the previous part's to write.
    std::ptrdiff_t *start = g.start.data();
    std::vector<std::ptrdiff_t> next(c1 - c0);
    std::ptrdiff_t at = total[t];
    for (std::ptrdiff_t c = c0; c < c1; ++c) {
      next[c - c0] = at;
      at += start[c + 1];
      start[c + 1] = at;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      if (cell[i] < c0 || cell[i] >= c1) continue;
      const std::ptrdiff_t s = next[cell[i] - c0]++;
      g.id[s] = i;
      g.slot[i] = s;
      g.cu[s] = data.u[i];
      g.cv[s] = data.v[i];
      for (std::ptrdiff_t k = 0; k < m; ++k)
        g.cx[s * m + k] = data.x[k * n + i];
      g.cy[s] = data.y[i];
      g.cw[s] = data.wt2[i];
    }
  });
  // The visiting order: the cells by their visit_key, each cell's
  // observations in increasing order, which is the order of its slots. The
  // observations of the band of group rows from row y0 on fill the slots of
  // the band's cells, start[y0 nx] on, in another order.
  constexpr std::ptrdiff_t kGroup = Impl::kGroup;
  const std::ptrdiff_t groups = g.ny / kGroup + 1, gx = g.nx / kGroup + 1;
  over(groups, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t gy = b; gy < e; ++gy) {
      const std::ptrdiff_t y0 = gy * kGroup, y1 = std::min(g.ny, y0 + kGroup);
      if (y0 >= y1) continue;
      std::ptrdiff_t q = g.start[y0 * g.nx];
      for (std::ptrdiff_t x = 0; x < gx; ++x)
        for (std::ptrdiff_t y = y0; y < y1; ++y)
          for (std::ptrdiff_t c = x * kGroup;
               c < std::min(g.nx, (x + 1) * kGroup); ++c)
            for (std::ptrdiff_t s = g.start[y * g.nx + c];
                 s < g.start[y * g.nx + c + 1]; ++s, ++q) {
              g.order[q] = g.id[s];
              g.at[g.id[s]] = q;
            }
    }
  });
}

Index::~Index() = default;
Index::Index(Index &&) noexcept = default;
Index &Index::operator=(Index &&) noexcept = default;

bool Index::finite() const { return impl_->finite; }

void Index::within(double u, double v, double bw,
                   std::vector<std::ptrdiff_t> &ids) const {
  impl_->within(u, v, bw, ids);
  for (std::ptrdiff_t &s : ids) s = impl_->id[s];
}

double Index::ranked(double u, double v, std::ptrdiff_t rank,
                     std::vector<double> &scratch) const {
  return impl_->ranked(u, v, rank, scratch);
}

bool gathering(const Index &index, const Settings &settings) {
  return !settings.full && index.finite();
}

void Index::Impl::within(double uq, double vq, double bw,
                         std::vector<std::ptrdiff_t> &out) const {
  // Ordered as (observation, slot) pairs packed in one integer: observations
  // and slots both number fewer than 2^31 (the module's counts are 32-bit).
  thread_local std::vector<std::ptrdiff_t> tmp;
  out.clear();
  const double bw2 = bw * bw;
  // The kernel's test: a j with (uq - u_j)^2 + (vq - v_j)^2 <= bw2 has
  // (uq - u_j)^2 <= bw2 too, so |u_j - uq| is within an ulp or two of bw.
  const double r = std::fabs(bw);
  std::ptrdiff_t c0, c1, r0, r1;
  square(*this, uq, vq, r, c0, c1, r0, r1);
  for (std::ptrdiff_t y = r0; y <= r1; ++y) {
    const std::ptrdiff_t a = start[y * nx + c0], b = start[y * nx + c1 + 1];
    for (std::ptrdiff_t s = a; s < b; ++s) {
      const double du = uq - cu[s], dv = vq - cv[s];
      const double dx = du * du, dy = dv * dv;
      if (!(dx + dy > bw2)) out.push_back(id[s] << 32 | s);
    }
  }
  by_observation(out, tmp, n);
  for (std::ptrdiff_t &e : out) e &= 0xffffffff;
}

void Index::Impl::within(double uq, double vq, double bw,
                         std::vector<std::ptrdiff_t> &out, Near &near,
                         std::vector<double> *dist) const {
  const double bw2 = bw * bw;
  const double r = std::fabs(bw);
  std::ptrdiff_t c0, c1, r0, r1;
  square(*this, uq, vq, r, c0, c1, r0, r1);
  if (c0 < near.c0 || c1 > near.c1 || r0 < near.r0 || r1 > near.r1) {
    near.c0 = std::max<std::ptrdiff_t>(0, c0 - kGroup);
    near.c1 = std::min(nx - 1, c1 + kGroup);
    near.r0 = std::max<std::ptrdiff_t>(0, r0 - kGroup);
    near.r1 = std::min(ny - 1, r1 + kGroup);
    near.slots.clear();
    for (std::ptrdiff_t y = near.r0; y <= near.r1; ++y)
      for (std::ptrdiff_t s = start[y * nx + near.c0];
           s < start[y * nx + near.c1 + 1]; ++s)
        near.slots.push_back(id[s] << 32 | s);
    by_observation(near.slots, near.tmp, n);
    near.u.resize(near.slots.size());
    near.v.resize(near.slots.size());
    for (std::size_t a = 0; a < near.slots.size(); ++a) {
      const std::ptrdiff_t s = near.slots[a] &= 0xffffffff;
      near.u[a] = cu[s];
      near.v[a] = cv[s];
    }
  }
  const std::size_t len = near.slots.size();
  if (near.kept.size() < len + 8) {
    near.kept.resize(2 * len + 8);
    near.kept_dist.resize(2 * len + 8);
  }
  const std::size_t c =
      keep(near.u.data(), near.v.data(), near.slots.data(), len, uq, vq, bw2,
           near.kept.data(), dist ? near.kept_dist.data() : nullptr);
  out.assign(near.kept.begin(), near.kept.begin() + c);
  if (dist) dist->assign(near.kept_dist.begin(), near.kept_dist.begin() + c);
}

double Index::Impl::ranked(double uq, double vq, std::ptrdiff_t rank,
                           std::vector<double> &d, std::ptrdiff_t reach,
                           std::size_t *gathered) const {
  const std::ptrdiff_t cx = col(uq), cy = row(vq);
  const double per = static_cast<double>(n) / static_cast<double>(nx * ny);
  // A square whose inscribed disc holds about rank observations, so the
  // check below usually passes at once.
  std::ptrdiff_t s =
      reach > 0 ? reach
                : static_cast<std::ptrdiff_t>(std::ceil(
                      std::sqrt(static_cast<double>(rank) / (3.14159 * per)) +
                      0.5));
  s = std::max<std::ptrdiff_t>(s, 1);
  // The distances of the cells of rows y0 .. y1, columns x0 .. x1, appended
  // to the len in d.
  std::size_t len = 0;
  const auto add = [&](std::ptrdiff_t y0, std::ptrdiff_t y1,
                       std::ptrdiff_t x0, std::ptrdiff_t x1) {
    if (x0 > x1) return;
    for (std::ptrdiff_t y = y0; y <= y1; ++y) {
      const std::ptrdiff_t a = start[y * nx + x0], b = start[y * nx + x1 + 1];
      room(d, len + static_cast<std::size_t>(b - a));
      for (std::ptrdiff_t k = a; k < b; ++k, ++len) {
        const double du = cu[k] - uq, dv = cv[k] - vq;
        d[len] = du * du + dv * dv;
      }
    }
  };
  // d holds the distances of the square gathered so far (none at first);
  // a larger one adds only its new cells, each observation once, and the
  // rank-th smallest of a multiset does not depend on its order.
  std::ptrdiff_t g0 = 0, g1 = -1, h0 = 0, h1 = -1;
  for (;;) {
    const std::ptrdiff_t c0 = std::max<std::ptrdiff_t>(0, cx - s),
                         c1 = std::min(nx - 1, cx + s),
                         r0 = std::max<std::ptrdiff_t>(0, cy - s),
                         r1 = std::min(ny - 1, cy + s);
    const bool all = c0 == 0 && r0 == 0 && c1 == nx - 1 && r1 == ny - 1;
    if (g0 > g1) {
      add(r0, r1, c0, c1);
    } else {
      add(r0, h0 - 1, c0, c1);
      add(h1 + 1, r1, c0, c1);
      add(h0, h1, c0, g0 - 1);
      add(h0, h1, g1 + 1, c1);
    }
    g0 = c0;
    g1 = c1;
    h0 = r0;
    h1 = r1;
    if (static_cast<std::ptrdiff_t>(len) < rank && !all) {
      s = 2 * s + 1;
      continue;
    }
    const double dk =
        rank_th(d, len, rank, (c1 - c0 + 1) * (r1 - r0 + 1) * h * h);
    if (gathered) *gathered = len;
    if (all) return dk;
    // Every j with d_j <= dk has |u_j - uq| and |v_j - vq| within an ulp or
    // two of sqrt(dk): if those cells are all inside the square, the square
    // holds every observation ranked up to rank, and dk is the rank-th.
    std::ptrdiff_t a0, a1, b0, b1;
    const double r = std::sqrt(dk);
    square(*this, uq, vq, r, a0, a1, b0, b1);
    if (a0 >= c0 && a1 <= c1 && b0 >= r0 && b1 <= r1) return dk;
    s = std::max({cx - a0, a1 - cx, cy - b0, b1 - cy});
  }
}

void Index::Impl::ranked(double uq, double vq,
                         const std::vector<std::ptrdiff_t> &ranks,
                         std::vector<double> &d, std::vector<double> &e,
                         std::vector<double> &out) const {
  out.resize(ranks.size());
  if (ranks.empty()) return;
  const std::ptrdiff_t top = ranks.back();
  std::size_t len = 0;
  const double dk = ranked(uq, vq, top, d, 0, &len);
  out.back() = dk;
  if (ranks.size() == 1) return;
  // The values up to the largest rank's, the smaller ranks among them in
  // order: selected at the smallest rank, the rest (a few more than the
  // ranks asked, ties at dk included) sorted.
  e.clear();
  for (std::size_t a = 0; a < len; ++a)
    if (d[a] <= dk) e.push_back(d[a]);
  const std::ptrdiff_t low = ranks.front();
  std::nth_element(e.begin(), e.begin() + (low - 1), e.end());
  std::sort(e.begin() + (low - 1), e.end());
  for (std::size_t a = 0; a + 1 < ranks.size(); ++a) out[a] = e[ranks[a] - 1];
}

}  // namespace zelvan::gwr
