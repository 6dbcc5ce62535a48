// What the passes of blocks.cpp offer beyond the public blocks, for a
// check asked at many distances (FitsCheck): one that says where it failed,
// and one at several distances in a single visit of the fit points.
#ifndef ZELVAN_GWR_PASSES_H
#define ZELVAN_GWR_PASSES_H

#include <cstddef>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"

namespace zelvan::gwr::detail {

// fits_ok_block at a list of fit points, bw[r] the bandwidth of points[r];
// when a fit fails, appends to failing the observations of the failing fits
// the threads met before they stopped (at least one; which ones depends on
// the threads, the result does not).
bool fits_ok_list(const Data &data, const Index &index,
                  const std::vector<double> &bw,
                  const std::vector<std::ptrdiff_t> &points,
                  const Settings &settings,
                  std::vector<std::ptrdiff_t> &failing);

// fits_ok_list with one distance for every point, at each of the fixed
// distances ds (positive and finite) in one visit of the points: 1 where
// every fit holds. Each point's observations are gathered once for all the
// distances.
std::vector<char> fits_ok_distances(const Data &data, const Index &index,
                                    const std::vector<double> &ds,
                                    const std::vector<std::ptrdiff_t> &points,
                                    const Settings &settings,
                                    std::vector<std::ptrdiff_t> &failing);

}  // namespace zelvan::gwr::detail

#endif
