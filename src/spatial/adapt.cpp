// adapt_: adaptive bandwidths; bw(i) is the distance from fit point i to its
// index-th nearest observation, with the rank index set by a proportion q.
//
//   u, v        in         n1 each: coordinates of the observations
//   uout, vout  in         n2 each: coordinates of the fit points
//   bw          out        n2: the bandwidths; every entry is written
//   d           workspace  n1 reals of their own: on return the squared
//                          distances from fit point n2 to the observations,
//                          arranged by psort_ around position index. Not
//                          touched when n2 <= 0, n1 <= 0 or q is NaN
//   q           in         proportion of the observations: 0 gives the
//                          nearest, 1 the farthest observation
//   n1          in         number of observations
//   n2          in         number of fit points; n2 <= 0 does nothing
//
// index = trunc((n1 - 1) * q + 0.5) + 1, product and sum formed as reals,
// once per call. A rank outside 1 .. n1 is clamped into it, so a q above 1
// gives the farthest observation and one below 0 the nearest. A NaN q, or
// no observation at all, selects nothing: every bw(i) is NaN. A NaN
// coordinate makes NaN distances; the selection among them is then not
// defined, but it stays inside d, and a fit point with a NaN coordinate gets
// a NaN bandwidth.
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
  const std::ptrdiff_t nn1 = *n1;
  const std::ptrdiff_t nn2 = *n2;
  if (nn2 <= 0) return;
  if (nn1 <= 0 || std::isnan(*q)) {
    for (std::ptrdiff_t i = 1; i <= nn2; ++i)
      bw[i - 1] = std::numeric_limits<double>::quiet_NaN();
    return;
  }

  // The sum is compared as a real, so the truncation only ever sees a value
  // in [1, n1). With a single observation an infinite q makes 0 * q NaN;
  // that falls to the first branch, and rank 1 is the only one there is.
  const double r = static_cast<double>(nn1 - 1) * *q + 0.5;
  int index;
  if (!(r >= 1.0))
    index = 1;
  else if (r >= static_cast<double>(nn1))
    index = *n1;
  else
    index = static_cast<int>(r) + 1;

  const int one = 1;
  for (std::ptrdiff_t i = 1; i <= nn2; ++i) {
    for (std::ptrdiff_t j = 1; j <= nn1; ++j) {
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
