// The two spatial indexes the gathered fits could use, on the queries they
// make: for every fit point, the rank-K squared distance exactly as adapt_
// forms it, and the observations inside that bandwidth in increasing order.
// The library's uniform grid against a k-d tree (nanoflann), one thread.
//
//   zelvan_gwr_index [N [K]]      (defaults 1000000 and 100)
#include <nanoflann.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"

namespace {

namespace gwr = zelvan::gwr;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Cloud {
  const std::vector<double> &u, &v;
  std::size_t kdtree_get_point_count() const { return u.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t d) const {
    return d == 0 ? u[i] : v[i];
  }
  template <class B>
  bool kdtree_get_bbox(B &) const {
    return false;
  }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<
    nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 2, std::size_t>;

}  // namespace

int main(int argc, char **argv) {
  const std::ptrdiff_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::ptrdiff_t k = argc > 2 ? std::atoll(argv[2]) : 100;
  gwr::Data data;
  data.n = n;
  data.m = 1;
  data.names = {"Intercept"};
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> unit(0, 1);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    data.u.push_back(unit(rng));
    data.v.push_back(unit(rng));
  }
  data.x.assign(n, 1.0);
  data.y.assign(n, 0.0);
  data.wt2.assign(n, 1.0);

  double sum_grid = 0, sum_tree = 0;
  std::size_t cand_grid = 0, cand_tree = 0;

  auto t = Clock::now();
  const gwr::Index index(data);
  const double build_grid = since(t);
  std::vector<double> d;
  std::vector<std::ptrdiff_t> ids;
  t = Clock::now();
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double bw = std::sqrt(index.ranked(data.u[i], data.v[i], k, d));
    index.within(data.u[i], data.v[i], bw, ids);
    sum_grid += bw;
    cand_grid += ids.size();
  }
  const double query_grid = since(t);

  t = Clock::now();
  const Cloud cloud{data.u, data.v};
  Tree tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  const double build_tree = since(t);
  std::vector<std::size_t> nn(k);
  std::vector<double> nd(k);
  std::vector<std::pair<std::size_t, double>> found;
  nanoflann::SearchParams unsorted;
  unsorted.sorted = false;
  t = Clock::now();
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double q[2] = {data.u[i], data.v[i]};
    // The K nearest by the tree's own arithmetic; the rank-K distance in
    // adapt_'s, over every observation within a margin of the farthest.
    tree.knnSearch(q, k, nn.data(), nd.data());
    double far = 0;
    for (std::ptrdiff_t a = 0; a < k; ++a) {
      const double du = data.u[nn[a]] - q[0], dv = data.v[nn[a]] - q[1];
      far = std::max(far, du * du + dv * dv);
    }
    tree.radiusSearch(q, far * (1 + 1e-9), found, unsorted);
    d.clear();
    for (const auto &f : found) {
      const double du = data.u[f.first] - q[0], dv = data.v[f.first] - q[1];
      d.push_back(du * du + dv * dv);
    }
    std::nth_element(d.begin(), d.begin() + (k - 1), d.end());
    const double bw = std::sqrt(d[k - 1]);
    // The observations inside the bandwidth, by the kernel's own test.
    tree.radiusSearch(q, bw * bw * (1 + 1e-9), found, unsorted);
    ids.clear();
    const double bw2 = bw * bw;
    for (const auto &f : found) {
      const double du = q[0] - data.u[f.first], dv = q[1] - data.v[f.first];
      if (!(du * du + dv * dv > bw2))
        ids.push_back(static_cast<std::ptrdiff_t>(f.first));
    }
    std::sort(ids.begin(), ids.end());
    sum_tree += bw;
    cand_tree += ids.size();
  }
  const double query_tree = since(t);

  std::printf("n = %td, K = %td, one thread\n", n, k);
  std::printf(
      "  grid      build %.3f s  queries %.3f s  (%.2f us per fit point)\n",
      build_grid, query_grid, 1e6 * query_grid / n);
  std::printf(
      "  k-d tree  build %.3f s  queries %.3f s  (%.2f us per fit point)\n",
      build_tree, query_tree, 1e6 * query_tree / n);
  std::printf("  same bandwidths and candidates: %s\n",
              sum_grid == sum_tree && cand_grid == cand_tree ? "yes" : "NO");
  return sum_grid == sum_tree && cand_grid == cand_tree ? 0 : 1;
}
