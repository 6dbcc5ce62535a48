// mpip_: points in polygon; classifies each test point as inside (1) or
// outside (0) of one polygon by the even-odd crossings rule.
//
//   xpol, ypol  in   npol each: the vertices, in either orientation; the
//                    polygon closes from vertex npol back to vertex 1, and
//                    a repeated closing vertex changes nothing
//   npol        in   number of vertices; npol <= 0 is an empty polygon, so
//                    every point is outside and xpol, ypol are not read
//   xpt, ypt    in   npt each: the test points
//   npt         in   number of test points; npt <= 0 writes nothing
//   result      out  npt: 1 when test point k is inside, 0 when it is
//                    outside; every entry is written
//
// The horizontal line through the test point meets an edge when exactly one
// of its ends is at or above the point. Such an edge inverts the flag when
// (y1 - yt) * (x0 - x1) >= (x1 - xt) * (y0 - y1) differs from whether its end
// (x1, y1) is at or above: a crossing strictly to the left for a rising
// edge, to the left or on the point for a falling one. No division is made.
// Vertices level with the point count as above it, so a point on a
// horizontal edge takes the side below that edge: outside on a bottom edge,
// inside on a top edge.
#include <cstddef>

#include "spatial/spatial.h"
#include "zelvan.h"

namespace zelvan {

void mpip(const double *xpol, const double *ypol, const int *npol,
          const double *xpt, const double *ypt, const int *npt, int *result) {
  const std::ptrdiff_t nv = *npol;
  const std::ptrdiff_t np = *npt;
  for (std::ptrdiff_t k = 1; k <= np; ++k) {
    if (nv <= 0) {
      result[k - 1] = 0;
      continue;
    }
    const double tx = xpt[k - 1];
    const double ty = ypt[k - 1];

    // The first edge runs from the last vertex to the first; each edge
    // takes its first end's flag over from the edge before.
    double vert0x = xpol[nv - 1];
    double vert0y = ypol[nv - 1];
    bool yflag0 = vert0y >= ty;
    double vert1x = xpol[0];
    double vert1y = ypol[0];
    bool inflag = false;
    for (std::ptrdiff_t j = 1; j <= nv; ++j) {
      const bool yflag1 = vert1y >= ty;
      if (yflag0 != yflag1) {
        const double p1 = (vert1y - ty) * (vert0x - vert1x);
        const double p2 = (vert1x - tx) * (vert0y - vert1y);
        if ((p1 >= p2) != yflag1) inflag = !inflag;
      }
      yflag0 = yflag1;
      vert0x = vert1x;
      vert0y = vert1y;
      if (j != nv) {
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
