// The halo form's geometry: a grid of square cells over the observations,
// the fit points cut along a Hilbert curve through its cells into one run
// per rank, and each rank's halo as the cells within some number of cells
// (in both directions) of its own.
//
// A rank's part is every observation of its halo's cells, in increasing
// observation order. A fit at bandwidth b sees, in that order, every
// observation within b of it once the cells that the square of side 2b
// around it touches lie in the halo; with finite values the fit over the
// part is then the fit over all observations, to the bit, since each
// observation left out has weight exactly 0 (the argument of the gathered
// fits). reach() gives the width of halo a fit point needs for that.
#ifndef ZELVAN_GWR_MPI_HALO_H
#define ZELVAN_GWR_MPI_HALO_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"

namespace zelvan::gwr::mpi {

struct Grid : CellGrid {
  std::int64_t cell(double u, double v) const { return row(v) * nx + col(u); }
  // The halo width, in cells, that holds every observation j with
  // (u - u_j)^2 + (v - v_j)^2 <= r^2 in floating point for a fit point at
  // (u, v) whose own cell is in the rank's run.
  std::int64_t reach(double u, double v, double r) const;
  // The cells c0 .. c1 (columns) by k0 .. k1 (rows) that hold every such j.
  void square(double u, double v, double r, std::int64_t &c0,
              std::int64_t &c1, std::int64_t &k0, std::int64_t &k1) const;
  // A width that holds every cell.
  std::int64_t all() const { return nx > ny ? nx : ny; }
};

// The spatial index's grid over the bounding box (cell_grid).
Grid grid_of(const Data &data);

// The cut of the fit points: rank r fits the observations
// order[runs[r]] .. order[runs[r + 1] - 1], in increasing order, and owns
// the cells that hold them (own[r], one byte a cell).
struct Cut {
  std::vector<long long> runs;
  std::vector<std::int64_t> order;
  std::vector<std::vector<std::uint8_t>> own;
};
Cut cut(const Data &data, const Grid &grid, int ranks);

// The cells within width cells of an owned one.
std::vector<std::uint8_t> halo(const Grid &grid,
                               const std::vector<std::uint8_t> &own,
                               std::int64_t width);

// Whether a rectangle of cells lies inside a set of them, in O(1) from
// the set's sums over every rectangle from the origin.
class Inside {
 public:
  Inside() = default;
  Inside(const Grid &grid, const std::vector<std::uint8_t> &cells);
  bool all(std::int64_t c0, std::int64_t c1, std::int64_t k0,
           std::int64_t k1) const;

 private:
  std::int64_t nx_ = 0;
  std::vector<std::int64_t> sum_;  // (nx + 1) by (ny + 1)
};

}  // namespace zelvan::gwr::mpi

#endif
