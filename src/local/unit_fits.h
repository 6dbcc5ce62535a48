// The unit-response fits that trhat_ and hatmat_ share: observation i's
// local model fitted to its unit response, i = 1 .. n1 in order, until the
// first singular fit. After each successful fit, done(i) (0-based) finds
// its coefficients in btmp. Both loops leave *ok, y and wt as the last
// observation visited leaves them.
#ifndef ZELVAN_LOCAL_UNIT_FITS_H
#define ZELVAN_LOCAL_UNIT_FITS_H

#include <cstddef>

#include "kernels/kernels.h"
#include "local/local.h"
#include "lsq/fit_common.h"
#include "lsq/lsq.h"

namespace zelvan::local {

struct UnitRun {
  std::ptrdiff_t last;  // the last observation visited (0-based)
  bool failed;          // whether its fit was singular
};

// The general path, any column count: one fitreg per observation, with its
// weights in wt and its unit response in y.
template <class Done>
bool unit_fits_general(const double *x, double *y, const double *u,
                       const double *v, const double *bw, double *wt,
                       const double *wt2, double *xtx, double *xty,
                       double *rx, double *xtxinv, double *btmp,
                       const int *n1, const int *m, int *lw, int *mw, int *ok,
                       Done done) {
  const std::ptrdiff_t nobs = *n1;
  for (std::ptrdiff_t i = 1; i <= nobs; ++i) y[i - 1] = 0.0;
  for (std::ptrdiff_t i = 1; i <= nobs; ++i) {
    kernwt(u[i - 1], v[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
    if (i > 1) y[i - 2] = 0.0;
    y[i - 1] = 1.0;
    int ifail;
    fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
    *ok = 1 - ifail;
    if (*ok == 0) return false;
    done(i - 1);
  }
  return true;
}

// The kernels' fast path (1 to kMaxCols columns, n1 >= 1): a group of
// observations in the kernels' lanes at a time, each fit finished on the
// caller's workspace exactly as fitreg_ finishes it. y and wt receive at
// the end what the last observation visited leaves in them.
template <class Done>
UnitRun unit_fits(const double *x, double *y, const double *u,
                  const double *v, const double *bw, double *wt,
                  const double *wt2, double *xtx, double *xty, double *rx,
                  double *xtxinv, double *btmp, std::ptrdiff_t nobs,
                  std::ptrdiff_t ncol, int *lw, int *mw, int *ok, Done done) {
  const kernels::Kernels &kern = kernels::kernels();
  const int lanes = kern.lanes;
  double maxx;
  const bool skip = kernels::products_finite(x, nullptr, nobs, ncol, &maxx);
  double out[kernels::kMaxSums * kernels::kMaxLanes];
  kernels::Group g;
  UnitRun run{nobs - 1, false};
  for (std::ptrdiff_t i0 = 0; i0 < nobs && !run.failed; i0 += lanes) {
    kernels::fill_group(g, lanes, i0, nobs, u, v, bw, true);
    kern.local_cross_products(x, nullptr, u, v, wt2, nobs,
                              static_cast<int>(ncol), g, skip, out);
    for (int l = 0; l < lanes && i0 + l < nobs; ++l) {
      const std::ptrdiff_t i = i0 + l;
      kernels::unpack(out, lanes, l, ncol, xtx, xty);
      int ifail;
      lsq::fit_from_cross(xtx, xty, rx, xtxinv, btmp, ncol, lw, mw, &ifail);
      *ok = 1 - ifail;
      if (*ok == 0) {
        run = {i, true};
        break;
      }
      done(i);
    }
  }
  for (std::ptrdiff_t k = 0; k < nobs; ++k) y[k] = 0.0;
  y[run.last] = 1.0;
  kernwt(u[run.last], v[run.last], bw[run.last], u, v, wt2, nobs, wt);
  return run;
}

}  // namespace zelvan::local

#endif
