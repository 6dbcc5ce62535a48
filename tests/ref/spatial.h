// Reference model of the spatial utilities: the partial sort, the adaptive
// bandwidths and the crossings test written as literally as possible, one
// labelled block per step, for differential tests and fuzzing.
//
// The partial sort here has no guard against NaN: call it only on NaN-free
// vectors (its scans rely on stoppers that a NaN defeats). Its stacks hold
// 64 entries, more than any 32-bit count needs.
#ifndef ZELVAN_REF_SPATIAL_H
#define ZELVAN_REF_SPATIAL_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace ref {

inline void psort(double *a0, int n, const int *ind0, int ni) {
  auto a = [a0](std::int64_t p) -> double & { return a0[p - 1]; };
  auto ind = [ind0](std::int64_t p) { return ind0[p - 1]; };
  std::int64_t il[65], iu[65], indl[65], indu[65];
  std::int64_t i, j, jl, ju, m, p, k, l, ij;
  double t, tt;

  jl = 1;
  ju = ni;
  i = 1;
  j = n;
  m = 1;
step2:
  if (i >= j) goto step6;
step3:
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
step41:
  do --l; while (a(l) > t);
  tt = a(l);
  do ++k; while (a(k) < t);
  if (k <= l) {
    a(l) = a(k);
    a(k) = tt;
    goto step41;
  }
  indl[m] = jl;
  indu[m] = ju;
  p = m;
  ++m;
  if (l - i > j - k) {
    il[p] = i;
    iu[p] = l;
    i = k;
    while (jl <= ju && ind(jl) < i) ++jl;
    if (jl > ju) goto step6;
    indu[p] = jl - 1;
    goto step7;
  } else {
    il[p] = k;
    iu[p] = j;
    j = l;
    while (jl <= ju && ind(ju) > j) --ju;
    if (jl > ju) goto step6;
    indl[p] = ju + 1;
    goto step7;
  }
step6:
  --m;
  if (m == 0) return;
  i = il[m];
  j = iu[m];
  jl = indl[m];
  ju = indu[m];
  if (jl > ju) goto step6;
step7:
  if (j - i > 10) goto step3;
  if (i == 1) goto step2;
  for (std::int64_t r = i + 1; r <= j; ++r) {
    t = a(r);
    if (!(a(r - 1) <= t)) {
      std::int64_t s = r - 1;
      do {
        a(s + 1) = a(s);
        --s;
      } while (t < a(s));
      a(s + 1) = t;
    }
  }
  goto step6;
}

// Bandwidths from the index-th nearest observation. The rank is clamped
// into 1 .. n1 (a proportion beyond 1 gives the farthest observation, below
// 0 the nearest); a NaN proportion, or no observation at all, gives NaN
// bandwidths without touching d.
inline void adapt(const double *u, const double *v, const double *uout,
                  const double *vout, double *bw, double *d, double q, int n1,
                  int n2) {
  if (n2 <= 0) return;
  if (n1 <= 0 || std::isnan(q)) {
    for (int i = 0; i < n2; ++i) bw[i] = std::numeric_limits<double>::quiet_NaN();
    return;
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
  for (int i = 0; i < n2; ++i) {
    for (int j = 0; j < n1; ++j)
      d[j] = (u[j] - uout[i]) * (u[j] - uout[i]) +
             (v[j] - vout[i]) * (v[j] - vout[i]);
    psort(d, n1, &index, 1);
    bw[i] = std::sqrt(d[index - 1]);
  }
}

// Even-odd crossings test; no vertex at all encloses nothing.
inline void mpip(const double *xpol, const double *ypol, int npol,
                 const double *xpt, const double *ypt, int npt, int *result) {
  for (int k = 0; k < npt; ++k) {
    if (npol <= 0) {
      result[k] = 0;
      continue;
    }
    double vert0x = xpol[npol - 1], vert0y = ypol[npol - 1];
    bool yflag0 = vert0y >= ypt[k];
    double vert1x = xpol[0], vert1y = ypol[0];
    bool inflag = false;
    for (int j = 1; j <= npol; ++j) {
      const bool yflag1 = vert1y >= ypt[k];
      if (yflag0 != yflag1) {
        const double p1 = (vert1y - ypt[k]) * (vert0x - vert1x);
        const double p2 = (vert1x - xpt[k]) * (vert0y - vert1y);
        if ((p1 >= p2) != yflag1) inflag = !inflag;
      }
      yflag0 = yflag1;
      vert0x = vert1x;
      vert0y = vert1y;
      if (j != npol) {
        vert1x = xpol[j];
        vert1y = ypol[j];
      }
    }
    result[k] = inflag ? 1 : 0;
  }
}

}  // namespace ref

#endif
