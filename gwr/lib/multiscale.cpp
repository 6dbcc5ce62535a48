// Multiscale GWR by backfitting, each step a one-column GWR of the partial
// residual through the module's gwregse_.
//
// The covariate-specific hat matrices R_k are dense n by n, row-major; a
// row of an update depends only on the matrices of the step before, so the
// rows are split over threads and each row's sums run in increasing index
// order: no result depends on the thread count.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "workspace.h"
#include "zelvan.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"
#include "zelvan_gwr_multiscale.h"

namespace zelvan::gwr {

using detail::count32;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

namespace {

// Fills the inference figures when no hat matrices are formed, so they can't be mistaken for
// results.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A bandwidth with both fields zero counts as not given, whatever its kind.
bool unset(const Bandwidth &b) { return b.neighbours == 0 && b.distance == 0; }

// Adding in index order keeps the rounding, and so the last bits, the same from run to run.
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

// The comparison is exact: a column that varies only in its last bit is not constant. Zero or one
// element counts as constant.
bool constant(const double *a, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 1; i < n; ++i)
    if (a[i] != a[0]) return false;
  return true;
}

// The model with one column: x_k and a response r.
Data one_column(const Data &data, std::ptrdiff_t k) {
  Data d;
  d.n = data.n;
  d.m = 1;
  d.names = {data.names[k]};
  // The design is stored column by column, so column k is the n values from k * n on.
  d.x.assign(data.x.begin() + k * data.n, data.x.begin() + (k + 1) * data.n);
  // The full response is only a starting value: the backfitting overwrites y with the partial
  // residual before each step's fit.
  d.y = data.y;
  d.u = data.u;
  d.v = data.v;
  d.wt2 = data.wt2;
  return d;
}

// The hat matrices of the backfitting, S = sum_k R_k.
struct HatRows {
  std::ptrdiff_t n = 0;
  std::vector<std::vector<double>> r;  // m matrices, row-major
  // Holds the sum of r as sum_rows last left it. A step reads s and r[k] together, so s must be
  // summed again after each change of r.
  std::vector<double> s;
};

// Local fits of every column of data at every observation: the
// coefficients into b (n by m, column-major) and, with rows, row i of R_k
// as x_ik times row k of the response-to-coefficient matrix.
void full_fits(const Data &data, const std::vector<double> &bw,
               const Settings &settings, std::vector<double> &b,
               HatRows *rows) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int n1 = count32(n), m32 = count32(m), one = 1;
  const int count = thread_count(settings, n);
  // One workspace per thread, because each fit overwrites its weights, cross products and
  // coefficients.
  std::vector<Workspace> ws(count, Workspace(n, m));
  std::atomic<std::ptrdiff_t> failed{n};
  b.assign(n * m, 0);
  run_blocks(n, count, settings, [&](int t, std::ptrdiff_t begin,
                                     std::ptrdiff_t end,
                                     std::atomic<std::ptrdiff_t> &done) {
    Workspace &w = ws[t];
    for (std::ptrdiff_t i = begin; i < end; ++i, ++done) {
      gwregse_(data.x.data(), data.y.data(), data.u.data(), data.v.data(),
               &data.u[i], &data.v[i], &bw[i], w.wt.data(), data.wt2.data(),
               w.xtx.data(), w.xty.data(), w.rx.data(), w.xtxinv.data(),
               w.xtxinvx.data(), w.b.data(), w.seb.data(), w.btmp.data(),
               w.sebtmp.data(), &n1, &one, &m32, w.lw.data(), w.mw.data(),
               &w.ok);
      // A fit is rejected when the routine reports failure or when its weights don't suffice for m
      // coefficients.
      if (!w.ok || !detail::enough_weights(w.wt, m)) {
        // Lowers failed to i unless a smaller index is already there. A failed exchange reloads f,
        // so the loop ends once i is stored or another thread has recorded an earlier observation.
        std::ptrdiff_t f = failed.load();
        while (i < f && !failed.compare_exchange_weak(f, i)) {}
        return;
      }
      for (std::ptrdiff_t k = 0; k < m; ++k) b[k * n + i] = w.b[k];
      if (rows)
        for (std::ptrdiff_t k = 0; k < m; ++k) {
          // Entry j * m + k of xtxinvx is the weight of y_j in coefficient k at this observation.
          // Times x_ik it becomes the weight of y_j in the term x_ik b_ik, which is what R_k
          // holds.
          const double xik = data.at(i, k);
          double *row = &rows->r[k][i * n];
          for (std::ptrdiff_t j = 0; j < n; ++j)
            row[j] = xik * w.xtxinvx[j * m + k];
        }
    }
  });
  // failed starts at n, which no observation has, so a smaller value means a singular fit. The
  // test waits until the threads are done; b and the rows may then be only partly filled, and the
  // exception keeps the caller from using them.
  if (failed < n)
    throw Error("the local fit at observation " + std::to_string(failed + 1) +
                " is singular in the multiscale model; a larger bandwidth "
                "is needed");
}

