// Multiscale GWR by backfitting, each step a one-column GWR of the partial
// residual.
//
// The searches and the fits run on the building blocks (gathered
// neighbours, no O(n) workspace per fit). With inference the backfitting
// keeps the bandwidths of its start and of every step, and after it
// models/operators.h replays them on blocks of unit responses: the
// coefficient operators C_k (beta_k = C_k y) are never held whole, only
// the sums that inference needs of them. The hat matrix of column k is
// R_k = diag(x_k) C_k, so a standard error needs no division by x_ik
// (which is 0 in every 0 row of a dummy and, standardised, wherever a
// column takes its mean).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fit/likelihood.h"
#include "models/operators.h"
#include "search/akaike_weights.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

using detail::size_of;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool unset(const Bandwidth &b) {
  return b.neighbours == 0 && b.distance == 0;
}

double sum(const std::vector<double> &a) {
  double s = 0;
  for (double e : a) s = e + s;
  return s;
}

// Mean and standard deviation (divisor n), in index order.
void moments(const double *a, std::ptrdiff_t n, double &mean, double &sd) {
  double s = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) s = a[i] + s;
  mean = s / static_cast<double>(n);
  double q = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double d = a[i] - mean;
    q = d * d + q;
  }
  sd = std::sqrt(q / static_cast<double>(n));
}

bool constant(const double *a, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 1; i < n; ++i)
    if (a[i] != a[0]) return false;
  return true;
}

// Adaptive bandwidths depend on the coordinates alone, so every column and
// every iteration shares them: the vectors of the K tried are kept, up to
// kCachedReals reals in all.
constexpr std::size_t kCachedReals = std::size_t{1} << 23;

// get() returns a reference valid until its next call.
class Radii {
 public:
  const std::vector<double> &get(const Data &d, const Index &index,
                                 const Bandwidth &b,
                                 const Settings &settings) {
    if (b.kind == Kind::adaptive) {
      auto it = kept_.find(b.neighbours);
      if (it != kept_.end()) return it->second;
    }
    last_ = block_bandwidths(d, index, b, 0, d.n, settings);
    if (b.kind == Kind::adaptive && size_ + last_.size() <= kCachedReals) {
      size_ += last_.size();
      return kept_.emplace(b.neighbours, last_).first->second;
    }
    return last_;
  }

 private:
  std::map<std::ptrdiff_t, std::vector<double>> kept_;
  std::vector<double> last_;
  std::size_t size_ = 0;
};

// The points of a search's grid: doubling from lo up to hi (whole numbers
// of neighbours when adaptive).
std::vector<double> doubling_grid(double lo, double hi, bool adaptive) {
  std::vector<double> grid{lo};
  while (grid.back() < hi) {
    double next = std::min(hi, 2 * grid.back());
    if (adaptive) next = std::floor(next);
    grid.push_back(next);
  }
  return grid;
}

// The least score over every trial, the smaller bandwidth on a tie.
void take_best(Selection &sel, double lo, double hi) {
  sel.best = sel.trials.front().bandwidth;
  sel.score = sel.trials.front().score;
  for (const Trial &t : sel.trials)
    if (t.score < sel.score ||
        (t.score == sel.score && size_of(t.bandwidth) < size_of(sel.best))) {
      sel.best = t.bandwidth;
      sel.score = t.score;
    }
  sel.at_lower = size_of(sel.best) == lo;
  sel.at_upper = size_of(sel.best) == hi;
}

