// gwreg_: local coefficients of a geographically weighted regression, one
// weighted least-squares fit per fit point with bi-square kernel weights.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
//
// Fast path (1 to 8 columns): the kernel weights of a group of fit points
// are formed on the fly together with their cross-products (see
// kernels/local_impl.h for why every bit is the same), the fits then run
// one by one on the workspace exactly as fitreg_ runs them, and wt receives
// the weights of fit point n2 at the end, the only ones visible on return.
#include <cstddef>

#include "kernels/kernels.h"
#include "local/local.h"
#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void gwreg(const double *x, const double *y, const double *u, const double *v,
           const double *uout, const double *vout, const double *bw,
           double *wt, const double *wt2, double *xtx, double *xty,
           double *rx, double *xtxinv, double *b, double *btmp, const int *n1,
           const int *n2, const int *m, int *lw, int *mw, int *ok) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t nfit = *n2;
  const std::ptrdiff_t ncol = *m;

  if (ncol < 1 || ncol > kernels::kMaxCols) {
    for (std::ptrdiff_t i = 1; i <= nfit; ++i) {
      kernwt(uout[i - 1], vout[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
      int ifail;
      fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
      for (std::ptrdiff_t j = 1; j <= ncol; ++j)
        b[(j - 1) * nfit + (i - 1)] = btmp[j - 1];
      ok[i - 1] = 1 - ifail;
    }
    return;
  }
  if (nfit <= 0) return;

  const kernels::Kernels &kern = kernels::kernels();
  const int lanes = kern.lanes;
  double maxx;
  const bool skip = kernels::products_finite(x, y, nobs, ncol, &maxx);
  double out[kernels::kMaxSums * kernels::kMaxLanes];
  kernels::Group g;
  for (std::ptrdiff_t i0 = 0; i0 < nfit; i0 += lanes) {
    kernels::fill_group(g, lanes, i0, nfit, uout, vout, bw, false);
    kern.local_cross_products(x, y, u, v, wt2, nobs, static_cast<int>(ncol),
                              g, skip, out);
    for (int l = 0; l < lanes && i0 + l < nfit; ++l) {
      const std::ptrdiff_t i = i0 + l;
      kernels::unpack(out, lanes, l, ncol, xtx, xty);
      int ifail;
      lsq::fit_from_cross(xtx, xty, rx, xtxinv, btmp, ncol, lw, mw, &ifail);
      for (std::ptrdiff_t j = 0; j < ncol; ++j) b[j * nfit + i] = btmp[j];
      ok[i] = 1 - ifail;
    }
  }
  kernwt(uout[nfit - 1], vout[nfit - 1], bw[nfit - 1], u, v, wt2, nobs, wt);
}

}  // namespace zelvan

extern "C" void gwreg_(const double *x, const double *y, const double *u,
                       const double *v, const double *uout,
                       const double *vout, const double *bw, double *wt,
                       const double *wt2, double *xtx, double *xty,
                       double *rx, double *xtxinv, double *b, double *btmp,
                       const int *n1, const int *n2, const int *m, int *lw,
                       int *mw, int *ok) {
  zelvan::gwreg(x, y, u, v, uout, vout, bw, wt, wt2, xtx, xty, rx, xtxinv, b,
                btmp, n1, n2, m, lw, mw, ok);
}
