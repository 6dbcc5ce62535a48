// Kernels of the local-regression drivers: the kernel weights fused with
// the weighted cross-products, the variance factors, and the rows of the
// hat-values matrix, each for a group of locations held in the lanes of a
// vector (two lanes in the baseline version, four with AVX2; the same bits
// from both). kernels() returns the table for this processor.
#ifndef ZELVAN_LOCAL_KERNELS_H
#define ZELVAN_LOCAL_KERNELS_H

#include <cstddef>

#include "lsq/kernels.h"

namespace zelvan::local {

constexpr int kMaxLanes = 4;
// Rows of h formed in one sweep over its columns.
constexpr int kHatRows = 32;
constexpr int kMaxCols = lsq::kMaxCols;
// Sums per lane: the upper triangle of xtx row by row, then xty.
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
  int lanes;
  // Kernel weights of every observation at every location of g, and the
  // cross-products with them: out[p * lanes + l] is sum p of lane l. y is
  // the response, or null for the unit response of g.own. With skip, an
  // observation outside the bandwidth of every lane is left out; the caller
  // guarantees that all its products are finite.
  void (*cross)(const double *x, const double *y, const double *u,
                const double *v, const double *wt2, std::ptrdiff_t n, int m,
                const Group &g, bool skip, double *out);
  // Variance factors of every lane: c[(k * m + i) * lanes + l] is element
  // (i, k) of lane l's inverse, out[i * lanes + l] receives seb(i) of lane
  // l. With skip, observations outside every bandwidth are left out; the
  // caller guarantees that every product c(i, k)·x(j, k) is finite.
  void (*seb)(const double *x, const double *u, const double *v,
              const double *wt2, std::ptrdiff_t n, int m, const Group &g,
              const double *c, bool skip, double *out);
  // Rows i0 .. i0 + rows - 1 of h, every column, rows a multiple of lanes:
  // b[k * rows + r] is coefficient k of row i0 + r; h points at h(i0, 1),
  // leading dimension n.
  void (*hrows)(const double *x, std::ptrdiff_t n, int m, const double *b,
                int rows, double *h);
};

extern const Kernels kBaselineKernels;
extern const Kernels kAvx2Kernels;

const Kernels &kernels();

// Lane l's xtx (both triangles) and xty from the output of cross.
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

}  // namespace zelvan::local

#endif