// The AICc of a one-column fit need not be unimodal in the bandwidth:
// where a surface varies on a small scale, every large bandwidth averages
// it away and the criterion is nearly flat there, with noise enough to
// lead a golden section from the whole bracket into a false minimum (seen
// at n = 10,000). So a grid doubling from the lower end brackets the
// minimum first, and golden section (Fotheringham, Yang and Kang 2017)
// refines it between the grid's neighbours of its best point. Golden
// section alone would be cheaper by the grid's points, whose cost is
// about that of two trials at the upper end.
Selection search_column(const Data &dk, const Index &index,
                        const Range &range, Radii &radii,
                        const Settings &settings) {
  Selection sel;
  sel.lower = range.lower;
  sel.upper = range.upper;
  sel.capped = range.capped;
  const bool adaptive = range.lower.kind == Kind::adaptive;
  std::map<double, double> seen;  // by size: no bandwidth scored twice
  auto trial = [&](const Bandwidth &b) {
    const auto it = seen.find(size_of(b));
    if (it != seen.end()) return it->second;
    const std::vector<double> &bw = radii.get(dk, index, b, settings);
    double s = score_of(dk, Criterion::aicc,
                        fit_block(dk, index, bw, 0, dk.n, false, settings));
    if (std::isnan(s)) s = std::numeric_limits<double>::infinity();
    sel.trials.push_back({b, s});
    seen.emplace(size_of(b), s);
    return s;
  };
  const double lo = size_of(range.lower), hi = size_of(range.upper);
  auto make = [&](double v) {
    return adaptive ? Bandwidth::adaptive(static_cast<std::ptrdiff_t>(v))
                    : Bandwidth::fixed(v);
  };
  const std::vector<double> grid = doubling_grid(lo, hi, adaptive);
  std::size_t at = 0;
  double fbest = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < grid.size(); ++j) {
    const double s = trial(make(grid[j]));
    if (s < fbest) {
      fbest = s;
      at = j;
    }
  }
  const double a = grid[at == 0 ? 0 : at - 1],
               b = grid[std::min(at + 1, grid.size() - 1)];
  if (adaptive)
    golden_integer(
        static_cast<std::ptrdiff_t>(a), static_cast<std::ptrdiff_t>(b),
        [&](std::ptrdiff_t k) { return trial(Bandwidth::adaptive(k)); });
  else
    golden_real(a, b, 1e-4 * (hi - lo),
                [&](double d) { return trial(Bandwidth::fixed(d)); });
  take_best(sel, lo, hi);
  return sel;
}

// The coefficients of the one-column fit at every observation, gathered.
void gathered_fits(const Data &dk, const Index &index,
                   const std::vector<double> &bw, const Settings &settings,
                   std::vector<double> &b) {
  Terms t = fit_block(dk, index, bw, 0, dk.n, true, settings);
  if (t.failed >= 0)
    throw Error("the local fit at observation " +
                std::to_string(t.failed + 1) + " of column " + dk.names[0] +
                " is singular; a larger "
                "bandwidth is needed");
  b = std::move(t.b);
}

// What the steps of multiscale() pass on.
struct Backfit {
  std::ptrdiff_t n = 0, m = 0;
  Data data;  // what the backfitting sees: standardised, or the input
  std::ptrdiff_t constant_column = -1;  // the intercept, when standardised
  bool given_range = false;             // the caller's bracket
  Radii radii;
  // With inference: the bandwidths of the start and of every step, in
  // the order the steps ran (the vectors kept once per bandwidth).
  std::vector<double> start_bw;
  std::map<double, std::vector<double>> kept_bw;
  std::vector<detail::OperatorStep> steps;
  std::vector<double> b, f;  // n by m, column-major: b_ik and x_ik b_ik
  // One per column, its response the column's partial residual.
  std::vector<Data> cols;
  std::vector<Range> range;  // per column, when searched
};

void check_options(const Data &input, const MultiscaleOptions &o) {
  const std::ptrdiff_t m = input.m;
  if (!o.bandwidths.empty() &&
      static_cast<std::ptrdiff_t>(o.bandwidths.size()) != m)
    throw Error("the multiscale model has " + std::to_string(m) +
                " columns but " + std::to_string(o.bandwidths.size()) +
                " bandwidths were given; give one per column, the intercept "
                "first");
  for (const Bandwidth &b : o.bandwidths)
    if (b.kind != o.kind)
      throw Error("the given bandwidths must all be of one kind");
  if (!(o.tolerance > 0) || o.max_iterations < 1)
    throw Error(
        "the backfitting needs a positive tolerance and at least one "
        "iteration");
}

Multiscale new_fit(const Data &input, const MultiscaleOptions &o) {
  Multiscale fit;
  fit.n = input.n;
  fit.m = input.m;
  fit.standardised = o.standardise;
  fit.tolerance = o.tolerance;
  fit.max_iterations = o.max_iterations;
  fit.mean.assign(input.m, 0);
  fit.sd.assign(input.m, 1);
  return fit;
}

