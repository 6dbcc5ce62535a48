// mpip_: points in polygon; classifies each test point as inside (1) or
// outside (0) of one polygon by the even-odd crossings rule.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
#include <cstddef>

#include "spatial/spatial.h"
#include "zelvan.h"

namespace zelvan {

void mpip(const double *xpol, const double *ypol, const int *npol,
          const double *xpt, const double *ypt, const int *npt, int *result) {
  const std::ptrdiff_t nvert = *npol;
  const std::ptrdiff_t npts = *npt;
  for (std::ptrdiff_t k = 1; k <= npts; ++k) {
    if (nvert <= 0) {
      result[k - 1] = 0;
      continue;
    }
    const double tx = xpt[k - 1];
    const double ty = ypt[k - 1];

    // The first edge runs from the last vertex to the first; each edge
    // takes its first end's flag over from the edge before.
    double vert0x = xpol[nvert - 1];
    double vert0y = ypol[nvert - 1];
    bool yflag0 = vert0y >= ty;
    double vert1x = xpol[0];
    double vert1y = ypol[0];
    bool inflag = false;
    for (std::ptrdiff_t j = 1; j <= nvert; ++j) {
      const bool yflag1 = vert1y >= ty;
      if (yflag0 != yflag1) {
        const double p1 = (vert1y - ty) * (vert0x - vert1x);
        const double p2 = (vert1x - tx) * (vert0y - vert1y);
        if ((p1 >= p2) != yflag1) inflag = !inflag;
      }
      yflag0 = yflag1;
      vert0x = vert1x;
      vert0y = vert1y;
      if (j != nvert) {
        vert1x = xpol[j];
        vert1y = ypol[j];
      }
    }
    result[k - 1] = inflag ? 1 : 0;
  }
}

}  // namespace zelvan

extern "C" void mpip_(const double *xpol, const double *ypol, const int *npol,
                      const double *xpt, const double *ypt, const int *npt,
                      int *result) {
  zelvan::mpip(xpol, ypol, npol, xpt, ypt, npt, result);
}
