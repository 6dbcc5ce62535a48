// Multiscale GWR (Fotheringham, Yang and Kang 2017): every column of the
// model gets a bandwidth of its own, and the model
//
//     y_i = sum_k x_ik beta_k(u_i, v_i) + e_i
//
// is fitted by backfitting: starting from the GWR solution at one common
// bandwidth, each step regresses the partial residual
// r = y - sum_{l != k} f_l (f_l = x_l * beta_l, elementwise) on the single
// column x_k by a one-column GWR, with the bandwidth of column k chosen
// anew by AICc. Iterations stop when the score of change falls below the
// tolerance:
//
//     SOC_f   = sqrt( (sum_k sum_i (f_ik,new - f_ik,old)^2 / n)
//                     / sum_i (sum_k f_ik,new)^2 )          (the default)
//     SOC_RSS = |RSS_new - RSS_old| / RSS_new
//
// Inference follows Yu, Fotheringham, Li, Oshan and Kang (2019): each
// column's fitted term is a linear map of the response, f_k = R_k y, and
// the backfitting step updates it as R_k <- A_k (I - S + R_k), with A_k the
// one-column GWR's hat matrix and S = sum_k R_k. The library carries the
// coefficient operators C_k instead (beta_k = C_k y, R_k = diag(x_k) C_k),
// updated as
//     C_k <- B_k (I - S + diag(x_k) C_k),
// B_k the one-column GWR's coefficient operator (row i: the response-to-
// coefficient row of the fit at i; A_k = diag(x_k) B_k), so no figure
// divides by x_ik, which is 0 in every 0 row of a dummy. Then
//     ENP_k = tr(R_k) = sum_i x_ik C_k[i][i],  tr(S) = sum_k ENP_k,
//     sigma^2 = RSS / (n - tr(S)),
//     se(beta_ik) = sigma sqrt(sum_j C_k[i][j]^2),
//     AICc = n ln(RSS/n) + n ln(2 pi) + n (n + tr(S)) / (n - 2 - tr(S)),
//     adjusted R^2 = 1 - (1 - R^2) (n - 1) / (n - 2 tr(S) + tr(S'S)),
// the adjusted R^2 on the residual df, as GWR's (see zelvan_gwr/fit.h),
// and the local tests of column k use alpha_k = alpha / ENP_k with the
// 1 - alpha_k / 2 quantile of Student's t on n - 1 df (da Silva and
// Fotheringham 2016). The C_k are n by n and never held whole: after the
// backfitting its start and steps are replayed on blocks of unit
// responses, which give a block of columns of every C_k at a time, and
// only the sums above are kept. Inference then takes O(m n block) memory
// (block a quarter of n at most, and within about 1 GiB; or
// inference_block), plus the rows of the steps' fits, kept for the later
// blocks up to 512 MiB, and O(n^2 K) time a backfitting step, K the step's
// neighbour count; above kMultiscaleInferenceLimit observations it is left
// out unless asked for.
// Every figure has the bits of the update on the whole operators, each
// sum over j in increasing order, but tr(S'S), summed row by row.
//
// Each backfitting step is a one-column GWR through the building blocks of
// zelvan_gwr/blocks.h: the bandwidth search scores its trials with
// fit_block over the neighbours gathered from a spatial index, and without
// inference the step's coefficients come from the same gathered fits, so a
// step costs O(n K) rather than O(n^2). The bracket is the caller's or
// default_range() of the column (past kWholeDataLimit observations its
// upper end is the neighbour cap). A grid doubling from its lower end
// finds the best grid point, and golden section (golden_integer, or
// golden_real to 1e-4 of the bracket) refines it between that point's
// neighbours on the grid; the common bandwidth of the start is searched
// the same way on the whole model. Selection::method is not set.
//
// The bandwidth interval of column k weighs the trials of its last search
// by Akaike weights (Burnham and Anderson 2002; for multiscale bandwidths
// Li, Fotheringham, Oshan and Wolf 2020): w_j = exp(-D_j / 2) / sum_l
// exp(-D_l / 2), D_j = AICc_j - min AICc over the distinct bandwidths
// tried; trials taken in decreasing weight until their weights reach the
// level make up the set, and the interval runs from its smallest to its
// largest bandwidth.
//
// Standardisation (the default): the response and every non-constant
// column become (value - mean) / sd, the sd with divisor n; estimates are
// reported on both scales. On the original scale
//     beta_k = s_y beta*_k / s_k,
//     beta_0 = ybar + s_y beta*_0 - sum_k beta_k xbar_k,
// and their standard errors follow from the same linear maps (the means
// and standard deviations taken as known).
#ifndef ZELVAN_GWR_MULTISCALE_H
#define ZELVAN_GWR_MULTISCALE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

