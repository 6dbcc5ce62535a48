// Kernels of the weighted fits: the weighted cross-products and the
// response-to-coefficient matrix with its variance factors, for 1 to
// kMaxCols columns. Each has a baseline and an AVX2 version with the same
// bits; lsq_kernels() returns the table for this processor.
#ifndef ZELVAN_LSQ_KERNELS_H
#define ZELVAN_LSQ_KERNELS_H

#include <cstddef>

namespace zelvan::lsq {

constexpr int kMaxCols = 8;

struct Kernels {
  // xtx (m by m, both triangles) and xty of x (n by m), y, wt. With skip,
  // observations of zero weight are left out: the caller guarantees that
  // every product x(k, i)·x(k, j) and x(k, i)·y(k) is finite, so each of
  // their terms is a zero of either sign, and a sum that starts at +0 is
  // never -0, so adding such a zero cannot change it.
  void (*xprod)(const double *x, const double *y, const double *wt,
                std::ptrdiff_t n, int m, bool skip, double *xtx,
                double *xty);
  // xtxinvx(i, j) = sum over k of (xtxinv(i, k)·x(j, k))·wt(j) and
  // seb(i) = sum over j of xtxinvx(i, j)^2.
  void (*rcx)(const double *xtxinv, const double *x, const double *wt,
              std::ptrdiff_t n, int m, double *xtxinvx, double *seb);
  // True when all len values of a are finite; *maxabs receives the largest
  // magnitude (of the finite ones; any order gives the same maximum).
  bool (*scan)(const double *a, std::ptrdiff_t len, double *maxabs);
};

extern const Kernels kBaselineKernels;
extern const Kernels kAvx2Kernels;

const Kernels &kernels();

// Scans x (n by m) and y (n, or none): true when every value is finite and
// every product of two of them is finite, which is what allows skipping an
// observation of zero weight. *maxx receives the largest |x|.
bool products_finite(const double *x, const double *y, std::ptrdiff_t n,
                     std::ptrdiff_t m, double *maxx);

}  // namespace zelvan::lsq

#endif
