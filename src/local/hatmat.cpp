// hatmat_: n1 by n1 matrix of unit-response fit values of the local
// regression calibrated at the observations; its diagonal holds the hat
// values.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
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

#include "kernels/kernels.h"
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
  const std::ptrdiff_t ncol = *m;

  // For a negative n1 the count n1 * n1 is positive, and h is sized for
  // nothing.
  if (nobs <= 0) return;

  if (ncol < 1 || ncol > kernels::kMaxCols) {
    for (std::ptrdiff_t e = 0; e < nobs * nobs; ++e) h[e] = 0.0;
    local::unit_fits_general(x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv,
                             btmp, n1, m, lw, mw, ok, [&](std::ptrdiff_t i) {
                               for (std::ptrdiff_t j = 0; j < nobs; ++j) {
                                 double &hij = h[j * nobs + i];
                                 for (std::ptrdiff_t k = 0; k < ncol; ++k)
                                   hij = hij + btmp[k] * x[k * nobs + j];
                               }
                             });
    return;
  }

  const kernels::Kernels &kern = kernels::kernels();
  // Coefficients of the successful fits whose rows of h are not yet
  // written: rows r0 .. r0 + rows - 1, formed together in one sweep.
  double bl[kernels::kMaxCols * kernels::kHatRows];
  std::ptrdiff_t r0 = 0;
  int rows = 0;
  const local::UnitRun run = local::unit_fits(
      x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, nobs, ncol, lw, mw,
      ok, [&](std::ptrdiff_t) {
        for (std::ptrdiff_t k = 0; k < ncol; ++k)
          bl[k * kernels::kHatRows + rows] = btmp[k];
        if (++rows == kernels::kHatRows) {
          kern.hat_rows(x, nobs, static_cast<int>(ncol), bl, rows, h + r0);
          r0 += rows;
          rows = 0;
        }
      });
  for (std::ptrdiff_t j = 0; j < nobs; ++j)
    for (int r = 0; r < rows; ++r) {
      double s = 0.0;
      for (std::ptrdiff_t k = 0; k < ncol; ++k)
        s = s + bl[k * kernels::kHatRows + r] * x[k * nobs + j];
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
