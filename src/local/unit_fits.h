// The unit-response fits that trhat_ and hatmat_ share, on the kernels'
// fast path (1 to kMaxCols columns, n1 >= 1).
#ifndef ZELVAN_LOCAL_UNIT_FITS_H
#define ZELVAN_LOCAL_UNIT_FITS_H

#include <cstddef>

#include "local/kernels.h"
#include "local/local.h"
#include "lsq/fit_common.h"

namespace zelvan::local {

struct UnitRun {
  std::ptrdiff_t last;  // the last observation visited (0-based)
  bool failed;          // whether its fit was singular
};

// Fits observation i's local model to its unit response, i = 1 .. n1 in
// order, a group of observations in the kernels' lanes at a time; each fit
// is finished on the caller's workspace exactly as fitreg_ finishes it.
// After each successful fit, done(i) (0-based) finds its coefficients in
// btmp. The first singular fit ends the run with *ok = 0. y and wt then
// receive what the last observation visited leaves in them.
template <class Done>
UnitRun unit_fits(const double *x, double *y, const double *u,
                  const double *v, const double *bw, double *wt,
                  const double *wt2, double *xtx, double *xty, double *rx,
                  double *xtxinv, double *btmp, std::ptrdiff_t nobs,
                  std::ptrdiff_t mm, int *lw, int *mw, int *ok, Done done) {
  const Kernels &kern = kernels();
  const int lanes = kern.lanes;
  double maxx;
  const bool skip = lsq::products_finite(x, nullptr, nobs, mm, &maxx);
  double out[kMaxSums * kMaxLanes];
  Group g;
  UnitRun run{nobs - 1, false};
  for (std::ptrdiff_t i0 = 0; i0 < nobs && !run.failed; i0 += lanes) {
    for (int l = 0; l < lanes; ++l) {
      const std::ptrdiff_t i = i0 + l < nobs ? i0 + l : nobs - 1;
      g.ul[l] = u[i];
      g.vl[l] = v[i];
      g.bw2[l] = bw[i] * bw[i];
      g.own[l] = static_cast<double>(i);
    }
    kern.cross(x, nullptr, u, v, wt2, nobs, static_cast<int>(mm), g, skip,
               out);
    for (int l = 0; l < lanes && i0 + l < nobs; ++l) {
      const std::ptrdiff_t i = i0 + l;
      unpack(out, lanes, l, mm, xtx, xty);
      int ifail;
      lsq::finish(xtx, xty, rx, xtxinv, btmp, mm, lw, mw, &ifail);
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
