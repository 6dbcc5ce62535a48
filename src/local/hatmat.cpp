// hatmat_: n1 by n1 matrix of unit-response fit values of the local
// regression calibrated at the observations; its diagonal holds the hat
// values.
//
//   x       in         n1 by m design matrix
//   y       workspace  n1: the unit response of the observation being
//                      fitted; on return that of the last one visited (the
//                      position of its 1 names a failing observation)
//   u, v    in         n1 each: coordinates of the observations, which are
//                      also the locations
//   h       out        n1 by n1: h(i, j) = sum over k of b_i(k) * x(j, k),
//                      b_i the coefficients fitted to the unit response of
//                      observation i; after a failure at observation i,
//                      rows i..n1 are 0
//   bw      in         n1: bandwidth of each observation's own model
//   wt      workspace  n1: kernel weights of the last observation visited
//   wt2     in         n1: prior weights of the observations
//   xtx     workspace  m by m, as fitreg_ leaves it after the last fit
//   xty     workspace  m, likewise
//   rx      workspace  m*m, likewise
//   xtxinv  workspace  m by m: inverse of the last successful fit
//   btmp    workspace  m: coefficients of the last successful fit
//   n1      in         number of observations; n1 <= 0 writes nothing
//   m       in         number of columns of x
//   lw, mw  workspace  m each: pivot rows and columns of the last inversion
//   ok      out        1 when every fit succeeded, 0 when the call stopped
//                      at a singular fit; not written when n1 <= 0
//
// Row i carries the weight of observation i at its own location in every
// column, so only the diagonal coincides with the hat matrix; an entry can
// be non-zero where observation j lies outside observation i's bandwidth.
//
// Fast path (1 to 8 columns): as in trhat_, the weights of a group of
// observations are formed on the fly with their cross-products; the rows
// of h of several groups are then formed together, in vectors, because the
// entries of consecutive rows in one column are adjacent, and one sweep
// over the columns serves them all. Each entry is summed in a register
// from 0 over the coefficients in increasing order and stored once, which
// gives the bits of summing it in place; every entry is written exactly
// once, the rows after a failure with 0.
#include <cstddef>

#include "local/kernels.h"
#include "local/local.h"
#include "local/unit_fits.h"
#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void hatmat(const double *x, double *y, const double *u, const double *v,
            double *h, const double *bw, double *wt, const double *wt2,
            double *xtx, double *xty, double *rx, double *xtxinv,
            double *btmp, const int *n1, const int *m, int *lw, int *mw,
            int *ok) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t mm = *m;

  // For a negative n1 the count n1 * n1 is positive, and h is sized for
  // nothing.
  if (nobs <= 0) return;

  if (mm < 1 || mm > local::kMaxCols) {
    for (std::ptrdiff_t e = 0; e < nobs * nobs; ++e) h[e] = 0.0;
    for (std::ptrdiff_t i = 1; i <= nobs; ++i) y[i - 1] = 0.0;
    for (std::ptrdiff_t i = 1; i <= nobs; ++i) {
      kernwt(u[i - 1], v[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
      if (i > 1) y[i - 2] = 0.0;
      y[i - 1] = 1.0;
      int ifail;
      fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
      *ok = 1 - ifail;
      if (*ok == 0) return;
      for (std::ptrdiff_t j = 1; j <= nobs; ++j) {
        double &hij = h[(j - 1) * nobs + (i - 1)];
        for (std::ptrdiff_t k = 1; k <= mm; ++k)
          hij = hij + btmp[k - 1] * x[(k - 1) * nobs + (j - 1)];
      }
    }
    return;
  }

  const local::Kernels &kern = local::kernels();
  // Coefficients of the successful fits whose rows of h are not yet
  // written: rows r0 .. r0 + rows - 1, formed together in one sweep.
  double bl[local::kMaxCols * local::kHatRows];
  std::ptrdiff_t r0 = 0;
  int rows = 0;
  const local::UnitRun run = local::unit_fits(
      x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, nobs, mm, lw, mw,
      ok, [&](std::ptrdiff_t) {
        for (std::ptrdiff_t k = 0; k < mm; ++k)
          bl[k * local::kHatRows + rows] = btmp[k];
        if (++rows == local::kHatRows) {
          kern.hrows(x, nobs, static_cast<int>(mm), bl, rows, h + r0);
          r0 += rows;
          rows = 0;
        }
      });
  for (std::ptrdiff_t j = 0; j < nobs; ++j)
    for (int r = 0; r < rows; ++r) {
      double s = 0.0;
      for (std::ptrdiff_t k = 0; k < mm; ++k)
        s = s + bl[k * local::kHatRows + r] * x[k * nobs + j];
      h[j * nobs + r0 + r] = s;
    }
  if (run.failed)
    for (std::ptrdiff_t j = 0; j < nobs; ++j)
      for (std::ptrdiff_t i = run.last; i < nobs; ++i) h[j * nobs + i] = 0.0;
}

}  // namespace zelvan

extern "C" void hatmat_(const double *x, double *y, const double *u,
                        const double *v, double *h, const double *bw,
                        double *wt, const double *wt2, double *xtx,
                        double *xty, double *rx, double *xtxinv, double *btmp,
                        const int *n1, const int *m, int *lw, int *mw,
                        int *ok) {
  zelvan::hatmat(x, y, u, v, h, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, n1,
                 m, lw, mw, ok);
}
