// zelvan_gwr building blocks: the calibration cut into pieces that a host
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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelvan_gwr.h"

namespace zelvan::gwr {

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
  ~Index();
  Index(Index &&) noexcept;
  Index &operator=(Index &&) noexcept;

  bool finite() const;  // every value finite: gathering is exact
  struct Impl;
  const Impl &impl() const { return *impl_; }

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

// ---- the search, driven by any evaluation of the criterion ----

// The bracket of a search. The default lower end is the smallest bandwidth
// at which every fit is non-singular (bisected with fits_ok); the upper end
// is the whole data (K = n, or the diameter) while n <= kWholeDataLimit,
// beyond it the bandwidth holding kCappedNeighbours neighbours (for a fixed
// bandwidth: the median over a sample of observations of the distance to
// that many neighbours), so that no trial becomes O(n^2) unasked.
constexpr std::ptrdiff_t kWholeDataLimit = 50000;
constexpr std::ptrdiff_t kCappedNeighbours = 1000;
struct Range {
  Bandwidth lower, upper;
  bool capped = false;  // the upper end is the neighbour cap, not the data
};
using FitsOk = std::function<bool(const Bandwidth &)>;
Range default_range(const Data &data, const Index &index, Kind kind,
                    const FitsOk &fits_ok, const Settings &settings = {});

// The caller's bracket as a Range of the given kind over n observations;
// throws Error unless it is two positive finite numbers, the lower first,
// and for an adaptive kind whole neighbour counts between 2 and n.
Range bracket_range(const Bracket &bracket, Kind kind, std::ptrdiff_t n);

std::string describe(Method method);
// The report's lines after the trials: how the bracket was searched, and a
// warning when the best trial lies at an end of it.
std::string search_summary(const Selection &sel);

// The search over the bracket with score(bw) as criterion (NaN counts as
// +inf). Adaptive: every integer K when n times the sum of the bracket's K
// is at most kScanWork (a few seconds of work), else golden section and a
// scan of K within max(5, 3% of K) of its best. Fixed: golden section to
// tol of the bracket, then a grid of kGridPoints over +-3% of the best.
// Selection::method, at_lower and at_upper say what was done and whether
// the best trial lies at an end of the bracket.
constexpr double kScanWork = 4e8;
constexpr int kGridPoints = 41;
using Score = std::function<double(const Bandwidth &)>;
Selection search(std::ptrdiff_t n, const Range &range, const Score &score,
                 const SearchHooks &hooks = {}, double tol = 1e-4,
                 double scan_work = kScanWork);

}  // namespace zelvan::gwr

#endif
