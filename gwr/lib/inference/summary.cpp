// Min, quartiles and max of the local figures the reports summarise.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "zelvan_gwr/inference.h"

namespace zelvan::gwr {

// The order statistics the quartiles interpolate between, found by
// selection rather than a sort: each rank in increasing order, in what is
// left above the one before (a sort of every local figure took most of a
// serial second at ten million observations).
Summary summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  const std::size_t n = values.size();
  const auto rank_of = [&](double p) {
    const double h = p * static_cast<double>(n - 1);
    const auto lo = static_cast<std::size_t>(h);
    return std::pair{lo, h - static_cast<double>(lo)};
  };
  const auto [lo1, f1] = rank_of(0.25);
  const auto [lo2, f2] = rank_of(0.5);
  const auto [lo3, f3] = rank_of(0.75);
  std::size_t ranks[] = {0, lo1, lo1 + 1, lo2, lo2 + 1, lo3, lo3 + 1, n - 1};
  for (std::size_t &r : ranks) r = std::min(r, n - 1);
  std::sort(std::begin(ranks), std::end(ranks));
  std::size_t from = 0;
  for (std::size_t r : ranks) {
    if (r < from) continue;  // a rank met before, already in place
    std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                     values.begin() + static_cast<std::ptrdiff_t>(r),
                     values.end());
    from = r + 1;
  }
  const auto at = [&](std::size_t lo, double frac) {
    const std::size_t hi = std::min(lo + 1, n - 1);
    return values[lo] + frac * (values[hi] - values[lo]);
  };
  s.min = values[0];
  s.q1 = at(lo1, f1);
  s.median = at(lo2, f2);
  s.q3 = at(lo3, f3);
  s.max = values[n - 1];
  return s;
}

}  // namespace zelvan::gwr
