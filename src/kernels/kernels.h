// The kernel layer: the vectorised inner loops of the fits and of the local
// drivers, for 1 to kMaxCols columns, in one table per instruction set.
// Every kernel has a baseline version (baseline.cpp, two lanes) and an AVX2
// version (avx2.cpp, four lanes) that give the same bits; kernels() is the
// one place that picks the table for this processor.
#ifndef ZELVAN_KERNELS_KERNELS_H
#define ZELVAN_KERNELS_KERNELS_H

#include <cstddef>

namespace zelvan::kernels {

constexpr int kMaxCols = 8;
constexpr int kMaxLanes = 4;
// Rows of h formed in one sweep over its columns.
constexpr int kHatRows = 32;
// Sums per lane of a local cross-product: the upper triangle of xtx row by
// row, then xty.
constexpr int sums(int m) { return m * (m + 1) / 2 + m; }
constexpr int kMaxSums = sums(kMaxCols);

// One group of locations, lane by lane. Lanes past the last location of a
// call repeat it; their results are not used.
struct Group {
  double ul[kMaxLanes], vl[kMaxLanes];  // the location
  double bw2[kMaxLanes];                // its bandwidth squared
  double own[kMaxLanes];                // unit response: the observation
                                        // (0-based) whose response is 1
};

struct Kernels {
  // Locations per vector in the local kernels.
  int lanes;

  // The fits. xtx (m by m, both triangles) and xty of x (n by m), y, wt.
  // With skip, observations of zero weight are left out: the caller
  // guarantees that every product x(k, i)·x(k, j) and x(k, i)·y(k) is
  // finite, so each of their terms is a zero of either sign, and a sum that
  // starts at +0 is never -0, so adding such a zero cannot change it.
  void (*cross_products)(const double *x, const double *y, const double *wt,
                         std::ptrdiff_t n, int m, bool skip, double *xtx,
                         double *xty);
  // xtxinvx(i, j) = sum over k of (xtxinv(i, k)·x(j, k))·wt(j) and
  // seb(i) = sum over j of xtxinvx(i, j)^2.
  void (*response_matrix)(const double *xtxinv, const double *x,
                          const double *wt, std::ptrdiff_t n, int m,
                          double *xtxinvx, double *seb);
  // True when all len values of a are finite; *maxabs receives the largest
  // magnitude (of the finite ones; any order gives the same maximum).
  bool (*scan_finite)(const double *a, std::ptrdiff_t len, double *maxabs);

  // The local drivers. Kernel weights of every observation at every
  // location of g, and the cross-products with them: out[p * lanes + l] is
  // sum p of lane l. y is the response, or null for the unit response of
  // g.own. With skip, an observation outside the bandwidth of every lane is
  // left out; the caller guarantees that all its products are finite.
  void (*local_cross_products)(const double *x, const double *y,
                               const double *u, const double *v,
                               const double *wt2, std::ptrdiff_t n, int m,
                               const Group &g, bool skip, double *out);
  // Variance factors of every lane: c[(k * m + i) * lanes + l] is element
  // (i, k) of lane l's inverse, out[i * lanes + l] receives seb(i) of lane
  // l. With skip, observations outside every bandwidth are left out; the
  // caller guarantees that every product c(i, k)·x(j, k) is finite.
  void (*variance_factors)(const double *x, const double *u, const double *v,
                           const double *wt2, std::ptrdiff_t n, int m,
                           const Group &g, const double *c, bool skip,
                           double *out);
  // Rows i0 .. i0 + rows - 1 of h, every column, rows a multiple of lanes:
  // b[k * rows + r] is coefficient k of row i0 + r; h points at h(i0, 1),
  // leading dimension n.
  void (*hat_rows)(const double *x, std::ptrdiff_t n, int m, const double *b,
                   int rows, double *h);
};

extern const Kernels kBaseline;
extern const Kernels kAvx2;

// The table for this processor.
const Kernels &kernels();

// Scans x (n by m) and y (n, or none): true when every value is finite and
// every product of two of them is finite, which is what allows skipping an
// observation of zero weight. *maxx receives the largest |x|.
bool products_finite(const double *x, const double *y, std::ptrdiff_t n,
                     std::ptrdiff_t m, double *maxx);

// Lane l's xtx (both triangles) and xty from the output of
// local_cross_products.
inline void unpack(const double *out, int lanes, int l, std::ptrdiff_t m,
                   double *xtx, double *xty) {
  std::ptrdiff_t p = 0;
  for (std::ptrdiff_t i = 0; i < m; ++i)
    for (std::ptrdiff_t j = i; j < m; ++j, ++p) {
      const double s = out[p * lanes + l];
      xtx[j * m + i] = s;
      xtx[i * m + j] = s;
    }
  for (std::ptrdiff_t i = 0; i < m; ++i, ++p) xty[i] = out[p * lanes + l];
}

// Locations first .. first + lanes - 1 (0-based) of ul, vl and bw into the
// lanes of g; lanes past count - 1 repeat the last location. With unit, own
// holds each lane's location index, the observation whose response is 1.
inline void fill_group(Group &g, int lanes, std::ptrdiff_t first,
                       std::ptrdiff_t count, const double *ul,
                       const double *vl, const double *bw, bool unit) {
  for (int l = 0; l < lanes; ++l) {
    const std::ptrdiff_t i = first + l < count ? first + l : count - 1;
    g.ul[l] = ul[i];
    g.vl[l] = vl[i];
    g.bw2[l] = bw[i] * bw[i];
    g.own[l] = unit ? static_cast<double>(i) : 0.0;
  }
}

}  // namespace zelvan::kernels

#endif