// The data the backfitting sees: when standardising, the response and
// every column but the intercept as (value - mean) / sd, the means and
// standard deviations kept in fit.
void standardise(const Data &input, bool standardise, Multiscale &fit,
                 Backfit &s) {
  const std::ptrdiff_t n = s.n, m = s.m;
  s.data = input;
  if (!standardise) return;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const double *col = &input.x[k * n];
    if (constant(col, n)) {
      if (s.constant_column >= 0 || col[0] != 1.0)
        throw Error(
            "standardising needs exactly one constant column, the "
            "intercept (all ones); column " +
            input.names[k] +
            " is constant too: drop it, or pass --no-standardise");
      s.constant_column = k;
      continue;
    }
    moments(col, n, fit.mean[k], fit.sd[k]);
    for (std::ptrdiff_t i = 0; i < n; ++i)
      s.data.x[k * n + i] = (col[i] - fit.mean[k]) / fit.sd[k];
  }
  if (s.constant_column < 0)
    throw Error(
        "standardising needs an intercept column; add one, or pass "
        "--no-standardise");
  moments(input.y.data(), n, fit.y_mean, fit.y_sd);
  if (!(fit.y_sd > 0))
    throw Error("the response is constant: there is nothing to model");
  for (std::ptrdiff_t i = 0; i < n; ++i)
    s.data.y[i] = (input.y[i] - fit.y_mean) / fit.y_sd;
}

void choose_inference(const MultiscaleOptions &o, Multiscale &fit) {
  const std::ptrdiff_t n = fit.n;
  fit.inference =
      o.inference > 0 || (o.inference < 0 && n <= kMultiscaleInferenceLimit);
  if (!fit.inference)
    fit.no_inference = o.inference == 0
                           ? "not asked for"
                           : std::to_string(n) + " observations, past " +
                                 std::to_string(kMultiscaleInferenceLimit) +
                                 ": inference takes time growing like n^2 "
                                 "times the bandwidths; pass --inference to "
                                 "form it anyway";
}

// Whether the caller gave the bracket, which needs both ends unless
// one_sided lets an end be the library's own.
bool given_bracket(const MultiscaleOptions &o, std::ptrdiff_t n) {
  if (unset(o.lower) != unset(o.upper) && !o.one_sided)
    throw Error(
        "the bracket needs both ends, the lower and the upper "
        "bandwidth, or neither");
  const bool given = !unset(o.lower) && !unset(o.upper);
  for (const Bandwidth *end : {&o.lower, &o.upper}) {
    if (unset(*end)) continue;
    if (end->kind != o.kind)
      throw Error("the bracket must be of the kind of the bandwidths");
    if (!(size_of(*end) > 0) || !std::isfinite(size_of(*end)) ||
        (o.kind == Kind::adaptive && end->neighbours > n))
      throw Error(
          "the bracket must be two positive bandwidths, the lower "
          "first, and at most the " +
          std::to_string(n) + " observations as neighbours");
  }
  if (given && !(size_of(o.lower) <= size_of(o.upper)))
    throw Error(
        "the bracket must be two positive bandwidths, the lower "
        "first, and at most the " +
        std::to_string(n) + " observations as neighbours");
  return given;
}

// The library's bracket with the end the caller gave, if any, in its place.
Range with_given_end(Range r, const MultiscaleOptions &o) {
  if (!unset(o.lower)) r.lower = o.lower;
  if (!unset(o.upper)) {
    r.upper = o.upper;
    r.capped = false;
  }
  if (!(size_of(r.lower) <= size_of(r.upper)))
    throw Error("the bracket's lower end, " + describe(r.lower) +
                ", lies above its upper end, " + describe(r.upper) +
                "; give a smaller lower or a larger upper bandwidth");
  return r;
}

// The common bandwidth of the start: the given one, or the best by AICc
// of GWR on the whole model.
Bandwidth start_bandwidth(const MultiscaleOptions &o,
                          const Settings &settings, Backfit &s) {
  if (!unset(o.start)) return o.start;
  const Index index(s.data);
  Range r;
  if (s.given_range) {
    r.lower = o.lower;
    r.upper = o.upper;
  } else {
    const FitsOk ok = [&](const Bandwidth &bb) {
      return fits_ok_block(s.data, index,
                           s.radii.get(s.data, index, bb, settings), 0, s.n,
                           settings);
    };
    r = with_given_end(default_range(s.data, index, o.kind, ok, settings), o);
  }
  return search_column(s.data, index, r, s.radii, settings).best;
}

