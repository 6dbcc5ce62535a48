// The spatial index's two queries against all pairs: the rank-th smallest
// squared distance is the rank-th of all n sorted, and the observations
// within a bandwidth are those the kernel's test keeps, scanned in
// increasing order, on point sets that stress the grid (clusters, repeated
// and collinear points, a lattice whose distances tie at the rank asked
// for, a handful of points) and at queries on and off the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"

namespace {

namespace gwr = zelvan::gwr;

struct Points {
  std::string name;
  std::vector<double> u, v;
};

// Numbered in random order, so a cell's observations are scattered over
// 0 .. n - 1 as in real tables.
Points shuffled(std::string name, std::vector<double> u,
                std::vector<double> v, unsigned seed) {
  std::vector<std::size_t> p(u.size());
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = i;
  std::mt19937_64 rng(seed);
  std::shuffle(p.begin(), p.end(), rng);
  Points out{std::move(name), {}, {}};
  for (std::size_t i : p) {
    out.u.push_back(u[i]);
    out.v.push_back(v[i]);
  }
  return out;
}

std::vector<Points> point_sets() {
  std::vector<Points> sets;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (const std::ptrdiff_t n : {2000, 70000}) {
    std::vector<double> u(n), v(n);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      u[i] = unit(rng);
      v[i] = unit(rng);
    }
    sets.push_back(shuffled("uniform " + std::to_string(n), u, v,
                            static_cast<unsigned>(n)));
  }
  {
    // Three tight clusters and a sparse background far wider than them.
    std::vector<double> u, v;
    const double cu[] = {0.2, 0.7, 0.71}, cv[] = {0.3, 0.8, 0.79};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 500; ++k) {
        u.push_back(cu[c] + 1e-3 * normal(rng));
        v.push_back(cv[c] + 1e-3 * normal(rng));
      }
    for (int k = 0; k < 100; ++k) {
      u.push_back(10 * unit(rng) - 5);
      v.push_back(10 * unit(rng) - 5);
    }
    sets.push_back(shuffled("clustered", u, v, 2));
  }
  {
    // 40 places, each 30 times.
    std::vector<double> u, v;
    for (int p = 0; p < 40; ++p) {
      const double a = unit(rng), b = unit(rng);
      for (int k = 0; k < 30; ++k) {
        u.push_back(a);
        v.push_back(b);
      }
    }
    sets.push_back(shuffled("duplicates", u, v, 3));
  }
  {
    std::vector<double> u, v;
    for (int k = 0; k < 900; ++k) {
      const double t = unit(rng);
      u.push_back(3 * t + 1);
      v.push_back(-0.5 * t + 2);
    }
    sets.push_back(shuffled("collinear", u, v, 4));
  }
  {
    // Integer lattice: every rank meets a ring of equal distances.
    std::vector<double> u, v;
    for (int a = 0; a < 35; ++a)
      for (int b = 0; b < 35; ++b) {
        u.push_back(a);
        v.push_back(b);
      }
    sets.push_back(shuffled("lattice", u, v, 5));
  }
  sets.push_back({"three points", {0.0, 1.0, 0.5}, {0.0, 0.0, 2.0}});
  sets.push_back({"one point", {4.0}, {-1.0}});
  return sets;
}

gwr::Data data_of(const Points &p) {
  gwr::Data d;
  d.n = static_cast<std::ptrdiff_t>(p.u.size());
  d.m = 1;
  d.x.assign(d.n, 1.0);
  d.y.assign(d.n, 0.0);
  d.wt2.assign(d.n, 1.0);
  d.u = p.u;
  d.v = p.v;
  return d;
}

