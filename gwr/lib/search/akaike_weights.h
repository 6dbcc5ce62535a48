// Akaike weights over the trials of a bandwidth search and the interval of
// bandwidths they support (Burnham and Anderson 2002; Li, Fotheringham,
// Oshan and Wolf 2020), for GWR's search and for every column of a
// multiscale model.
#ifndef ZELVAN_GWR_AKAIKE_WEIGHTS_H
#define ZELVAN_GWR_AKAIKE_WEIGHTS_H

#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr::detail {

// The size that orders bandwidths of one kind: neighbours or distance.
inline double size_of(const Bandwidth &b) {
  return b.kind == Kind::adaptive ? static_cast<double>(b.neighbours)
                                  : b.distance;
}

// What ranks the trials for the confidence set: their weights, or the
// unnormalised exp(-D_j / 2), which can still tell apart two trials whose
// weights round to one number. Trials tied on the rank go smaller
// bandwidth first.
enum class RankBy { weight, unnormalised };

struct AkaikeSet {
  bool computed = false;  // false when no trial has a finite score
  // Per trial, in the order of the trials: exp(-D_j / 2) / sum_l
  // exp(-D_l / 2), 0 for a trial not counted.
  std::vector<double> weight;
  Bandwidth lower, upper;
};

// The weights of the trials with a finite score, a bandwidth tried twice
// counting once at its first trial (D_j = score_j - the least of their
// scores), and the interval from the smallest to the largest bandwidth of
// the trials taken in decreasing rank until their weights, summed in that
// order, reach level.
AkaikeSet akaike_set(const std::vector<Trial> &trials, double level,
                     RankBy rank);

}  // namespace zelvan::gwr::detail

#endif
