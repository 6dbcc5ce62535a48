// The literal model of the spatial utilities: the partial sort, the adaptive
// bandwidths and the crossings test written as literally as possible, one
// labelled block per step, for differential tests and fuzzing.
//
// The partial sort has no bound tests, as the method has none; every access
// is checked instead, so a run that would leave the array (a NaN defeats
// the stoppers) is reported rather than made.
#ifndef ZELVAN_TESTS_MODELS_LITERAL_SPATIAL_H
#define ZELVAN_TESTS_MODELS_LITERAL_SPATIAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace literal {

// The method transcribed statement by statement, with labels where the
// method jumps. It has no bound tests, like the method, and runs on a buffer
// with guard cells on both sides (+inf before, which keeps a downward scan
// or an insertion going, -inf after, which keeps an upward scan going), so a
// run that leaves a(1 .. n) goes on as the unguarded method goes on; any
// access to a guard cell is recorded in left_array, and a run that would
// pass the guard cells too is stopped there. Its stacks grow as needed and
// record their deepest use.
struct LiteralRun {
  std::vector<double> a;
  bool left_array = false;
  std::size_t depth = 0;
};

inline LiteralRun literal_psort(const std::vector<double> &values,
                                const std::vector<int> &ind,
                                std::ptrdiff_t guard = 16) {
  struct Outside {};
  LiteralRun run;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(values.size());
  const std::ptrdiff_t ni = static_cast<std::ptrdiff_t>(ind.size());
  std::vector<double> buf(guard, std::numeric_limits<double>::infinity());
  buf.insert(buf.end(), values.begin(), values.end());
  buf.insert(buf.end(), guard, -std::numeric_limits<double>::infinity());
  auto a = [&buf, &run, n, guard](std::ptrdiff_t r) -> double & {
    if (r < 1 || r > n) {
      run.left_array = true;
      if (r < 1 - guard || r > n + guard) throw Outside{};
    }
    return buf[guard + r - 1];
  };
  std::vector<std::ptrdiff_t> il, iu, indl, indu;
  auto grow = [&](std::ptrdiff_t m) {
    if (static_cast<std::ptrdiff_t>(il.size()) < m) {
      il.resize(m);
      iu.resize(m);
      indl.resize(m);
      indu.resize(m);
    }
  };
  std::ptrdiff_t i, j, k, l, ij, m, p, jl, ju, r, s;
  double t, tt;
  try {
    jl = 1;
    ju = ni;
    i = 1;
    j = n;
    m = 1;
  from_one:
    if (i >= j) goto pop;
  median:
    k = i;
    ij = (i + j) / 2;
    t = a(ij);
    if (!(a(i) <= t)) {
      a(ij) = a(i);
      a(i) = t;
      t = a(ij);
    }
    l = j;
    if (!(a(j) >= t)) {
      a(ij) = a(j);
      a(j) = t;
      t = a(ij);
      if (!(a(i) <= t)) {
        a(ij) = a(i);
        a(i) = t;
        t = a(ij);
      }
    }
  scan:
    --l;
    while (a(l) > t) --l;
    tt = a(l);
    ++k;
    while (a(k) < t) ++k;
    if (k <= l) {
      a(l) = a(k);
      a(k) = tt;
      goto scan;
    }
    grow(m);
    indl[m - 1] = jl;
    indu[m - 1] = ju;
    p = m;
    ++m;
    run.depth = std::max<std::size_t>(run.depth, m - 1);
    if (l - i > j - k) {
      il[p - 1] = i;
      iu[p - 1] = l;
      i = k;
      while (jl <= ju && ind[jl - 1] < i) ++jl;
      if (jl > ju) goto pop;
      indu[p - 1] = jl - 1;
      goto size;
    }
    il[p - 1] = k;
    iu[p - 1] = j;
    j = l;
    while (jl <= ju && ind[ju - 1] > j) --ju;
    if (jl > ju) goto pop;
    indl[p - 1] = ju + 1;
    goto size;
  pop:
    --m;
    if (m == 0) goto done;
    i = il[m - 1];
    j = iu[m - 1];
    jl = indl[m - 1];
    ju = indu[m - 1];
    if (jl > ju) goto pop;
  size:
    if (j - i > 10) goto median;
    if (i == 1) goto from_one;
    for (r = i + 1; r <= j; ++r) {
      t = a(r);
      if (!(a(r - 1) <= t)) {
        s = r - 1;
        do {
          a(s + 1) = a(s);
          --s;
        } while (t < a(s));
        a(s + 1) = t;
      }
    }
    goto pop;
  } catch (Outside) {
  }
done:
  run.a.assign(buf.begin() + guard, buf.begin() + guard + n);
  return run;
}