// Some observations' places, and places off the data (beyond its box and
// between its points).
std::vector<std::pair<double, double>> queries(const Points &p) {
  std::vector<std::pair<double, double>> q;
  const std::size_t n = p.u.size(), step = std::max<std::size_t>(1, n / 25);
  for (std::size_t i = 0; i < n; i += step) q.emplace_back(p.u[i], p.v[i]);
  const auto [u0, u1] = std::minmax_element(p.u.begin(), p.u.end());
  const auto [v0, v1] = std::minmax_element(p.v.begin(), p.v.end());
  const double w = std::max(*u1 - *u0, *v1 - *v0) + 1;
  q.emplace_back(*u0 - 0.3 * w, *v0 - 0.1 * w);
  q.emplace_back(*u1 + 0.05 * w, 0.5 * (*v0 + *v1));
  q.emplace_back(0.5 * (*u0 + *u1) + 0.123, 0.5 * (*v0 + *v1) + 0.0457);
  return q;
}

std::vector<double> squared(const Points &p, double uq, double vq) {
  std::vector<double> d(p.u.size());
  for (std::size_t j = 0; j < d.size(); ++j) {
    const double du = p.u[j] - uq, dv = p.v[j] - vq;
    d[j] = du * du + dv * dv;
  }
  return d;
}

std::uint64_t bits(double a) { return std::bit_cast<std::uint64_t>(a); }

TEST(IndexQueries, RankedIsTheRankThOfAllDistancesSorted) {
  for (const Points &p : point_sets()) {
    const gwr::Data data = data_of(p);
    const gwr::Index index(data);
    const std::ptrdiff_t n = data.n;
    std::vector<double> scratch;
    std::ptrdiff_t checked = 0;
    for (const auto &[uq, vq] : queries(p)) {
      std::vector<double> all = squared(p, uq, vq);
      std::sort(all.begin(), all.end());
      for (const std::ptrdiff_t rank :
           {std::ptrdiff_t{1}, std::ptrdiff_t{2}, std::ptrdiff_t{7},
            std::ptrdiff_t{50}, std::ptrdiff_t{100}, std::ptrdiff_t{333},
            n - 1, n}) {
        if (rank < 1 || rank > n) continue;
        const double got = index.ranked(uq, vq, rank, scratch);
        ASSERT_EQ(bits(got), bits(all[rank - 1]))
            << p.name << " at (" << uq << ", " << vq << "), rank " << rank
            << ": " << got << " against " << all[rank - 1];
        ++checked;
      }
    }
    EXPECT_GT(checked, 0) << p.name;
  }
}

TEST(IndexQueries, WithinIsTheKernelsTestInObservationOrder) {
  for (const Points &p : point_sets()) {
    const gwr::Data data = data_of(p);
    const gwr::Index index(data);
    const std::ptrdiff_t n = data.n;
    std::vector<double> scratch;
    std::vector<std::ptrdiff_t> got;
    std::ptrdiff_t nonempty = 0;
    for (const auto &[uq, vq] : queries(p)) {
      // Bandwidths at ranked distances (observations exactly on the edge,
      // ties on the lattice), below any gap, and beyond every point.
      std::vector<double> bws = {1e-300, 1e-9, 0.05, 0.37, 1e3};
      std::vector<double> all = squared(p, uq, vq);
      std::sort(all.begin(), all.end());
      for (const std::ptrdiff_t rank :
           {std::ptrdiff_t{1}, std::ptrdiff_t{9}, std::ptrdiff_t{100}, n})
        if (rank <= n) {
          const double r = std::sqrt(all[rank - 1]);
          bws.push_back(r);
          bws.push_back(std::nextafter(r, 0.0));
          bws.push_back(std::nextafter(r, 1e308));
        }
      for (const double bw : bws) {
        const double bw2 = bw * bw;
        std::vector<std::ptrdiff_t> want;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
          const double du = uq - p.u[j], dv = vq - p.v[j];
          const double dx = du * du, dy = dv * dv;
          if (!(dx + dy > bw2)) want.push_back(j);
        }
        index.within(uq, vq, bw, got);
        ASSERT_EQ(got, want)
            << p.name << " at (" << uq << ", " << vq << "), bandwidth " << bw;
        nonempty += !want.empty();
      }
    }
    EXPECT_GT(nonempty, 0) << p.name;
  }
}

}  // namespace
