// kernwt: bi-square kernel weights of all observations around one location.
// Internal to the local-regression drivers; not an entry point.
//
//   uloc, vloc  in   coordinates of the location
//   bwloc       in   bandwidth of the location; only its square is used, so
//                    its sign does not matter
//   u, v        in   n1 each: coordinates of the observations
//   wt2         in   n1: prior weights, a plain factor, neither tested nor
//                    clipped
//   n1          in   number of observations; n1 <= 0 writes nothing
//   wt          out  n1: wt(j) = (1 - d2/bw2)^2 * wt2(j) where the squared
//                    distance d2 is not greater than bw2, 0 where it is;
//                    every entry is written
//
// The test is strict, d2 > bw2 gives 0, so an observation at exactly the
// bandwidth takes the formula and gets (1 - 1)^2 * wt2(j), and a NaN reaches
// the formula and gives NaN rather than 0.
//
// When bw2 is zero the formula is 0/0 for an observation on the location.
// That observation gets wt2(j), the kernel's value at distance zero for
// every other bandwidth, so the fit sees one weighted point and fails as
// singular instead of succeeding with NaN coefficients. The zero test is
// made once per location and keeps the common loop free of it.
#include <cstddef>

#include "local/local.h"

namespace zelvan {

void kernwt(double uloc, double vloc, double bwloc, const double *u,
            const double *v, const double *wt2, std::ptrdiff_t n1,
            double *wt) {
  const double bw2 = bwloc * bwloc;

  if (bw2 == 0.0) {
    for (std::ptrdiff_t j = 1; j <= n1; ++j) {
      const double dx = (uloc - u[j - 1]) * (uloc - u[j - 1]);
      const double dy = (vloc - v[j - 1]) * (vloc - v[j - 1]);
      const double d2 = dx + dy;
      if (d2 > bw2) {
        wt[j - 1] = 0.0;
      } else if (d2 == 0.0) {
        wt[j - 1] = wt2[j - 1];
      } else {
        // Only a NaN gets here; it goes through the formula as it would at
        // any other bandwidth.
        const double r = 1.0 - d2 / bw2;
        wt[j - 1] = (r * r) * wt2[j - 1];
      }
    }
    return;
  }

  for (std::ptrdiff_t j = 1; j <= n1; ++j) {
    const double dx = (uloc - u[j - 1]) * (uloc - u[j - 1]);
    const double dy = (vloc - v[j - 1]) * (vloc - v[j - 1]);
    const double d2 = dx + dy;
    if (d2 > bw2) {
      wt[j - 1] = 0.0;
    } else {
      const double r = 1.0 - d2 / bw2;
      wt[j - 1] = (r * r) * wt2[j - 1];
    }
  }
}

}  // namespace zelvan
