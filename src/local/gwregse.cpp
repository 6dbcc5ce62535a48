// gwregse_: local coefficients and their variance factors, one weighted fit
// with variance factors per fit point with bi-square kernel weights.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
//
// Fast path (1 to 8 columns): as in gwreg_, the weights of a group of fit
// points are formed on the fly with their cross-products; the variance
// factors of the group's successful fits are then formed from the elements
// of xtxinvx as they are computed, in a second pass over the observations,
// without storing them. Only the last successful fit's xtxinvx is visible
// on return, so it is formed once at the end, from that fit's inverse
// (still in xtxinv) and its recomputed weights, by the same steps.
#include <cmath>
#include <cstddef>

#include "kernels/kernels.h"
#include "local/local.h"
#include "lsq/fit_common.h"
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
  const std::ptrdiff_t ncol = *m;

  if (ncol < 1 || ncol > kernels::kMaxCols) {
    for (std::ptrdiff_t i = 1; i <= nfit; ++i) {
      kernwt(uout[i - 1], vout[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
      int ifail;
      fitse(x, y, wt, xtx, xty, rx, xtxinv, xtxinvx, btmp, sebtmp, n1, m, lw,
            mw, &ifail);
      for (std::ptrdiff_t j = 1; j <= ncol; ++j) {
        b[(j - 1) * nfit + (i - 1)] = btmp[j - 1];
        seb[(j - 1) * nfit + (i - 1)] = sebtmp[j - 1];
      }
      ok[i - 1] = 1 - ifail;
    }
    return;
  }
  if (nfit <= 0) return;

  const kernels::Kernels &kern = kernels::kernels();
  const int lanes = kern.lanes;
  const int cols = static_cast<int>(ncol);
  const double big = 1.7976931348623157e308;
  double maxx;
  const bool skip = kernels::products_finite(x, y, nobs, ncol, &maxx);
  double out[kernels::kMaxSums * kernels::kMaxLanes];
  double c[kernels::kMaxCols * kernels::kMaxCols * kernels::kMaxLanes];
  double sl[kernels::kMaxCols * kernels::kMaxLanes];
  bool good[kernels::kMaxLanes];
  std::ptrdiff_t last = -1;  // the last successful fit point
  kernels::Group g;
  for (std::ptrdiff_t i0 = 0; i0 < nfit; i0 += lanes) {
    kernels::fill_group(g, lanes, i0, nfit, uout, vout, bw, false);
    kern.local_cross_products(x, y, u, v, wt2, nobs, cols, g, skip, out);

    // The fits, in order; each successful one leaves its inverse in c.
    bool any = false, finite = skip;
    for (int l = 0; l < lanes; ++l) {
      const std::ptrdiff_t i = i0 + l;
      good[l] = false;
      if (i < nfit) {
        kernels::unpack(out, lanes, l, ncol, xtx, xty);
        int ifail;
        good[l] = lsq::fit_from_cross(xtx, xty, rx, xtxinv, btmp, ncol, lw,
                                      mw, &ifail);
        for (std::ptrdiff_t j = 0; j < ncol; ++j) b[j * nfit + i] = btmp[j];
        ok[i] = 1 - ifail;
      }
      double maxc = 0.0;
      for (std::ptrdiff_t e = 0; e < ncol * ncol; ++e) {
        const double a = good[l] ? xtxinv[e] : 0.0;
        c[e * lanes + l] = a;
        const double mag = std::fabs(a);
        finite = finite && mag <= big;
        maxc = mag > maxc ? mag : maxc;
      }
      // Every product of the inverse with a row of x must be finite for
      // an observation outside every bandwidth to add exact zeros.
      finite = finite && maxc * maxx <= big;
      if (good[l]) {
        any = true;
        last = i;
      }
    }
    if (!any) {
      for (int l = 0; l < lanes && i0 + l < nfit; ++l)
        for (std::ptrdiff_t j = 0; j < ncol; ++j)
          seb[j * nfit + i0 + l] = sebtmp[j];
      continue;
    }
    kern.variance_factors(x, u, v, wt2, nobs, cols, g, c, finite, sl);
    for (int l = 0; l < lanes && i0 + l < nfit; ++l) {
      if (good[l])
        for (std::ptrdiff_t j = 0; j < ncol; ++j)
          sebtmp[j] = sl[j * lanes + l];
      for (std::ptrdiff_t j = 0; j < ncol; ++j)
        seb[j * nfit + i0 + l] = sebtmp[j];
    }
  }

  if (last >= 0) {
    double unused[kernels::kMaxCols];
    kernwt(uout[last], vout[last], bw[last], u, v, wt2, nobs, wt);
    lsq::response_matrix(xtxinv, x, wt, xtxinvx, unused, nobs, ncol);
  }
  kernwt(uout[nfit - 1], vout[nfit - 1], bw[nfit - 1], u, v, wt2, nobs, wt);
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