// One backfitting step of column k with inference: the coefficients of the
// one-column fit into b, and R_k <- A_k (I - S + R_k).
void step_with_rows(const Data &dk, std::ptrdiff_t k,
                    const std::vector<double> &bw, const Settings &settings,
                    std::vector<double> &b, HatRows &h) {
  const std::ptrdiff_t n = dk.n;
  const int n1 = count32(n), m32 = 1, one = 1;
  const int count = thread_count(settings, n);
  std::vector<Workspace> ws(count, Workspace(n, 1));
  std::vector<std::vector<double>> acc(count, std::vector<double>(n));
  // The update goes to a separate matrix because row i draws on many rows of the old R_k. Writing
  // in place would mix new rows into the sums of later observations and make the result depend on
  // thread timing. It costs a further n^2 reals during the step.
  std::vector<double> next(n * n);
  // Both are the matrices from before the step; h.s must still contain the old R_k, or adding rk
  // back would not cancel it.
  const std::vector<double> &rk = h.r[k], &s = h.s;
  std::atomic<std::ptrdiff_t> failed{n};
  b.assign(n, 0);
  run_blocks(n, count, settings, [&](int t, std::ptrdiff_t begin,
                                     std::ptrdiff_t end,
                                     std::atomic<std::ptrdiff_t> &done) {
    Workspace &w = ws[t];
    std::vector<double> &a = acc[t];
    for (std::ptrdiff_t i = begin; i < end; ++i, ++done) {
      gwregse_(dk.x.data(), dk.y.data(), dk.u.data(), dk.v.data(), &dk.u[i],
               &dk.v[i], &bw[i], w.wt.data(), dk.wt2.data(), w.xtx.data(),
               w.xty.data(), w.rx.data(), w.xtxinv.data(), w.xtxinvx.data(),
               w.b.data(), w.seb.data(), w.btmp.data(), w.sebtmp.data(), &n1,
               &one, &m32, w.lw.data(), w.mw.data(), &w.ok);
      if (!w.ok || !detail::enough_weights(w.wt, 1)) {
        std::ptrdiff_t f = failed.load();
        while (i < f && !failed.compare_exchange_weak(f, i)) {}
        return;
      }
      b[i] = w.b[0];
      // Row i of A_k (I - S + R_k): the sums over j run in increasing j.
      // A zero of the response-to-coefficient row adds an exact zero to
      // every sum, so it is skipped.
      std::fill(a.begin(), a.end(), 0.0);
      // Row j of I - S + R_k maps the response to the partial residual at j, the response less the
      // terms of the other columns. Weighting these rows by c gives the coefficient at i as a
      // linear function of the original response. This takes up to n^2 operations per observation,
      // n^3 per step, and fewer where the kernel gives zero weights.
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double c = w.xtxinvx[j];
        if (c == 0) continue;
        const double *sj = &s[j * n], *rj = &rk[j * n];
        for (std::ptrdiff_t p = 0; p < n; ++p) {
          const double mjp = ((j == p ? 1.0 : 0.0) - sj[p]) + rj[p];
          a[p] = c * mjp + a[p];
        }
      }
      // Multiplying by x_ik turns the coefficient's row into the row of the fitted term, the form
      // in which R_k is stored.
      const double xik = dk.x[i];
      double *row = &next[i * n];
      for (std::ptrdiff_t p = 0; p < n; ++p) row[p] = xik * a[p];
    }
  });
  if (failed < n)
    throw Error("the local fit at observation " + std::to_string(failed + 1) +
                " of column " + dk.names[0] + " is singular; a larger "
                "bandwidth is needed");
  // Replaced only after all rows have succeeded. From here h.s is out of date until the caller
  // runs sum_rows.
  h.r[k] = std::move(next);
}

