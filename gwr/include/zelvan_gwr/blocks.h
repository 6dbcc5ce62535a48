// Building blocks: the calibration cut into pieces that a host
// may run on blocks of fit points anywhere (other threads, other processes,
// other machines) and put together again, to the bit.
//
// calibrate() and score() are exactly these steps on one machine:
//
//   Index index(data);                              // once per data set
//   bw    = block_bandwidths(data, index, bandwidth, begin, end)
//   terms = fit_block(data, index, bw, begin, end, want)  // per block
//   ... gather every block's terms in observation order (join_terms) ...
//   r2    = local_r2_block(data, index, bw, residual, begin, end)
//   ... gather r2 ...
//   local = assemble(data, bandwidth, std::move(all_terms), std::move(r2))
//   or: s = score_of(data, criterion, all_terms)
//
// Each per-observation term depends only on the data, its own fit point and
// its bandwidth, never on the block it was computed in; every sum over the
// observations is formed in assemble() / score_of(), in increasing order.
// So any split into blocks gives the same bits.
#ifndef ZELVAN_GWR_BLOCKS_H
#define ZELVAN_GWR_BLOCKS_H

#include <cstddef>
#include <memory>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"

namespace zelvan::gwr {

// The uniform grid of square cells over the bounding box of the
// observations that the spatial index is built on; a host that splits the
// observations by cells (zelvan-gwr-mpi's halos) uses the same geometry.
struct CellGrid {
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
CellGrid cell_grid(const Data &data);

// A spatial index over the observations (a uniform grid holding a copy of
// the data in cell order), built once per data set in O(n) and shared
// read-only by every thread. It also records whether every x, y,
// coordinate and prior weight is finite: only then is a fit over the
// observations inside the bandwidth bit for bit the fit over all of them
// (an observation of weight exactly 0 then adds exact zeros), so only then
// are fits gathered; otherwise every fit runs over all n. The functions
// below take the same data the index was built from.
class Index {
 public:
  explicit Index(const Data &data);
  // The same index, built on the threads the settings give.
  Index(const Data &data, const Settings &settings);
  ~Index();
  Index(Index &&) noexcept;
  Index &operator=(Index &&) noexcept;

  bool finite() const;  // every value finite: gathering is exact

  // The observations j whose kernel weight at (u, v) with bandwidth bw may
  // be non-zero, those for which the kernel's own test
  // (u - u_j)^2 + (v - v_j)^2 > bw^2 fails, in increasing order of j.
  void within(double u, double v, double bw,
              std::vector<std::ptrdiff_t> &ids) const;
  // The rank-th smallest of (u_j - u)^2 + (v_j - v)^2 over all j, as adapt_
  // forms it; scratch is reused between calls.
  double ranked(double u, double v, std::ptrdiff_t rank,
                std::vector<double> &scratch) const;

