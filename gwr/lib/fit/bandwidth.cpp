// Bandwidths for every observation, the extent of the data, and the
// smallest bandwidths at which no local fit is singular.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fit/index.h"
#include "fit/passes.h"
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

namespace {

// The squared distance between two observations as adapt_ forms it. It is
// symmetric to the bit: rounding to nearest gives u_i - u_j = -(u_j - u_i).
double square_distance(const std::vector<double> &u,
                       const std::vector<double> &v, std::ptrdiff_t i,
                       std::ptrdiff_t j) {
  const double du = u[j] - u[i], dv = v[j] - v[i];
  return du * du + dv * dv;
}

// A binary tree of boxes over the observations: each node holds the
// bounding box of a run of `order`, split at the median of its wider side.
struct Boxes {
  struct Node {
    double u0, u1, v0, v1;
    std::ptrdiff_t begin, end;
    std::ptrdiff_t left = -1, right = -1;
  };
  static constexpr std::ptrdiff_t kLeaf = 8;
  std::vector<Node> nodes;
  std::vector<std::ptrdiff_t> order;
};

std::ptrdiff_t add_box(Boxes &t, const std::vector<double> &u,
                       const std::vector<double> &v, std::ptrdiff_t begin,
                       std::ptrdiff_t end) {
  Boxes::Node a{u[t.order[begin]],
                u[t.order[begin]],
                v[t.order[begin]],
                v[t.order[begin]],
                begin,
                end};
  for (std::ptrdiff_t p = begin; p < end; ++p) {
    const std::ptrdiff_t i = t.order[p];
    a.u0 = std::min(a.u0, u[i]);
    a.u1 = std::max(a.u1, u[i]);
    a.v0 = std::min(a.v0, v[i]);
    a.v1 = std::max(a.v1, v[i]);
  }
  const auto at = static_cast<std::ptrdiff_t>(t.nodes.size());
  t.nodes.push_back(a);
  if (end - begin <= Boxes::kLeaf) return at;
  const std::vector<double> &w = a.u1 - a.u0 >= a.v1 - a.v0 ? u : v;
  const std::ptrdiff_t mid = begin + (end - begin) / 2;
  std::nth_element(
      t.order.begin() + begin, t.order.begin() + mid, t.order.begin() + end,
      [&](std::ptrdiff_t i, std::ptrdiff_t j) { return w[i] < w[j]; });
  const std::ptrdiff_t left = add_box(t, u, v, begin, mid);
  const std::ptrdiff_t right = add_box(t, u, v, mid, end);
  t.nodes[at].left = left;
  t.nodes[at].right = right;
  return at;
}

// No pair with one end in a and the other in b has a larger
// square_distance. Rounding to nearest is monotone: u_j <= b.u1 and
// u_i >= a.u0 give fl(u_j - u_i) <= fl(b.u1 - a.u0), and likewise
// fl(u_j - u_i) >= -fl(a.u1 - b.u0), so |fl(u_j - u_i)| is at most du
// below (at least 0, as the two exact differences sum to two widths);
// squaring a non-negative number and adding keep the order, overflow to
// infinity included. The bound is the same expression in the same order.
double box_bound(const Boxes::Node &a, const Boxes::Node &b) {
  const double du = std::max(b.u1 - a.u0, a.u1 - b.u0),
               dv = std::max(b.v1 - a.v0, a.v1 - b.v0);
  return du * du + dv * dv;
}

// The largest square_distance over all pairs, by branch and bound over
// pairs of boxes: a pair of boxes whose bound does not exceed the largest
// value seen holds no larger one, so the result is the all-pairs maximum
// to the bit. `best` is a value of some pair, or 0.
double farthest_square(const std::vector<double> &u,
                       const std::vector<double> &v, std::ptrdiff_t n,
                       double best) {
  Boxes t;
  t.order.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) t.order[i] = i;
  t.nodes.reserve(4 * (n / Boxes::kLeaf + 1));
  add_box(t, u, v, 0, n);
  std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> stack{{0, 0}};
  const auto push = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    if (box_bound(t.nodes[a], t.nodes[b]) > best) stack.emplace_back(a, b);
  };
  while (!stack.empty()) {
    const auto [ia, ib] = stack.back();
    stack.pop_back();
    const Boxes::Node &a = t.nodes[ia], &b = t.nodes[ib];
    if (!(box_bound(a, b) > best)) continue;
    if (a.left < 0 && b.left < 0) {
      for (std::ptrdiff_t p = a.begin; p < a.end; ++p)
        for (std::ptrdiff_t q = b.begin; q < b.end; ++q)
          best =
              std::max(best, square_distance(u, v, t.order[p], t.order[q]));
    } else if (ia == ib) {
      push(a.left, a.left);
      push(a.right, a.right);
      push(a.left, a.right);
    } else {
      // Split the wider box; the child with the larger bound goes last,
      // so it is taken first.
      const bool split_a =
          b.left < 0 ||
          (a.left >= 0 && std::max(a.u1 - a.u0, a.v1 - a.v0) >=
                              std::max(b.u1 - b.u0, b.v1 - b.v0));
      const Boxes::Node &s = split_a ? a : b;
      const std::ptrdiff_t other = split_a ? ib : ia;
      std::ptrdiff_t c0 = s.left, c1 = s.right;
      if (box_bound(t.nodes[c0], t.nodes[other]) >
          box_bound(t.nodes[c1], t.nodes[other]))
        std::swap(c0, c1);
      push(c0, other);
      push(c1, other);
    }
  }
  return best;
}

}  // namespace