// S is added up afresh from all R_k rather than corrected by the change in one of them, so
// rounding errors don't pile up over the steps.
void sum_rows(HatRows &h) {
  const std::size_t nn = h.s.size();
  for (std::size_t e = 0; e < nn; ++e) {
    double v = 0;
    for (const std::vector<double> &r : h.r) v = r[e] + v;
    h.s[e] = v;
  }
}

// The bandwidth of column k by golden-section AICc on its one-column GWR.
Bandwidth search(const Data &dk, Kind kind, const Bandwidth &lower,
                 const Bandwidth &upper, const Settings &settings,
                 std::vector<Trial> &trials) {
  // Only the latest search of a column is kept; the trials of earlier iterations belong to other
  // partial residuals.
  trials.clear();
  if (kind == Kind::adaptive) {
    const std::ptrdiff_t k = golden_integer(
        lower.neighbours, upper.neighbours, [&](std::ptrdiff_t k) {
          const Bandwidth b = Bandwidth::adaptive(k);
          const double s = score(dk, b, Criterion::aicc, settings);
          trials.push_back({b, s});
          return s;
        });
    return Bandwidth::adaptive(k);
  }
  const double lo = lower.distance, hi = upper.distance;
  // The search stops at a ten-thousandth of the bracket: between 0 and 50 the tolerance is 0.005.
  const double d = golden_real(lo, hi, 1e-4 * (hi - lo), [&](double d) {
    const Bandwidth b = Bandwidth::fixed(d);
    const double s = score(dk, b, Criterion::aicc, settings);
    trials.push_back({b, s});
    return s;
  });
  return Bandwidth::fixed(d);
}

}  // namespace

