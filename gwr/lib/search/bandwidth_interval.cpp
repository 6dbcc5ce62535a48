// The interval of bandwidths that the Akaike weights of a search's trials
// support. The weights are those of AICc or of AIC alike: both estimate
// the same expected information loss.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace {

double size_of(const Bandwidth &bw) {
  return bw.kind == Kind::adaptive ? static_cast<double>(bw.neighbours)
                                   : bw.distance;
}

}  // namespace

BandwidthInterval bandwidth_interval(const Selection &sel,
                                     Criterion criterion, double level) {
  BandwidthInterval r;
  r.level = level;
  const std::size_t t = sel.trials.size();
  r.weight.assign(t, 0);
  if (criterion != Criterion::aicc && criterion != Criterion::aic) {
    r.reason = "not computed: Akaike weights need an AICc or AIC search";
    return r;
  }
  // A bandwidth tried twice counts once, at its first trial.
  std::vector<bool> use(t, false);
  double best = INFINITY;
  for (std::size_t j = 0; j < t; ++j) {
    if (!std::isfinite(sel.trials[j].score)) continue;
    bool again = false;
    for (std::size_t l = 0; l < j && !again; ++l)
      again = use[l] && size_of(sel.trials[l].bandwidth) ==
                            size_of(sel.trials[j].bandwidth);
    if (again) continue;
    use[j] = true;
    best = std::min(best, sel.trials[j].score);
  }
  if (!std::isfinite(best)) {
    r.reason = "not computed: no bandwidth tried has a finite score";
    return r;
  }
  double total = 0;
  for (std::size_t j = 0; j < t; ++j)
    if (use[j]) {
      r.weight[j] = std::exp(-(sel.trials[j].score - best) / 2.0);
      total = r.weight[j] + total;
    }
  for (double &w : r.weight) w = w / total;

  std::vector<std::size_t> order;
  for (std::size_t j = 0; j < t; ++j)
    if (use[j]) order.push_back(j);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     if (r.weight[a] != r.weight[b])
                       return r.weight[a] > r.weight[b];
                     return size_of(sel.trials[a].bandwidth) <
                            size_of(sel.trials[b].bandwidth);
                   });
  double cum = 0;
  r.lower = r.upper = sel.trials[order.front()].bandwidth;
  for (std::size_t j : order) {
    const Bandwidth &bw = sel.trials[j].bandwidth;
    if (size_of(bw) < size_of(r.lower)) r.lower = bw;
    if (size_of(bw) > size_of(r.upper)) r.upper = bw;
    cum = r.weight[j] + cum;
    if (cum >= level) break;
  }
  r.computed = true;
  return r;
}

}  // namespace zelvan::gwr
