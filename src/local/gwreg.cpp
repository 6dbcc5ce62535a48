// gwreg_: local coefficients of a geographically weighted regression, one
// weighted least-squares fit per fit point with bi-square kernel weights.
//
//   x       in         n1 by m design matrix
//   y       in         n1: response, handed to every fit unchanged
//   u, v    in         n1 each: coordinates of the observations
//   uout    in         n2: x-coordinates of the fit points
//   vout    in         n2: y-coordinates of the fit points
//   bw      in         n2: bandwidth of each fit point, non-zero
//   wt      workspace  n1: kernel weights of the current fit point; on
//                      return those of fit point n2
//   wt2     in         n1: prior weights of the observations
//   xtx     workspace  m by m, as fitreg_ leaves it after fit point n2
//   xty     workspace  m, likewise
//   rx      workspace  m*m, likewise
//   xtxinv  workspace  m by m: inverse of the last successful fit
//   b       out        n2 by m: row i holds btmp after fit point i, so a
//                      failed fit repeats the last successful row (or the
//                      entry content of btmp); every row is written
//   btmp    workspace  m: coefficients of the last successful fit
//   n1      in         number of observations
//   n2      in         number of fit points; n2 <= 0 writes nothing
//   m       in         number of columns of x
//   lw, mw  workspace  m each: pivot rows and columns of the last inversion
//   ok      out        n2: ok(i) = 1 where the fit at fit point i
//                      succeeded, 0 where it was singular
//
// One set of workspace serves every fit point: a failed fit leaves btmp and
// xtxinv alone, which is where the carried-over rows of b come from.
//
// Fast path (1 to 8 columns): the kernel weights of a group of fit points
// are formed on the fly together with their cross-products (see
// local/kernels_impl.h for why every bit is the same), the fits then run
// one by one on the workspace exactly as fitreg_ runs them, and wt receives
// the weights of fit point n2 at the end, the only ones visible on return.
#include <cstddef>

#include "local/kernels.h"
#include "local/local.h"
#include "lsq/fit_common.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void gwreg(const double *x, const double *y, const double *u,
           const double *v, const double *uout, const double *vout,
           const double *bw, double *wt, const double *wt2, double *xtx,
           double *xty, double *rx, double *xtxinv, double *b, double *btmp,
           const int *n1, const int *n2, const int *m, int *lw, int *mw,
           int *ok) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t nfit = *n2;
  const std::ptrdiff_t mm = *m;

  if (mm < 1 || mm > local::kMaxCols) {
    for (std::ptrdiff_t i = 1; i <= nfit; ++i) {
      kernwt(uout[i - 1], vout[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
      int ifail;
      fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
      for (std::ptrdiff_t j = 1; j <= mm; ++j)
        b[(j - 1) * nfit + (i - 1)] = btmp[j - 1];
      ok[i - 1] = 1 - ifail;
    }
    return;
  }
  if (nfit <= 0) return;

  const local::Kernels &kern = local::kernels();
  const int lanes = kern.lanes;
  double maxx;
  const bool skip = lsq::products_finite(x, y, nobs, mm, &maxx);
  double out[local::kMaxSums * local::kMaxLanes];
  local::Group g;
  for (std::ptrdiff_t i0 = 0; i0 < nfit; i0 += lanes) {
    for (int l = 0; l < lanes; ++l) {
      const std::ptrdiff_t i = i0 + l < nfit ? i0 + l : nfit - 1;
      g.ul[l] = uout[i];
      g.vl[l] = vout[i];
      g.bw2[l] = bw[i] * bw[i];
      g.own[l] = 0.0;
    }
    kern.cross(x, y, u, v, wt2, nobs, static_cast<int>(mm), g, skip, out);
    for (int l = 0; l < lanes && i0 + l < nfit; ++l) {
      const std::ptrdiff_t i = i0 + l;
      local::unpack(out, lanes, l, mm, xtx, xty);
      int ifail;
      lsq::finish(xtx, xty, rx, xtxinv, btmp, mm, lw, mw, &ifail);
      for (std::ptrdiff_t j = 0; j < mm; ++j) b[j * nfit + i] = btmp[j];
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