// The start: GWR at one common bandwidth, its coefficients and terms.
void fit_start(const Bandwidth &start, bool inference,
               const Settings &settings, Backfit &s) {
  const std::ptrdiff_t n = s.n, m = s.m;
  {
    const Index index(s.data);
    const std::vector<double> &bw =
        s.radii.get(s.data, index, start, settings);
    if (inference) s.start_bw = bw;
    Terms t = fit_block(s.data, index, bw, 0, n, true, settings);
    if (t.failed >= 0)
      throw Error("the local fit at observation " +
                  std::to_string(t.failed + 1) +
                  " is singular in the multiscale model's start at " +
                  describe(start) + "; a larger bandwidth is needed");
    s.b = std::move(t.b);
  }
  // f_ik = x_ik b_ik, column by column.
  s.f.resize(n * m);
  for (std::ptrdiff_t e = 0; e < n * m; ++e) s.f[e] = s.data.x[e] * s.b[e];
}

// The one-column models and their search brackets, once per column: the
// lowest non-singular bandwidth of a one-column fit depends on its column,
// not on the response.
void column_brackets(const MultiscaleOptions &o, const Settings &settings,
                     Backfit &s) {
  s.range.assign(s.m, {});
  for (std::ptrdiff_t k = 0; k < s.m; ++k) {
    s.cols.push_back(detail::one_column(s.data, k));
    if (!o.bandwidths.empty()) continue;
    if (s.given_range) {
      s.range[k].lower = o.lower;
      s.range[k].upper = o.upper;
      continue;
    }
    const Data &dk = s.cols[k];
    const Index index(dk);
    const FitsOk ok = [&](const Bandwidth &bb) {
      return fits_ok_block(dk, index, s.radii.get(dk, index, bb, settings), 0,
                           s.n, settings);
    };
    s.range[k] =
        with_given_end(default_range(dk, index, o.kind, ok, settings), o);
  }
}

// sum_k f_ik: the fitted value at observation i on the scale of the fit.
double fitted_at(const Backfit &s, std::ptrdiff_t i) {
  double yh = 0;
  for (std::ptrdiff_t k = 0; k < s.m; ++k) yh = s.f[k * s.n + i] + yh;
  return yh;
}

// On the scale of the fit.
double residual_ss(const Backfit &s) {
  double rss = 0;
  for (std::ptrdiff_t i = 0; i < s.n; ++i) {
    const double e = s.data.y[i] - fitted_at(s, i);
    rss = e * e + rss;
  }
  return rss;
}

// One backfitting step: column k's partial residual, its bandwidth
// (searched or given), and its new coefficients and terms.
void step_column(std::ptrdiff_t k, const MultiscaleOptions &o,
                 const Settings &settings, Multiscale &fit, Backfit &s) {
  const std::ptrdiff_t n = s.n, m = s.m;
  Data &dk = s.cols[k];
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double others = 0;
    for (std::ptrdiff_t l = 0; l < m; ++l)
      if (l != k) others = s.f[l * n + i] + others;
    dk.y[i] = s.data.y[i] - others;
  }
  // The index holds a copy of the response: one per partial residual.
  const Index index(dk);
  if (o.bandwidths.empty()) {
    fit.selection[k] =
        search_column(dk, index, s.range[k], s.radii, settings);
    fit.bandwidth[k] = fit.selection[k].best;
  } else {
    fit.bandwidth[k] = o.bandwidths[k];
  }
  const std::vector<double> &bw =
      s.radii.get(dk, index, fit.bandwidth[k], settings);
  std::vector<double> bk;
  gathered_fits(dk, index, bw, settings, bk);
  if (fit.inference) {
    const double key = size_of(fit.bandwidth[k]);
    auto it = s.kept_bw.find(key);
    if (it == s.kept_bw.end()) it = s.kept_bw.emplace(key, bw).first;
    s.steps.push_back({k, &it->second});
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    s.b[k * n + i] = bk[i];
    s.f[k * n + i] = dk.x[i] * bk[i];
  }
}

// The score of change of an iteration (see zelvan_gwr/multiscale.h), from
// the terms f_old before it and the RSS before and after it.
double score_of_change(ScoreOfChange soc, const Backfit &s,
                       const std::vector<double> &f_old, double rss,
                       double rss_old) {
  const std::ptrdiff_t n = s.n, m = s.m;
  if (soc == ScoreOfChange::rss) return std::fabs(rss - rss_old) / rss;
  double change = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    double ck = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const double d = s.f[k * n + i] - f_old[k * n + i];
      ck = d * d + ck;
    }
    change = ck / static_cast<double>(n) + change;
  }
  double size = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double yh = fitted_at(s, i);
    size = yh * yh + size;
  }
  return std::sqrt(change / size);
}

