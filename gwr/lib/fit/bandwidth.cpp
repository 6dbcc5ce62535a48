// Bandwidths for every observation, the extent of the data, and the
// smallest bandwidths at which no local fit is singular.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "fit/index.h"
#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

using detail::count32;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

void validate(const Data &data) {
  const std::ptrdiff_t n = data.n, m = data.m;
  if (m < 1) throw Error("the model has no column");
  if (n < m)
    throw Error(std::to_string(n) + " observations, fewer than the " +
                std::to_string(m) + " columns of the model");
  count32(n);
  const auto un = static_cast<std::size_t>(n);
  if (data.x.size() != un * static_cast<std::size_t>(m) ||
      data.y.size() != un || data.u.size() != un || data.v.size() != un ||
      data.wt2.size() != un ||
      data.names.size() != static_cast<std::size_t>(m))
    throw Error("the arrays of the data do not match n and m");
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (!std::isfinite(data.u[i]) || !std::isfinite(data.v[i]))
      throw Error("observation " + std::to_string(i + 1) +
                  " has a non-finite coordinate");
}

std::vector<double> bandwidths(const Data &data, const Bandwidth &bw,
                               const Settings &settings) {
  const Index index(data);
  return block_bandwidths(data, index, bw, 0, data.n, settings);
}

double diameter(const Data &data, const Settings &) {
  // The largest of (u_j - u_i)^2 + (v_j - v_i)^2 over all pairs, formed as
  // adapt_ forms it, then its root. A pair can only reach it if each end's
  // squared distance to the farthest corner of the bounding box (an upper
  // bound on all of its squared distances, widened for rounding) is at
  // least that of some pair already seen; the pairs among those ends give
  // the same largest value as all pairs.
  const std::ptrdiff_t n = data.n;
  if (n == 0) return 0;
  const std::vector<double> &u = data.u, &v = data.v;
  double u0 = u[0], u1 = u[0], v0 = v[0], v1 = v[0];
  std::ptrdiff_t e[4] = {0, 0, 0, 0};
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (u[i] < u[e[0]]) e[0] = i;
    if (u[i] > u[e[1]]) e[1] = i;
    if (v[i] < v[e[2]]) e[2] = i;
    if (v[i] > v[e[3]]) e[3] = i;
    u0 = std::min(u0, u[i]);
    u1 = std::max(u1, u[i]);
    v0 = std::min(v0, v[i]);
    v1 = std::max(v1, v[i]);
  }
  const auto d2 = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    const double du = u[j] - u[i], dv = v[j] - v[i];
    return du * du + dv * dv;
  };
  double best = 0;
  for (std::ptrdiff_t a : e)
    for (std::ptrdiff_t b : e) best = std::max(best, d2(a, b));
  std::vector<std::ptrdiff_t> ends;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double du = std::max(u[i] - u0, u1 - u[i]),
                 dv = std::max(v[i] - v0, v1 - v[i]);
    if ((du * du + dv * dv) * (1.0 + 1e-12) >= best) ends.push_back(i);
  }
  for (std::size_t a = 0; a < ends.size(); ++a)
    for (std::size_t b = 0; b < ends.size(); ++b)
      best = std::max(best, d2(ends[a], ends[b]));
  return std::sqrt(best);
}

bool detail::enough_weights(const double *wt, std::ptrdiff_t c,
                            std::ptrdiff_t m) {
  std::ptrdiff_t positive = 0;
  for (std::ptrdiff_t j = 0; j < c; ++j)
    if (wt[j] > 0 && ++positive >= m) return true;
  return positive >= m;
}

namespace {

bool fits_ok_at(const Data &data, const Index &index, const Bandwidth &b,
                const Settings &settings) {
  const std::vector<double> bw =
      block_bandwidths(data, index, b, 0, data.n, settings);
  return fits_ok_block(data, index, bw, 0, data.n, settings);
}

// The lower end of the default bracket of the given kind.
Bandwidth lowest(const Data &data, Kind kind, const Settings &settings) {
  validate(data);
  const Index index(data);
  const FitsOk ok = [&](const Bandwidth &b) {
    return fits_ok_at(data, index, b, settings);
  };
  return default_range(data, index, kind, ok, settings).lower;
}

}  // namespace

bool all_fits_ok(const Data &data, const Bandwidth &bandwidth,
                 const Settings &settings) {
  return fits_ok_at(data, Index(data), bandwidth, settings);
}

std::ptrdiff_t lowest_neighbours(const Data &data, const Settings &settings) {
  return lowest(data, Kind::adaptive, settings).neighbours;
}

double lowest_distance(const Data &data, const Settings &settings) {
  return lowest(data, Kind::fixed, settings).distance;
}

}  // namespace zelvan::gwr