double diameter(const Data &data, const Settings &) {
  // The root of the largest square_distance over all pairs. The pairs among
  // the extreme observations of each coordinate give a large value to start
  // from, so that the bound discards most pairs of boxes at once.
  const std::ptrdiff_t n = data.n;
  if (n == 0) return 0;
  const std::vector<double> &u = data.u, &v = data.v;
  std::ptrdiff_t e[4] = {0, 0, 0, 0};
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (u[i] < u[e[0]]) e[0] = i;
    if (u[i] > u[e[1]]) e[1] = i;
    if (v[i] < v[e[2]]) e[2] = i;
    if (v[i] > v[e[3]]) e[3] = i;
  }
  double best = 0;
  for (std::ptrdiff_t a : e)
    for (std::ptrdiff_t b : e)
      best = std::max(best, square_distance(u, v, a, b));
  return std::sqrt(farthest_square(u, v, n, best));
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

// How many of the most isolated observations, and of the last failing
// ones, are tried before a pass over all of them.
constexpr std::ptrdiff_t kIsolated = 64, kRemembered = 64;

}  // namespace

FitsCheck::FitsCheck(const Data &data, const Index &index,
                     const Settings &settings)
    : data_(data), index_(index), settings_(settings), quiet_(settings) {
  // The short passes over a few observations run on this thread (starting
  // threads would cost more) and are not shown as progress.
  quiet_.progress = nullptr;
  quiet_.threads = 1;
}

void FitsCheck::prepare() {
  if (prepared_) return;
  prepared_ = true;
  const Data &data = data_;
  const Settings &settings = settings_;
  const std::ptrdiff_t n = data.n, m = data.m;
  rank_m_ = -std::numeric_limits<double>::infinity();
  const Index::Impl &g = impl_of(index_);
  all_.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) all_[i] = i;
  // Without a grid (no observations, or coordinates that are not finite,
  // which validate() refuses) every answer comes from the plain pass.
  if (n == 0 || g.n != n || g.start.empty() || m < 1 || m > n) return;
  // The m-th smallest d2 from each observation, by rank over the grid: the
  // value adapt_ would rank, to the bit. The 3 by 3 cells around
  // an observation hold about 18 (two a cell), so for a small m that first
  // square mostly suffices.
  std::vector<double> r(n);
  const int count = thread_count(settings, n);
  std::vector<std::vector<double>> scratch(count);
  run_blocks(n, count, settings,
             [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                 std::atomic<std::ptrdiff_t> &done) {
               detail::Tally tally(done);
               for (std::ptrdiff_t i = b; i < e; ++i, ++tally)
                 r[i] = g.ranked(data.u[i], data.v[i], m, scratch[t],
                                 m <= 8 ? 1 : 0);
             });
  for (std::ptrdiff_t i = 0; i < n; ++i) rank_m_ = std::max(rank_m_, r[i]);
  // The most isolated first, by that d2, then by observation.
  isolated_ = all_;
  const auto farther = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
    return r[i] > r[j] || (r[i] == r[j] && i < j);
  };
  const std::ptrdiff_t k = std::min(n, kIsolated);
  std::partial_sort(isolated_.begin(), isolated_.begin() + k, isolated_.end(),
                    farther);
  isolated_.resize(k);
}

bool FitsCheck::refused(const Bandwidth &bw) {
  if (bw.kind != Kind::fixed) return false;
  const double d = bw.distance, d2 = d * d;
  if (!(d > 0) || !std::isfinite(d)) return false;
  prepare();
  // Fewer than m weights can be positive at some observation. (At d2 = 0,
  // d2 having underflowed, the module weights an observation on the
  // location, so there the count says nothing.)
  if (d2 > 0 && !(rank_m_ < d2)) return true;
  std::vector<std::ptrdiff_t> first = failed_;
  for (std::ptrdiff_t i : isolated_)
    if (std::find(failed_.begin(), failed_.end(), i) == failed_.end())
      first.push_back(i);
  if (first.empty()) return false;
  std::vector<std::ptrdiff_t> found;
  const std::vector<double> b(first.size(), d);
  if (detail::fits_ok_list(data_, index_, b, first, quiet_, found))
    return false;
  remember(found);
  return true;
}

bool FitsCheck::operator()(const Bandwidth &bw) {
  const double d = bw.distance;
  if (bw.kind != Kind::fixed || !(d > 0) || !std::isfinite(d))
    return fits_ok_at(data_, index_, bw, settings_);
  if (refused(bw)) return false;
  std::vector<std::ptrdiff_t> found;
  const std::vector<double> b(all_.size(), d);
  if (detail::fits_ok_list(data_, index_, b, all_, settings_, found))
    return true;
  remember(found);
  return false;
}

std::vector<char> FitsCheck::holds(const std::vector<double> &ds) {
  prepare();
  std::vector<std::ptrdiff_t> found;
  std::vector<char> out =
      detail::fits_ok_distances(data_, index_, ds, all_, settings_, found);
  remember(found);
  return out;
}

void FitsCheck::remember(const std::vector<std::ptrdiff_t> &found) {
  std::vector<std::ptrdiff_t> kept;
  const auto keep = [&](std::ptrdiff_t i) {
    if (std::find(kept.begin(), kept.end(), i) == kept.end())
      kept.push_back(i);
  };
  for (std::ptrdiff_t i : found) keep(i);
  for (std::ptrdiff_t i : failed_)
    if (static_cast<std::ptrdiff_t>(kept.size()) < kRemembered) keep(i);
  failed_ = std::move(kept);
}

namespace {

// The lower end of the default bracket of the given kind.
Bandwidth lowest(const Data &data, Kind kind, const Settings &settings) {
  validate(data);
  const Index index(data);
  FitsCheck check(data, index, settings);
  return default_range(data, index, kind, check, settings).lower;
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
