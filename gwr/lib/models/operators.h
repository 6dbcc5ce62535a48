// The coefficient operators of a converged backfitting, formed a block of
// columns at a time.
//
// The backfitting is linear in the response: beta_k = C_k y, where C_k is
// what the start's C_k^0 (the rows of the GWR at the common bandwidth)
// becomes through the steps C_k <- B_k (I - S + diag(x_k) C_k), S =
// sum_l diag(x_l) C_l, B_k the one-column fit's coefficient operator at
// that step's bandwidths. Column p of every C_k depends only on column p
// of the operators before it, so the steps run on a block of columns at a
// time: the start and every step replayed on the unit responses of the
// block, O((m + 2) n block) reals. B_k does not depend on the block: the
// rows of each step's fits are formed once and kept for the later blocks
// and for the later steps of the same column and bandwidths, up to
// kKeptBytes in all (the rest formed anew for every block). A step's
// product runs in tiles of rows by columns sized for the cores' caches,
// over every thread. Each entry is the sum the dense update forms, in the
// same order (increasing j, the zeros of B_k skipped), so C_k has the same
// bits for any block width, tile and thread count.
//
// What inference needs of the C_k is summed from each block as it ends,
// the blocks in increasing order: the diagonals, the rows' sums of squares
// (the standard errors), those of the intercept's row on the original
// scale, and tr(S'S) as the sum over the rows of S of their sums of
// squares, each in increasing column order.
#ifndef ZELVAN_GWR_OPERATORS_H
#define ZELVAN_GWR_OPERATORS_H

#include <cstddef>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/multiscale.h"

namespace zelvan::gwr::detail {

// One step of the backfitting: column k refitted at the bandwidths bw,
// one per observation.
struct OperatorStep {
  std::ptrdiff_t column = 0;
  const std::vector<double> *bw = nullptr;
};

// The standardisation, for the intercept's row on the original scale
// s_y (C_0[i] - sum_k (xbar_k / s_k) C_k[i]); none when constant is -1.
struct OriginalScale {
  std::ptrdiff_t constant = -1;
  const std::vector<double> *mean = nullptr, *sd = nullptr;
  double y_sd = 1;
};

struct OperatorSums {
  std::vector<std::vector<double>> diagonal;  // m of n: C_k[i][i]
  std::vector<std::vector<double>> squares;   // m of n: sum_j C_k[i][j]^2
  std::vector<double> intercept_squares;      // n, with a standardisation
  double tr_sts = 0;                          // sum_i sum_j S[i][j]^2
};

// The model with one column of data: x_k, the response and the
// coordinates.
Data one_column(const Data &data, std::ptrdiff_t k);

// The columns of the operators formed at a time when none is asked for:
// as many as keep the (m + 2) n-by-block reals within kOperatorBytes, and
// at most a quarter of them (rounded up to whole panels of columns).
constexpr double kOperatorBytes = 1024.0 * 1024.0 * 1024.0;
std::ptrdiff_t operator_block(std::ptrdiff_t n, std::ptrdiff_t m,
                              std::ptrdiff_t asked);

// The rows of B_k kept for later blocks and steps, at most.
constexpr double kKeptBytes = 512.0 * 1024.0 * 1024.0;

// How a step's product is tiled (see zelvan_gwr/multiscale.h).
using OperatorTiles = InferenceTiles;

// data as the backfitting saw it, the start's bandwidths and the steps in
// the order they ran; block columns at a time (0: operator_block's).
OperatorSums operator_sums(const Data &data,
                           const std::vector<double> &start_bw,
                           const std::vector<OperatorStep> &steps,
                           const OriginalScale &original,
                           std::ptrdiff_t block, const Settings &settings,
                           const OperatorTiles &tiles = {});

}  // namespace zelvan::gwr::detail

#endif