  // The implementation, defined inside the library only.
  struct Impl;
  friend const Impl &impl_of(const Index &index);

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether fits gather their neighbours: the index allows it and the
// settings do not ask for the full calls.
bool gathering(const Index &index, const Settings &settings);

// Bandwidths of observations begin .. end - 1, bit for bit what adapt_
// gives (adaptive) or the distance itself (fixed). Throws as bandwidths().
std::vector<double> block_bandwidths(const Data &data, const Index &index,
                                     const Bandwidth &bw,
                                     std::ptrdiff_t begin, std::ptrdiff_t end,
                                     const Settings &settings = {});

// Per-observation terms of the fits at observations begin .. end - 1, each
// vector indexed from begin. Row i of the hat matrix S gives yhat_i (S y),
// S_ii and sts_i (the row's sum of squares); b and seb are (end - begin) by
// m, column-major, and are filled only when coefficients are asked for.
struct Terms {
  std::ptrdiff_t begin = 0, end = 0, m = 0;
  std::vector<double> bw, yhat, sii, sts;
  std::vector<double> b, seb;
  std::ptrdiff_t failed = -1;  // the first singular observation (absolute)
};
Terms fit_block(const Data &data, const Index &index,
                const std::vector<double> &bw, std::ptrdiff_t begin,
                std::ptrdiff_t end, bool coefficients,
                const Settings &settings = {});

// The terms without coefficients (what a criterion needs) of the fits at
// every observation for each bandwidth of bws, all of one kind: what
// fit_block(data, index, block_bandwidths(data, index, bw, 0, n), 0, n,
// false) gives for each, in one visit of the fit points, each ranking its
// neighbours once for all the K and gathering its observations once,
// within the largest of its bandwidths, for all the fits. The terms of
// every bandwidth are held at once (4 n reals each).
std::vector<Terms> fit_bandwidths(const Data &data, const Index &index,
                                  const std::vector<Bandwidth> &bws,
                                  const Settings &settings = {});

// Terms of consecutive blocks, in order, joined into one.
Terms join_terms(std::vector<Terms> blocks);

// Local R^2 at observations begin .. end - 1 (Fotheringham, Brunsdon and
// Charlton 2002, eqs. 9.8-9.10):
//   R2_i = 1 - sum_j w_ij e_j^2 / sum_j w_ij (y_j - ybar_i)^2,
//   ybar_i = sum_j w_ij y_j / sum_j w_ij,
// w_ij the kernel weight of observation j at fit point i times its prior
// weight, e_j = y_j - yhat_j the residual of observation j from its own
// local model. residual holds all n residuals; bw the block's bandwidths.
std::vector<double> local_r2_block(const Data &data, const Index &index,
                                   const std::vector<double> &bw,
                                   const std::vector<double> &residual,
                                   std::ptrdiff_t begin, std::ptrdiff_t end,
                                   const Settings &settings = {});

// Every reported figure from the complete terms (begin 0, end n, with
// coefficients) and the complete local R^2. Throws when a fit is singular.
Local assemble(const Data &data, const Bandwidth &bandwidth, Terms all,
               std::vector<double> local_r2);
// The same, its element-wise figures formed on the settings' threads.
Local assemble(const Data &data, const Bandwidth &bandwidth, Terms all,
               std::vector<double> local_r2, const Settings &settings);

// The criterion from the complete terms (coefficients not needed); +inf
// when a fit is singular or the criterion is undefined.
double score_of(const Data &data, Criterion criterion, const Terms &all);

// Whether every local fit at observations begin .. end - 1 is
// non-singular (see all_fits_ok).
bool fits_ok_block(const Data &data, const Index &index,
                   const std::vector<double> &bw, std::ptrdiff_t begin,
                   std::ptrdiff_t end, const Settings &settings = {});

// The same four passes at a list of fit points instead of a run: any
// observations, in any order, each result at the position of its point in
// the list (Terms then run from begin 0 to the list's length; failed is
// still an observation, the smallest singular one). For a host that holds
// part of the observations and fits some of them.
std::vector<double> block_bandwidths(
    const Data &data, const Index &index, const Bandwidth &bw,
    const std::vector<std::ptrdiff_t> &points, const Settings &settings = {});
Terms fit_block(const Data &data, const Index &index,
                const std::vector<double> &bw,
                const std::vector<std::ptrdiff_t> &points, bool coefficients,
                const Settings &settings = {});
std::vector<double> local_r2_block(const Data &data, const Index &index,
                                   const std::vector<double> &bw,
                                   const std::vector<double> &residual,
                                   const std::vector<std::ptrdiff_t> &points,
                                   const Settings &settings = {});
bool fits_ok_block(const Data &data, const Index &index,
                   const std::vector<double> &bw,
                   const std::vector<std::ptrdiff_t> &points,
                   const Settings &settings = {});

// fits_ok_block at each of the fixed distances ds (positive and finite)
// for every fit point, in one visit of the points, each gathering its
// observations once for all the distances: 1 where every fit holds.
std::vector<char> fits_ok_distances_block(
    const Data &data, const Index &index, const std::vector<double> &ds,
    std::ptrdiff_t begin, std::ptrdiff_t end, const Settings &settings = {});
std::vector<char> fits_ok_distances_block(
    const Data &data, const Index &index, const std::vector<double> &ds,
    const std::vector<std::ptrdiff_t> &points, const Settings &settings = {});

// fits_ok_block over all n observations at one bandwidth (adaptive ones
// through block_bandwidths), for a caller that asks at many, as the
// bisection for the bracket's lower end does: each answer is that of the
// pass over all n, bit for bit, for any thread count, but a fixed distance
// d is often refused without that pass. A fit needs m observations of
// positive weight, and (d2 the squared distance as the module forms it) a
// weight is positive only where d2 < d * d: so d is refused when some
// observation's m-th smallest d2 is not below d * d. Else the fits that
// failed at earlier distances and those at the most isolated observations
// are tried first; only when they all hold does a pass visit every
// observation, and holds() answers for several distances in one such
// visit. The index is that of data.
class FitsCheck {
 public:
  FitsCheck(const Data &data, const Index &index,
            const Settings &settings = {});
  bool operator()(const Bandwidth &bw);
  // True when a fixed bandwidth is refused without the pass over all n
  // (so the pass would fail too); false for any adaptive one.
  bool refused(const Bandwidth &bw);
  // The answers at each of the fixed distances ds (positive and finite),
  // 1 where every fit holds, from one visit of every observation.
  std::vector<char> holds(const std::vector<double> &ds);

 private:
  void prepare();  // at the first fixed bandwidth
  void remember(const std::vector<std::ptrdiff_t> &found);
  const Data &data_;
  const Index &index_;
  Settings settings_, quiet_;
  bool prepared_ = false;
  double rank_m_ = 0;  // the largest m-th smallest d2 over the observations
  // The most isolated observations, the last found failing, and every
  // observation (the passes take a list).
  std::vector<std::ptrdiff_t> isolated_, failed_, all_;
};

}  // namespace zelvan::gwr

#endif
