// The interval of bandwidths that the Akaike weights of a search's trials
// support. The weights are those of AICc or of AIC alike: both estimate
// the same expected information loss.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "search/akaike_weights.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace detail {

namespace {

// Which trials count: those of finite score, a bandwidth tried twice at
// its first trial only. Returns the least score among them.
double counted(const std::vector<Trial> &trials, std::vector<bool> &use) {
  const std::size_t t = trials.size();
  use.assign(t, false);
  double best = INFINITY;
  for (std::size_t j = 0; j < t; ++j) {
    if (!std::isfinite(trials[j].score)) continue;
    bool again = false;
    for (std::size_t l = 0; l < j && !again; ++l)
      again = use[l] &&
              size_of(trials[l].bandwidth) == size_of(trials[j].bandwidth);
    if (again) continue;
    use[j] = true;
    best = std::min(best, trials[j].score);
  }
  return best;
}

}  // namespace

AkaikeSet akaike_set(const std::vector<Trial> &trials, double level,
                     RankBy rank) {
  AkaikeSet r;
  const std::size_t t = trials.size();
  r.weight.assign(t, 0);
  std::vector<bool> use;
  const double best = counted(trials, use);
  if (!std::isfinite(best)) return r;
  std::vector<double> raw(t, 0);
  double total = 0;
  for (std::size_t j = 0; j < t; ++j)
    if (use[j]) {
      raw[j] = std::exp(-(trials[j].score - best) / 2.0);
      total = raw[j] + total;
    }
  for (std::size_t j = 0; j < t; ++j) r.weight[j] = raw[j] / total;

  const std::vector<double> &key = rank == RankBy::weight ? r.weight : raw;
  std::vector<std::size_t> order;
  for (std::size_t j = 0; j < t; ++j)
    if (use[j]) order.push_back(j);
  std::stable_sort(
      order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (key[a] != key[b]) return key[a] > key[b];
        return size_of(trials[a].bandwidth) < size_of(trials[b].bandwidth);
      });
  double cum = 0;
  r.lower = r.upper = trials[order.front()].bandwidth;
  for (std::size_t j : order) {
    const Bandwidth &bw = trials[j].bandwidth;
    if (size_of(bw) < size_of(r.lower)) r.lower = bw;
    if (size_of(bw) > size_of(r.upper)) r.upper = bw;
    cum = r.weight[j] + cum;
    if (cum >= level) break;
  }
  r.computed = true;
  return r;
}

}  // namespace detail

BandwidthInterval bandwidth_interval(const Selection &sel,
                                     Criterion criterion, double level) {
  BandwidthInterval r;
  r.level = level;
  if (criterion != Criterion::aicc && criterion != Criterion::aic) {
    r.weight.assign(sel.trials.size(), 0);
    r.reason = "not computed: Akaike weights need an AICc or AIC search";
    return r;
  }
  detail::AkaikeSet set =
      detail::akaike_set(sel.trials, level, detail::RankBy::weight);
  r.weight = std::move(set.weight);
  if (!set.computed) {
    r.reason = "not computed: no bandwidth tried has a finite score";
    return r;
  }
  r.lower = set.lower;
  r.upper = set.upper;
  r.computed = true;
  return r;
}

}  // namespace zelvan::gwr