// Steps through the columns until the score of change falls below the
// tolerance or the iterations run out.
void backfit(const MultiscaleOptions &o, const Settings &settings,
             const MultiscaleHooks &hooks, Multiscale &fit, Backfit &s) {
  fit.bandwidth.assign(s.m, fit.start);
  fit.selection.assign(s.m, {});
  double rss_old = residual_ss(s);
  std::vector<double> f_old;
  for (int it = 1; it <= o.max_iterations; ++it) {
    f_old = s.f;
    for (std::ptrdiff_t k = 0; k < s.m; ++k) {
      step_column(k, o, settings, fit, s);
      if (hooks.step) hooks.step(it, k, fit.bandwidth[k]);
    }
    const double rss = residual_ss(s);
    fit.soc = score_of_change(o.soc, s, f_old, rss, rss_old);
    rss_old = rss;
    fit.iterations = it;
    if (hooks.iteration) hooks.iteration(it, fit.soc);
    if (fit.soc < o.tolerance) {
      fit.converged = true;
      break;
    }
  }
}

// Fitted values and residuals on the original scale, their RSS and
// R-squared.
void fitted_values(const Data &input, bool standardise, const Backfit &s,
                   Multiscale &fit) {
  const std::ptrdiff_t n = s.n;
  const double nn = static_cast<double>(n);
  fit.yhat.resize(n);
  fit.residual.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double yh = fitted_at(s, i);
    fit.yhat[i] = standardise ? fit.y_mean + fit.y_sd * yh : yh;
    fit.residual[i] = input.y[i] - fit.yhat[i];
  }
  fit.rss = 0;
  for (double e : fit.residual) fit.rss = e * e + fit.rss;
  double ys = 0;
  for (double y : input.y) ys = y + ys;
  const double ybar = ys / nn;
  double tss = 0;
  for (double y : input.y) tss = (y - ybar) * (y - ybar) + tss;
  fit.r2 = 1.0 - fit.rss / tss;
}

// The coefficients on the scale of the fit and on the original scale.
void coefficients(bool standardise, const Backfit &s, Multiscale &fit) {
  const std::ptrdiff_t n = s.n, m = s.m;
  const std::vector<double> &b = s.b;
  fit.b = b;
  fit.b_original = b;
  if (!standardise) return;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    if (k == s.constant_column) continue;
    for (std::ptrdiff_t i = 0; i < n; ++i)
      fit.b_original[k * n + i] = fit.y_sd * b[k * n + i] / fit.sd[k];
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double shift = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k)
      if (k != s.constant_column)
        shift = fit.b_original[k * n + i] * fit.mean[k] + shift;
    const std::ptrdiff_t e = s.constant_column * n + i;
    fit.b_original[e] = (fit.y_mean + fit.y_sd * b[e]) - shift;
  }
}

// What inference reports, NaN until it is formed.
void unset_inference(Multiscale &fit) {
  const std::ptrdiff_t n = fit.n, m = fit.m;
  fit.se.assign(n * m, kNaN);
  fit.t.assign(n * m, kNaN);
  fit.se_original.assign(n * m, kNaN);
  fit.enp.assign(m, kNaN);
  fit.alpha_adjusted.assign(m, kNaN);
  fit.critical_t.assign(m, kNaN);
  fit.tr_s = fit.tr_sts = kNaN;
  fit.sigma = kNaN;
  fit.aicc = fit.aic = fit.bic = fit.adj_r2 = kNaN;
}

// ENP_k = tr(R_k) = sum_i x_ik C_k[i][i], tr(S), tr(S'S), sigma and the
// criteria; returns sigma^2 on the scale of the fit.
double criteria(const Backfit &s, const detail::OperatorSums &ops,
                Multiscale &fit) {
  const std::ptrdiff_t n = s.n, m = s.m;
  const double nn = static_cast<double>(n);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    double tr = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i)
      tr = s.data.x[k * n + i] * ops.diagonal[k][i] + tr;
    fit.enp[k] = tr;
  }
  fit.tr_s = sum(fit.enp);
  fit.tr_sts = ops.tr_sts;
  // sigma on the scale of the fit; the criteria on the original scale.
  const double rss_fit = residual_ss(s);
  const double sigma2 = rss_fit / (nn - fit.tr_s);
  fit.sigma = std::sqrt(fit.rss / (nn - fit.tr_s));
  const double neg2ll = detail::neg2_log_likelihood(nn, fit.rss);
  fit.aic = neg2ll + 2.0 * (fit.tr_s + 1.0);
  fit.aicc = aicc(n, fit.rss, fit.tr_s);
  fit.bic = neg2ll + std::log(nn) * (fit.tr_s + 1.0);
  fit.adj_r2 = detail::adjusted_r2(
      fit.r2, nn, detail::residual_df(nn, fit.tr_s, fit.tr_sts));
  return sigma2;
}

