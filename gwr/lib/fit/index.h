// The spatial index behind the gathered fits: a uniform grid of square
// cells over the bounding box, each cell listing its observations in
// increasing order (compressed rows), with the coordinates copied in cell
// order so a query reads memory in sequence.
#ifndef ZELVAN_GWR_INDEX_H
#define ZELVAN_GWR_INDEX_H

#include <cstddef>
#include <utility>
#include <vector>

#include "zelvan_gwr/blocks.h"

namespace zelvan::gwr {

struct Index::Impl : CellGrid {
  std::ptrdiff_t n = 0;
  bool finite = false;
  std::vector<std::ptrdiff_t> start;  // nx * ny + 1
  std::vector<std::ptrdiff_t> id;     // observation of each slot
  std::vector<std::ptrdiff_t> slot;   // slot of each observation
  std::vector<double> cu, cv;         // its coordinates
  std::vector<double> cx, cy, cw;  // its row of x (n by m), y, prior weight
  // Observation i's coordinates from the copy: a fit point read from the
  // slots its neighbours share in cache, not from the data in observation
  // order.
  std::pair<double, double> location(std::ptrdiff_t i) const {
    const std::ptrdiff_t s = slot[i];
    return {cu[s], cv[s]};
  }
  // Every observation in visiting order (below): what visit_order gives
  // for the fit points 0 .. n - 1; at[i] is where i stands in it.
  std::vector<std::ptrdiff_t> order, at;

  // The slots of every observation j whose kernel weight at (uq, vq) with
  // bandwidth bw may be non-zero, that is for which the kernel's own test
  // (uq - u_j)^2 + (vq - v_j)^2 > bw^2 fails, in increasing order of j.
  void within(double uq, double vq, double bw,
              std::vector<std::ptrdiff_t> &out) const;

  // The same from a cache that neighbouring queries share: every slot of
  // a rectangle of cells, sorted once by observation. A query whose cells
  // lie inside the rectangle filters it by the kernel's test, which keeps
  // the order and gives what within() gives; any other query rebuilds it
  // around its own cells, kGroup cells wider on every side. With dist
  // given, it receives each slot's (uq - u_j)^2 + (vq - v_j)^2, formed as
  // the kernel forms it.
  static constexpr std::ptrdiff_t kGroup = 4;
  struct Near {
    std::ptrdiff_t c0 = 1, c1 = 0, r0 = 1, r1 = 0;  // empty
    std::vector<std::ptrdiff_t> slots;
    std::vector<double> u, v;         // their coordinates
    std::vector<std::ptrdiff_t> tmp;  // scratch of the ordering
    // What the test keeps, before it is copied out (they only grow).
    std::vector<std::ptrdiff_t> kept;
    std::vector<double> kept_dist;
  };
  void within(double uq, double vq, double bw,
              std::vector<std::ptrdiff_t> &out, Near &near,
              std::vector<double> *dist = nullptr) const;

  // The order in which to visit fit points: by squares of kGroup by kGroup
  // cells, so that consecutive queries share their cache.
  std::ptrdiff_t visit_key(double u, double v) const {
    const std::ptrdiff_t c = col(u), r = row(v), gx = nx / kGroup + 1;
    return ((r / kGroup) * gx + c / kGroup) * kGroup * kGroup +
           (r % kGroup) * kGroup + c % kGroup;
  }

  // The positions 0 .. len - 1 of points uv(r) = {u, v} in visiting order,
  // those of one key in increasing order: what sorting (key, position)
  // pairs gives, by a counting sort in O(len + keys) (the sort took seconds
  // of one thread at ten million points, before every pass).
  template <class UV>
  std::vector<std::ptrdiff_t> visit_order(std::ptrdiff_t len,
                                          const UV &uv) const {
    const std::ptrdiff_t gx = nx / kGroup + 1, gy = ny / kGroup + 1;
    std::vector<std::ptrdiff_t> key(len),
        first(gx * gy * kGroup * kGroup + 1);
    for (std::ptrdiff_t r = 0; r < len; ++r) {
      const auto [u, v] = uv(r);
      key[r] = visit_key(u, v);
      ++first[key[r] + 1];
    }
    for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
    std::vector<std::ptrdiff_t> order(len);
    for (std::ptrdiff_t r = 0; r < len; ++r) order[first[key[r]]++] = r;
    return order;
  }

  // Copies the observations of the c slots given, in that order, into
  // buffers of at least c (x: c by m, column k from x + k c).
  void copy(const std::vector<std::ptrdiff_t> &slots, std::ptrdiff_t m,
            double *x, double *y, double *u, double *v, double *wt2) const;

  // The rank-th smallest of (u_j - uq)^2 + (v_j - vq)^2 over all j, as
  // adapt_ forms it; d is scratch, which keeps its storage (it only
  // grows). The first square tried reaches `reach` cells around the
  // query's, or (0) one whose inscribed disc holds about rank observations;
  // only the time depends on it. With gathered given, the squared
  // distances of the last square tried stand in d's first *gathered, in
  // some order.
  double ranked(double uq, double vq, std::ptrdiff_t rank,
                std::vector<double> &d, std::ptrdiff_t reach = 0,
                std::size_t *gathered = nullptr) const;

  // ranked() at each of several ranks, sorted increasing, into out: one
  // gathering of the cells for the largest, the others selected from the
  // distances it gathered (they hold every observation up to that rank).
  // e is scratch.
  void ranked(double uq, double vq, const std::vector<std::ptrdiff_t> &ranks,
              std::vector<double> &d, std::vector<double> &e,
              std::vector<double> &out) const;
};

inline const Index::Impl &impl_of(const Index &index) { return *index.impl_; }

}  // namespace zelvan::gwr

#endif
