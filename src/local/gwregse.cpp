// gwregse_: local coefficients and their variance factors, one weighted fit
// with variance factors per fit point with bi-square kernel weights.
//
//   x, y, u, v, uout, vout, bw, wt, wt2, xtx, xty, rx, xtxinv, b, btmp,
//   n1, n2, m, lw, mw, ok                                   as for gwreg_
//   xtxinvx  workspace  m by n1: (X'WX)^-1 X'W of the last successful fit
//   seb      out        n2 by m: row i holds sebtmp after fit point i, so a
//                       failed fit repeats the last successful row (or the
//                       entry content of sebtmp); every row is written
//   sebtmp   workspace  m: variance factors of the last successful fit
//
// The fit forms b and its status exactly as fitreg_ does, so b and ok come
// out identical to those of gwreg_.
#include <cstddef>

#include "local/local.h"
#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void gwregse(const double *x, const double *y, const double *u,
             const double *v, const double *uout, const double *vout,
             const double *bw, double *wt, const double *wt2, double *xtx,
             double *xty, double *rx, double *xtxinv, double *xtxinvx,
             double *b, double *seb, double *btmp, double *sebtmp,
             const int *n1, const int *n2, const int *m, int *lw, int *mw,
             int *ok) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t nfit = *n2;
  const std::ptrdiff_t mm = *m;

  for (std::ptrdiff_t i = 1; i <= nfit; ++i) {
    kernwt(uout[i - 1], vout[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
    int ifail;
    fitse(x, y, wt, xtx, xty, rx, xtxinv, xtxinvx, btmp, sebtmp, n1, m, lw,
          mw, &ifail);
    for (std::ptrdiff_t j = 1; j <= mm; ++j) {
      b[(j - 1) * nfit + (i - 1)] = btmp[j - 1];
      seb[(j - 1) * nfit + (i - 1)] = sebtmp[j - 1];
    }
    ok[i - 1] = 1 - ifail;
  }
}

}  // namespace zelvan

extern "C" void gwregse_(const double *x, const double *y, const double *u,
                         const double *v, const double *uout,
                         const double *vout, const double *bw, double *wt,
                         const double *wt2, double *xtx, double *xty,
                         double *rx, double *xtxinv, double *xtxinvx,
                         double *b, double *seb, double *btmp, double *sebtmp,
                         const int *n1, const int *n2, const int *m, int *lw,
                         int *mw, int *ok) {
  zelvan::gwregse(x, y, u, v, uout, vout, bw, wt, wt2, xtx, xty, rx, xtxinv,
                  xtxinvx, b, seb, btmp, sebtmp, n1, n2, m, lw, mw, ok);
}
