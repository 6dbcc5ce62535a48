// adapt_: adaptive bandwidths; bw(i) is the distance from fit point i to its
// index-th nearest observation, with the rank index set by a proportion q.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
//
// Squared distances are selected, and the square root is taken once per fit
// point, of the selected value only.
#include <cmath>
#include <cstddef>
#include <limits>

#include "spatial/spatial.h"
#include "zelvan.h"

namespace zelvan {

void adapt(const double *u, const double *v, const double *uout,
           const double *vout, double *bw, double *d, const double *q,
           const int *n1, const int *n2) {
  const std::ptrdiff_t nobs = *n1;
  const std::ptrdiff_t nfit = *n2;
  if (nfit <= 0) return;
  if (nobs <= 0 || std::isnan(*q)) {
    for (std::ptrdiff_t i = 1; i <= nfit; ++i)
      bw[i - 1] = std::numeric_limits<double>::quiet_NaN();
    return;
  }

  // The sum is compared as a real, so the truncation only ever sees a value
  // in [1, n1). With a single observation an infinite q makes 0 * q NaN;
  // that falls to the first branch, and rank 1 is the only one there is.
  const double r = static_cast<double>(nobs - 1) * *q + 0.5;
  int index;
  if (!(r >= 1.0))
    index = 1;
  else if (r >= static_cast<double>(nobs))
    index = *n1;
  else
    index = static_cast<int>(r) + 1;

  const int one = 1;
  for (std::ptrdiff_t i = 1; i <= nfit; ++i) {
    for (std::ptrdiff_t j = 1; j <= nobs; ++j) {
      const double du = u[j - 1] - uout[i - 1];
      const double dv = v[j - 1] - vout[i - 1];
      d[j - 1] = du * du + dv * dv;
    }
    psort(d, n1, &index, &one);
    bw[i - 1] = std::sqrt(d[index - 1]);
  }
}

}  // namespace zelvan

extern "C" void adapt_(const double *u, const double *v, const double *uout,
                       const double *vout, double *bw, double *d,
                       const double *q, const int *n1, const int *n2) {
  zelvan::adapt(u, v, uout, vout, bw, d, q, n1, n2);
}