// The standard errors and t of the coefficients on the scale of the fit,
// and every column's adjusted alpha and critical t.
void standard_errors(double alpha, const Backfit &s,
                     const detail::OperatorSums &ops, double sigma2,
                     Multiscale &fit) {
  const std::ptrdiff_t n = s.n, m = s.m;
  const double nn = static_cast<double>(n);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    fit.alpha_adjusted[k] = alpha / fit.enp[k];
    fit.critical_t[k] = critical_t(fit.alpha_adjusted[k], nn - 1.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::ptrdiff_t e = k * n + i;
      fit.se[e] = std::sqrt(sigma2 * ops.squares[k][i]);
      fit.t[e] = s.b[e] / fit.se[e];
      fit.se_original[e] = fit.se[e];
    }
  }
}

// The standard errors on the original scale of a standardised fit. The
// intercept on the original scale is s_y (beta*_0 - sum_k (xbar_k / s_k)
// beta*_k) plus a constant: its coefficient row in y* is s_y (C_0[i] -
// sum_k (xbar_k / s_k) C_k[i]), whose sums of squares ops holds.
void original_standard_errors(const Backfit &s,
                              const detail::OperatorSums &ops, double sigma2,
                              Multiscale &fit) {
  const std::ptrdiff_t n = s.n, m = s.m;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    if (k == s.constant_column) continue;
    for (std::ptrdiff_t i = 0; i < n; ++i)
      fit.se_original[k * n + i] = fit.y_sd * fit.se[k * n + i] / fit.sd[k];
  }
  const std::ptrdiff_t c0 = s.constant_column;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    fit.se_original[c0 * n + i] =
        std::sqrt(sigma2 * ops.intercept_squares[i]);
}

}  // namespace

MultiscaleInterval akaike_interval(const std::vector<Trial> &trials,
                                   double level) {
  MultiscaleInterval r;
  r.level = level;
  if (trials.empty()) {
    r.reason = "no search: the bandwidth was given";
    return r;
  }
  const detail::AkaikeSet set =
      detail::akaike_set(trials, level, detail::RankBy::unnormalised);
  if (!set.computed) {
    r.reason = "no bandwidth tried has a finite AICc";
    return r;
  }
  r.lower = set.lower;
  r.upper = set.upper;
  r.computed = true;
  return r;
}

Multiscale multiscale(const Data &input, const MultiscaleOptions &o,
                      const Settings &settings,
                      const MultiscaleHooks &hooks) {
  validate(input);
  check_options(input, o);
  Multiscale fit = new_fit(input, o);
  Backfit s;
  s.n = input.n;
  s.m = input.m;
  standardise(input, o.standardise, fit, s);
  choose_inference(o, fit);
  s.given_range = given_bracket(o, s.n);
  fit.start = start_bandwidth(o, settings, s);
  fit_start(fit.start, fit.inference, settings, s);
  column_brackets(o, settings, s);
  backfit(o, settings, hooks, fit, s);
  fit.interval.resize(s.m);
  for (std::ptrdiff_t k = 0; k < s.m; ++k)
    fit.interval[k] = akaike_interval(fit.selection[k].trials, o.level);

  fitted_values(input, o.standardise, s, fit);
  coefficients(o.standardise, s, fit);
  unset_inference(fit);
  if (!fit.inference) return fit;
  detail::OriginalScale original;
  if (o.standardise) {
    original.constant = s.constant_column;
    original.mean = &fit.mean;
    original.sd = &fit.sd;
    original.y_sd = fit.y_sd;
  }
  const detail::OperatorSums ops =
      detail::operator_sums(s.data, s.start_bw, s.steps, original,
                            o.inference_block, settings, o.inference_tiles);
  const double sigma2 = criteria(s, ops, fit);
  standard_errors(o.alpha, s, ops, sigma2, fit);
  if (o.standardise) original_standard_errors(s, ops, sigma2, fit);
  return fit;
}

}  // namespace zelvan::gwr