// Starts from a GWR at one bandwidth, then refits one column at a time to what the other columns
// leave unexplained, until the terms f settle. With inference each refit also updates that
// column's hat matrix, so R_k keeps describing the current f_k as a linear function of the
// response. The fit runs on the standardised data if asked for, and the results are carried back
// to the original scale at the end.
Multiscale multiscale(const Data &input, const MultiscaleOptions &o,
                      const Settings &settings, const MultiscaleHooks &hooks) {
  validate(input);
  const std::ptrdiff_t n = input.n, m = input.m;
  const double nn = static_cast<double>(n);
  if (!o.bandwidths.empty() &&
      static_cast<std::ptrdiff_t>(o.bandwidths.size()) != m)
    throw Error("the multiscale model has " + std::to_string(m) +
                " columns but " + std::to_string(o.bandwidths.size()) +
                " bandwidths were given; give one per column, the intercept "
                "first");
  for (const Bandwidth &b : o.bandwidths)
    if (b.kind != o.kind)
      throw Error("the given bandwidths must all be of one kind");

  Multiscale fit;
  fit.n = n;
  fit.m = m;
  fit.standardised = o.standardise;
  // Mean 0 and deviation 1 stand for an untouched column; the intercept keeps them even when the
  // others are standardised.
  fit.mean.assign(m, 0);
  fit.sd.assign(m, 1);

  // The data the backfitting sees.
  Data data = input;
  std::ptrdiff_t constant_column = -1;
  if (o.standardise) {
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const double *col = &input.x[k * n];
      // A constant column has deviation 0 and can't be scaled. The one column of ones is let
      // through as the intercept; a second constant column, or one with another value, is refused.
      if (constant(col, n)) {
        if (constant_column >= 0 || col[0] != 1.0)
          throw Error("standardising needs exactly one constant column, the "
                      "intercept (all ones); column " + input.names[k] +
                      " is constant too: drop it, or pass --no-standardise");
        constant_column = k;
        continue;
      }
      moments(col, n, fit.mean[k], fit.sd[k]);
      for (std::ptrdiff_t i = 0; i < n; ++i)
        data.x[k * n + i] = (col[i] - fit.mean[k]) / fit.sd[k];
    }
    if (constant_column < 0)
      throw Error("standardising needs an intercept column; add one, or pass "
                  "--no-standardise");
    moments(input.y.data(), n, fit.y_mean, fit.y_sd);
    // Written as a negation so that a NaN deviation is refused as well.
    if (!(fit.y_sd > 0))
      throw Error("the response is constant: there is nothing to model");
    for (std::ptrdiff_t i = 0; i < n; ++i)
      data.y[i] = (input.y[i] - fit.y_mean) / fit.y_sd;
  }

  // A positive option forces inference, zero turns it off, and a negative one leaves it to the
  // number of observations.
  fit.inference = o.inference > 0 ||
                  (o.inference < 0 && n <= kMultiscaleInferenceLimit);
  if (!fit.inference)
    fit.no_inference =
        o.inference == 0
            ? "not asked for"
            : std::to_string(n) + " observations: the hat matrices of the "
              "columns would take " + std::to_string(m + 1) + " x n^2 reals; "
              "pass --inference to form them anyway";

  // The start: GWR at one common bandwidth.
  if (!unset(o.start))
    fit.start = o.start;
  else
    fit.start = select(data, o.kind, Criterion::aicc, settings).best;
  // The matrices take (m + 1) n^2 reals: with n = 1000 and m = 3 that is 4 million doubles, or 32
  // MB.
  HatRows h;
  if (fit.inference) {
    h.n = n;
    h.r.assign(m, std::vector<double>(n * n));
    h.s.assign(n * n, 0);
  }
  std::vector<double> b;
  full_fits(data, bandwidths(data, fit.start, settings), settings, b,
            fit.inference ? &h : nullptr);
  // The first step subtracts S, so it has to match the starting matrices before the loop begins.
  if (fit.inference) sum_rows(h);

  // Search brackets, once per column: the lowest non-singular bandwidth of
  // a one-column fit depends on its column, not on the response.
  std::vector<Data> cols;
  std::vector<Bandwidth> lower(m), upper(m);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // Filled even when bandwidths are given, since the steps refit these one-column models.
    cols.push_back(one_column(data, k));
    if (!o.bandwidths.empty()) continue;
    if (o.kind == Kind::adaptive) {
      lower[k] = !unset(o.lower) ? o.lower
                                 : Bandwidth::adaptive(
                                       lowest_neighbours(cols[k], settings));
      // An adaptive bracket ends at all n observations, a fixed one at the diameter of the data.
      upper[k] = !unset(o.upper) ? o.upper : Bandwidth::adaptive(n);
    } else {
      lower[k] = !unset(o.lower)
                     ? o.lower
                     : Bandwidth::fixed(lowest_distance(cols[k], settings));
      upper[k] = !unset(o.upper) ? o.upper
                                 : Bandwidth::fixed(diameter(data, settings));
    }
  }

  // f_ik = x_ik b_ik, column by column.
  std::vector<double> f(n * m);
  for (std::ptrdiff_t e = 0; e < n * m; ++e) f[e] = data.x[e] * b[e];
  // Captures f by reference, so each call measures the terms as they stand at that moment.
  auto residual_ss = [&] {
    double rss = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double yh = 0;
      for (std::ptrdiff_t k = 0; k < m; ++k) yh = f[k * n + i] + yh;
      const double e = data.y[i] - yh;
      rss = e * e + rss;
    }
    return rss;
  };

  fit.bandwidth.assign(m, fit.start);
  fit.trials.assign(m, {});
  double rss_old = residual_ss();
  std::vector<double> bk, f_old;
  for (int it = 1; it <= o.max_iterations; ++it) {
    // Kept for the score of change, which compares the terms before and after a full pass over the
    // columns.
    f_old = f;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      Data &dk = cols[k];
      // The partial residual uses the newest terms: with m = 3 and k = 1 it is y - (f_0 + f_2),
      // where f_0 was already refitted in this iteration and f_2 comes from the one before.
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        double others = 0;
        for (std::ptrdiff_t l = 0; l < m; ++l)
          if (l != k) others = f[l * n + i] + others;
        dk.y[i] = data.y[i] - others;
      }
      // Without given bandwidths the search is repeated in each iteration, as the partial residual
      // it scores has changed.
      fit.bandwidth[k] =
          o.bandwidths.empty()
              ? search(dk, o.kind, lower[k], upper[k], settings, fit.trials[k])
              : o.bandwidths[k];
      const std::vector<double> bw = bandwidths(dk, fit.bandwidth[k], settings);
      if (fit.inference) {
        // The order matters: the step needs the S from before it, and the next column needs the S
        // that includes the new R_k.
        step_with_rows(dk, k, bw, settings, bk, h);
        sum_rows(h);
      } else {
        full_fits(dk, bw, settings, bk, nullptr);
      }
      // b and f change together, so that f_ik = x_ik b_ik holds when the next column forms its
      // residual.
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        b[k * n + i] = bk[i];
        f[k * n + i] = dk.x[i] * bk[i];
      }
      if (hooks.step) hooks.step(it, k, fit.bandwidth[k]);
    }
    const double rss = residual_ss();
    // The relative change in the residual sum of squares: going from 100 to 99 scores 1 / 99,
    // about 0.0101.
    if (o.soc == ScoreOfChange::rss) {
      fit.soc = std::fabs(rss - rss_old) / rss;
    } else {
      // Changes are squared column by column, so two terms that move in opposite directions still
      // count even if their sum, and with it the fitted value, stays the same.
      double change = 0;
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        double ck = 0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
          const double d = f[k * n + i] - f_old[k * n + i];
          ck = d * d + ck;
        }
        change = ck / nn + change;
      }
      double size = 0;
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        double yh = 0;
        for (std::ptrdiff_t k = 0; k < m; ++k) yh = f[k * n + i] + yh;
        size = yh * yh + size;
      }
      fit.soc = std::sqrt(change / size);
    }
    rss_old = rss;
    fit.iterations = it;
    if (hooks.iteration) hooks.iteration(it, fit.soc);
    // Running out of iterations is no error: the last state is reported, without converged being
    // set here.
    if (fit.soc < o.tolerance) {
      fit.converged = true;
      break;
    }
  }

  // Fitted values and residuals on the original scale.
  fit.b = b;
  fit.yhat.resize(n);
  fit.residual.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double yh = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) yh = f[k * n + i] + yh;
    // Undoes the standardisation of the response, so that the residuals and rss below are in the
    // units of the input.
    fit.yhat[i] = o.standardise ? fit.y_mean + fit.y_sd * yh : yh;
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

  // Coefficients on the original scale.
  fit.b_original = b;
  if (o.standardise) {
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      // A slope is rescaled by both deviations: with y_sd = 10, sd = 2 and b = 0.5 it becomes 2.5.
      if (k == constant_column) continue;
      for (std::ptrdiff_t i = 0; i < n; ++i)
        fit.b_original[k * n + i] = fit.y_sd * b[k * n + i] / fit.sd[k];
    }
    // Must follow the loop above, because shift uses the rescaled slopes. With y_mean = 100, y_sd
    // = 10, a fitted intercept of 0.2 and one slope of 2.5 on a mean of 4, the result is 102 - 10
    // = 92.
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double shift = 0;
      for (std::ptrdiff_t k = 0; k < m; ++k)
        if (k != constant_column)
          shift = fit.b_original[k * n + i] * fit.mean[k] + shift;
      const std::ptrdiff_t e = constant_column * n + i;
      fit.b_original[e] = (fit.y_mean + fit.y_sd * b[e]) - shift;
    }
  }

  // Set before the early return below, so a fit without inference still has arrays of full size.
  fit.se.assign(n * m, kNaN);
  fit.t.assign(n * m, kNaN);
  fit.se_original.assign(n * m, kNaN);
  fit.enp.assign(m, kNaN);
  fit.alpha_adjusted.assign(m, kNaN);
  fit.critical_t.assign(m, kNaN);
  fit.tr_s = kNaN;
  fit.sigma = kNaN;
  fit.aicc = fit.aic = fit.bic = fit.adj_r2 = kNaN;
  if (!fit.inference) return fit;

  // The trace of R_k is the effective number of parameters of column k; these add up to the trace
  // of S.
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    double tr = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) tr = h.r[k][i * n + i] + tr;
    fit.enp[k] = tr;
  }
  fit.tr_s = sum(fit.enp);
  // sigma on the scale of the fit; the criteria on the original scale.
  double rss_fit = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double yh = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) yh = f[k * n + i] + yh;
    const double e = data.y[i] - yh;
    rss_fit = e * e + rss_fit;
  }
  // Two variances are needed: sigma2 goes with b, which is on the scale of the fit, while
  // fit.sigma describes residuals in the input's units. Without standardising they agree apart
  // from rounding.
  const double sigma2 = rss_fit / (nn - fit.tr_s);
  fit.sigma = std::sqrt(fit.rss / (nn - fit.tr_s));
  // Minus twice the Gaussian log-likelihood at the variance rss / n.
  const double neg2ll = nn * std::log(fit.rss / nn) + nn * std::log(kTwoPi) + nn;
  // The added 1 counts the error variance as a parameter.
  fit.aic = neg2ll + 2.0 * (fit.tr_s + 1.0);
  fit.aicc = aicc(n, fit.rss, fit.tr_s);
  fit.bic = neg2ll + std::log(nn) * (fit.tr_s + 1.0);
  fit.adj_r2 = 1.0 - (1.0 - fit.r2) * (nn - 1.0) / (nn - fit.tr_s - 1.0);

  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // The level is shared out over the column's effective parameters: alpha = 0.05 with an enp of
    // 5 tests at 0.01. A more local column thus has a higher critical value.
    fit.alpha_adjusted[k] = o.alpha / fit.enp[k];
    fit.critical_t[k] = critical_t(fit.alpha_adjusted[k], nn - 1.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const double xik = data.x[k * n + i];
      const double *row = &h.r[k][i * n];
      double q = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        const double c = row[j] / xik;
        q = c * c + q;
      }
      const std::ptrdiff_t e = k * n + i;
      fit.se[e] = std::sqrt(sigma2 * q);
      fit.t[e] = b[e] / fit.se[e];
      // Final only without standardising; otherwise the block below replaces it.
      fit.se_original[e] = fit.se[e];
    }
  }
  if (o.standardise) {
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      if (k == constant_column) continue;
      for (std::ptrdiff_t i = 0; i < n; ++i)
        fit.se_original[k * n + i] = fit.y_sd * fit.se[k * n + i] / fit.sd[k];
    }
    // The intercept on the original scale is s_y (beta*_0 - sum_k
    // (xbar_k / s_k) beta*_k) plus a constant: its coefficient row in y*
    // is s_y (R_0[i] - sum_k (xbar_k / s_k) R_k[i] / x*_ik).
    const std::ptrdiff_t c0 = constant_column;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      // The rows are combined before squaring because the intercept and the slopes depend on the
      // same response. Adding up their separate variances would lose the covariances.
      double q = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        double g = h.r[c0][i * n + j];
        for (std::ptrdiff_t k = 0; k < m; ++k) {
          if (k == c0) continue;
          g = g - (fit.mean[k] / fit.sd[k]) *
                      (h.r[k][i * n + j] / data.x[k * n + i]);
        }
        const double gs = fit.y_sd * g;
        q = gs * gs + q;
      }
      // Adding y_mean shifts the intercept without entering this sum, as the mean is treated as a
      // constant.
      fit.se_original[c0 * n + i] = std::sqrt(sigma2 * q);
    }
  }
  return fit;
}

}  // namespace zelvan::gwr