constexpr std::ptrdiff_t kMultiscaleInferenceLimit = 10000;

enum class ScoreOfChange { terms, rss };

// How inference tiles the product of a step: the columns of a tile
// (rounded up to whole panels of 8), its rows (at least; whole batches of
// the fits' rows), the terms of a fit's row summed in one piece (about),
// and the bytes of the fits' rows kept for later blocks and steps. 0 (-1
// for the bytes): the library's choice. Every figure has the same bits for
// any tiles.
struct InferenceTiles {
  std::ptrdiff_t columns = 0, rows = 0, terms = 0;
  double kept_bytes = -1;
  // The kernels of a processor without AVX-512 (4 rows by 1 panel of
  // sums), on any processor: the same bits, for comparison.
  bool narrow = false;
};

struct MultiscaleOptions {
  Kind kind = Kind::adaptive;
  bool standardise = true;
  // One per column (the intercept first): calibrate at these, no search.
  std::vector<Bandwidth> bandwidths;
  // The common bandwidth to start from; searched by AICc when unset
  // (neighbours == 0 and distance == 0).
  Bandwidth start{Kind::adaptive, 0, 0};
  // Search bracket of every column's bandwidth (and of the start's) when
  // both ends are set; else default_range() of each column.
  Bandwidth lower{Kind::adaptive, 0, 0}, upper{Kind::adaptive, 0, 0};
  // With one_sided, an end left unset is default_range()'s of each column
  // (the start's: of the whole model) rather than an error.
  bool one_sided = false;
  ScoreOfChange soc = ScoreOfChange::terms;
  double tolerance = 1e-5;
  int max_iterations = 200;
  // -1: inference when n <= kMultiscaleInferenceLimit; 0: none; 1: always.
  int inference = -1;
  // The columns of the operators formed at a time (0: a quarter of n at
  // most, and as many as fit in about 1 GiB); every figure has the same
  // bits for any width.
  std::ptrdiff_t inference_block = 0;
  InferenceTiles inference_tiles;
  double alpha = 0.05;
  double level = 0.95;  // of the bandwidth intervals
};

// The bandwidths that the Akaike weights of a column's last search support.
struct MultiscaleInterval {
  bool computed = false;
  std::string reason;  // why not, when not
  double level = 0.95;
  Bandwidth lower, upper;
};

// The interval over any list of AICc trials (see above).
MultiscaleInterval akaike_interval(const std::vector<Trial> &trials,
                                   double level = 0.95);

struct MultiscaleHooks {
  // After every backfitting step: iteration (from 1), column, bandwidth.
  std::function<void(int, std::ptrdiff_t, const Bandwidth &)> step;
  // After every iteration, with its score of change.
  std::function<void(int, double)> iteration;
};

struct Multiscale {
  std::ptrdiff_t n = 0, m = 0;
  bool standardised = false;
  Bandwidth start;                   // the common bandwidth of the start
  std::vector<Bandwidth> bandwidth;  // m
  // Per column, its last search (no trials when the bandwidths were
  // given) and the Akaike-weight interval of that search.
  std::vector<Selection> selection;
  std::vector<MultiscaleInterval> interval;
  int iterations = 0;
  bool converged = false;
  double tolerance = 0;  // the stopping rule used
  int max_iterations = 0;
  double soc = 0;
  // On the scale of the fit (standardised or not); n by m, column-major.
  std::vector<double> b, se, t;
  // On the original scale; se of the intercept included.
  std::vector<double> b_original, se_original;
  std::vector<double> yhat, residual;  // original scale, n each
  double rss = 0;                      // original scale
  double r2 = 0, adj_r2 = 0;
  // Inference (when inference is true): per column.
  bool inference = false;
  std::string no_inference;  // why not, when not
  std::vector<double> enp, alpha_adjusted, critical_t;
  double tr_s = 0, tr_sts = 0;  // tr(S), tr(S'S)
  double sigma = 0, aicc = 0, aic = 0, bic = 0;
  // The means and standard deviations used (1 and 0 for a constant column).
  std::vector<double> mean, sd;
  double y_mean = 0, y_sd = 1;
};

Multiscale multiscale(const Data &data, const MultiscaleOptions &options,
                      const Settings &settings = {},
                      const MultiscaleHooks &hooks = {});

}  // namespace zelvan::gwr

#endif
