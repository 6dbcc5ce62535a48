// The calibration of one contiguous block of fit points [begin, end), and
// the figures formed from the terms of every block once gathered in
// observation order.
#ifndef ZELVAN_GWR_MPI_BLOCKS_H
#define ZELVAN_GWR_MPI_BLOCKS_H

#include <cstddef>
#include <vector>

#include "zelvan_gwr.h"

namespace zelvan::gwr::mpi {

// Per-observation terms of a block (or, gathered, of all observations):
// the bandwidth, y-hat_i, S_ii, the row sum of squares of S, and for a
// full pass the coefficients, the variance factors (count by m,
// column-major) and the local R^2.
struct Terms {
  std::vector<double> bw, yhat, sii, sts, b, seb, local_r2;
  std::ptrdiff_t failed = -1;  // the first singular fit point, or -1
};

std::vector<double> block_bandwidths(const Data &data, const Bandwidth &bw,
                                     std::ptrdiff_t begin, std::ptrdiff_t end,
                                     const Settings &settings);
bool block_fits_ok(const Data &data, const Bandwidth &bw, std::ptrdiff_t begin,
                   std::ptrdiff_t end, const Settings &settings);
// The largest distance from a fit point of the block to any observation.
double block_farthest(const Data &data, std::ptrdiff_t begin,
                      std::ptrdiff_t end, const Settings &settings);
Terms block_pass(const Data &data, const Bandwidth &bw, std::ptrdiff_t begin,
                 std::ptrdiff_t end, bool full, const Settings &settings);

// From the terms of all observations: the criterion, as score() gives it,
// and the local model, as calibrate() gives it (throwing as it does).
double score_of(const Data &data, const Terms &all, Criterion criterion);
Local local_of(const Data &data, const Bandwidth &bw, Terms &&all);

}  // namespace zelvan::gwr::mpi

#endif