// The same on caller storage; false when the run left a(1 .. n), which only
// a NaN can make it do.
inline bool psort(double *a, int n, const int *ind, int ni) {
  const LiteralRun run =
      literal_psort(std::vector<double>(a, a + (n > 0 ? n : 0)),
                    std::vector<int>(ind, ind + (ni > 0 ? ni : 0)));
  std::copy(run.a.begin(), run.a.end(), a);
  return !run.left_array;
}

// Bandwidths from the index-th nearest observation. The rank is clamped
// into 1 .. n1 (a proportion beyond 1 gives the farthest observation, below
// 0 the nearest); a NaN proportion, or no observation at all, gives NaN
// bandwidths without touching d. False when a sort left its array (NaN
// distances), where the library's arrangement is its own.
inline bool adapt(const double *u, const double *v, const double *uout,
                  const double *vout, double *bw, double *d, double q, int n1,
                  int n2) {
  if (n2 <= 0) return true;
  if (n1 <= 0 || std::isnan(q)) {
    for (int i = 0; i < n2; ++i)
      bw[i] = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const double r = static_cast<double>(n1 - 1) * q + 0.5;
  int index;
  if (std::isnan(r))  // 0 * infinity: a single observation
    index = 1;
  else if (r < 0.0)
    index = 1;
  else if (r >= static_cast<double>(n1))
    index = n1;
  else
    index = static_cast<int>(r) + 1;
  bool inside = true;
  for (int i = 0; i < n2; ++i) {
    for (int j = 0; j < n1; ++j)
      d[j] = (u[j] - uout[i]) * (u[j] - uout[i]) +
             (v[j] - vout[i]) * (v[j] - vout[i]);
    inside = psort(d, n1, &index, 1) && inside;
    bw[i] = std::sqrt(d[index - 1]);
  }
  return inside;
}

// Even-odd crossings test, written edge by edge rather than with the
// flags carried from one edge to the next: edge e (e = 1 .. npol) runs from
// vertex e - 1 to vertex e, vertex 0 standing for vertex npol. An edge
// straddles the line through the point when exactly one of its ends is at
// or above it, and then counts when (y1 - yt)(x0 - x1) >= (x1 - xt)(y0 - y1)
// disagrees with its second end being at or above. An odd count is inside;
// no vertex at all encloses nothing.
inline void mpip(const double *xpol, const double *ypol, int npol,
                 const double *xpt, const double *ypt, int npt, int *result) {
  for (int k = 0; k < npt; ++k) {
    const double xt = xpt[k], yt = ypt[k];
    int crossings = 0;
    for (int e = 1; e <= npol; ++e) {
      const int from = e == 1 ? npol : e - 1;
      const double x0 = xpol[from - 1], y0 = ypol[from - 1];
      const double x1 = xpol[e - 1], y1 = ypol[e - 1];
      const bool above0 = y0 >= yt, above1 = y1 >= yt;
      if (above0 == above1) continue;
      const double lhs = (y1 - yt) * (x0 - x1);
      const double rhs = (x1 - xt) * (y0 - y1);
      if ((lhs >= rhs) != above1) ++crossings;
    }
    result[k] = crossings % 2;
  }
}

}  // namespace literal

#endif
