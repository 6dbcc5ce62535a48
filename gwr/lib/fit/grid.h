// The geometry of a uniform grid of square cells over the bounding box of
// the observations, shared by the spatial index and zelvan-gwr-mpi's halos.
#ifndef ZELVAN_GWR_GRID_H
#define ZELVAN_GWR_GRID_H

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "zelvan_gwr.h"

namespace zelvan::gwr::detail {

struct Grid {
  double u0 = 0, v0 = 0, h = 1;  // origin and cell side
  std::ptrdiff_t nx = 1, ny = 1;

  // Cell column / row of a coordinate, clamped into the grid. Monotone in
  // its argument, so the cells of [a, b] lie between those of a and b.
  std::ptrdiff_t col(double u) const { return clamp((u - u0) / h, nx); }
  std::ptrdiff_t row(double v) const { return clamp((v - v0) / h, ny); }

 private:
  static std::ptrdiff_t clamp(double t, std::ptrdiff_t cells) {
    if (!(t >= 0)) return 0;
    if (t >= static_cast<double>(cells - 1)) return cells - 1;
    return static_cast<std::ptrdiff_t>(t);
  }
};

// About two observations a cell over the box of data.n >= 1 observations
// with finite coordinates; a box thinner than a cell is treated as a strip
// of n / 2 cells.
inline Grid grid_over(const Data &data) {
  constexpr double kPerCell = 2.0;
  constexpr std::ptrdiff_t kMaxSide = std::ptrdiff_t{1} << 20;
  Grid g;
  const std::ptrdiff_t n = data.n;
  double u1 = data.u[0], v1 = data.v[0];
  g.u0 = u1;
  g.v0 = v1;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    g.u0 = std::min(g.u0, data.u[i]);
    g.v0 = std::min(g.v0, data.v[i]);
    u1 = std::max(u1, data.u[i]);
    v1 = std::max(v1, data.v[i]);
  }
  const double w = u1 - g.u0, ht = v1 - g.v0, nn = static_cast<double>(n);
  const double side = std::max(w, ht);
  if (side > 0 && std::isfinite(side)) {
    const double area = std::max(w * ht, side * side / nn);
    g.h = std::sqrt(area * kPerCell / nn);
    if (!(g.h > 0)) g.h = side;
    g.nx = std::min(kMaxSide, static_cast<std::ptrdiff_t>(w / g.h) + 1);
    g.ny = std::min(kMaxSide, static_cast<std::ptrdiff_t>(ht / g.h) + 1);
  }
  return g;
}

}  // namespace zelvan::gwr::detail

#endif
