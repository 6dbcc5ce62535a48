#include "halo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zelvan::gwr::mpi {

namespace {

// The position of cell (x, y) along the Hilbert curve through a square of
// side cells, side a power of two (Hilbert 1891; the iterative form that
// rotates the quadrant at each level).
std::int64_t hilbert(std::int64_t side, std::int64_t x, std::int64_t y) {
  std::int64_t d = 0;
  for (std::int64_t s = side / 2; s > 0; s /= 2) {
    const std::int64_t rx = (x & s) > 0, ry = (y & s) > 0;
    d += s * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = side - 1 - x;
        y = side - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

}  // namespace

void Grid::square(double u, double v, double r, std::int64_t &c0,
                  std::int64_t &c1, std::int64_t &k0,
                  std::int64_t &k1) const {
  // Such a j has |u - u_j| and |v - v_j| within a few ulps of r; the margin
  // is far wider than that.
  const double w = std::fabs(r) * (1.0 + 1e-9);
  const double inf = std::numeric_limits<double>::infinity();
  c0 = col(std::nextafter(u - w, -inf));
  c1 = col(std::nextafter(u + w, inf));
  k0 = row(std::nextafter(v - w, -inf));
  k1 = row(std::nextafter(v + w, inf));
}

std::int64_t Grid::reach(double u, double v, double r) const {
  std::int64_t c0, c1, k0, k1;
  square(u, v, r, c0, c1, k0, k1);
  const std::int64_t c = col(u), k = row(v);
  return std::max({c - c0, c1 - c, k - k0, k1 - k});
}

Grid grid_of(const Data &data) {
  Grid g;
  if (data.n > 0) static_cast<CellGrid &>(g) = cell_grid(data);
  return g;
}

Cut cut(const Data &data, const Grid &grid, int ranks) {
  const std::ptrdiff_t n = data.n;
  const std::int64_t cells = grid.nx * grid.ny;
  // The observations by cell (counting sort), and the occupied cells in
  // the order of the curve.
  std::vector<std::int64_t> cell(n), start(cells + 1, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    cell[i] = grid.cell(data.u[i], data.v[i]);
    ++start[cell[i] + 1];
  }
  for (std::int64_t c = 0; c < cells; ++c) start[c + 1] += start[c];
  std::vector<std::int64_t> slots(n);
  {
    std::vector<std::int64_t> next(start.begin(), start.end() - 1);
    for (std::ptrdiff_t i = 0; i < n; ++i) slots[next[cell[i]]++] = i;
  }
  std::int64_t side = 1;
  while (side < grid.nx || side < grid.ny) side *= 2;
  std::vector<std::pair<std::int64_t, std::int64_t>> curve;
  for (std::int64_t c = 0; c < cells; ++c)
    if (start[c + 1] > start[c])
      curve.emplace_back(hilbert(side, c % grid.nx, c / grid.nx), c);
  std::sort(curve.begin(), curve.end());

  Cut out;
  for (int r = 0; r <= ranks; ++r) out.runs.push_back(n * r / ranks);
  // The t-th observation along the curve goes to the rank whose run holds t.
  std::vector<int> owner(n);
  std::int64_t t = 0;
  int r = 0;
  for (const auto &[key, c] : curve)
    for (std::int64_t s = start[c]; s < start[c + 1]; ++s, ++t) {
      while (t >= out.runs[r + 1]) ++r;
      owner[slots[s]] = r;
    }
  out.order.resize(n);
  out.own.assign(ranks, std::vector<std::uint8_t>(cells, 0));
  std::vector<long long> at(out.runs.begin(), out.runs.end() - 1);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    out.order[at[owner[i]]++] = i;
    out.own[owner[i]][cell[i]] = 1;
  }
  return out;
}

std::vector<std::uint8_t> halo(const Grid &grid,
                               const std::vector<std::uint8_t> &own,
                               std::int64_t width) {
  const std::int64_t nx = grid.nx, ny = grid.ny;
  if (width >= grid.all()) {
    const bool any = std::find(own.begin(), own.end(), 1) != own.end();
    return std::vector<std::uint8_t>(own.size(), any ? 1 : 0);
  }
  // Along the rows, then along the columns: a cell is marked when the
  // nearest owned cell before or after it lies within width.
  const std::int64_t far = std::numeric_limits<std::int64_t>::max() / 4;
  auto sweep = [&](const std::vector<std::uint8_t> &in,
                   std::vector<std::uint8_t> &out, std::int64_t lines,
                   std::int64_t len, std::int64_t step, std::int64_t stride) {
    for (std::int64_t l = 0; l < lines; ++l) {
      const std::int64_t base = l * stride;
      std::int64_t last = -far;
      for (std::int64_t k = 0; k < len; ++k) {
        if (in[base + k * step]) last = k;
        if (k - last <= width) out[base + k * step] = 1;
      }
      last = far;
      for (std::int64_t k = len - 1; k >= 0; --k) {
        if (in[base + k * step]) last = k;
        if (last - k <= width) out[base + k * step] = 1;
      }
    }
  };
  std::vector<std::uint8_t> rows(own.size(), 0), out(own.size(), 0);
  sweep(own, rows, ny, nx, 1, nx);
  sweep(rows, out, nx, ny, nx, 1);
  return out;
}

Inside::Inside(const Grid &grid, const std::vector<std::uint8_t> &cells)
    : nx_(grid.nx), sum_((grid.nx + 1) * (grid.ny + 1), 0) {
  const std::int64_t w = nx_ + 1;
  for (std::int64_t k = 0; k < grid.ny; ++k)
    for (std::int64_t c = 0; c < nx_; ++c)
      sum_[(k + 1) * w + c + 1] = cells[k * nx_ + c] + sum_[k * w + c + 1] +
                                  sum_[(k + 1) * w + c] - sum_[k * w + c];
}

bool Inside::all(std::int64_t c0, std::int64_t c1, std::int64_t k0,
                 std::int64_t k1) const {
  const std::int64_t w = nx_ + 1;
  const std::int64_t in = sum_[(k1 + 1) * w + c1 + 1] -
                          sum_[k0 * w + c1 + 1] - sum_[(k1 + 1) * w + c0] +
                          sum_[k0 * w + c0];
  return in == (c1 - c0 + 1) * (k1 - k0 + 1);
}

}  // namespace zelvan::gwr::mpi
