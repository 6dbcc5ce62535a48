// The global fit, and the diagnostics formed from the per-observation terms
// of the local fits (blocks.cpp).
//
// Row i of S is x_i times the response-to-coefficient matrix of the fit at
// observation i (fit/hat.h), so S is never stored: each fit reduces its row
// at once to y-hat_i, S_ii and the row's sum of squares. Everything summed
// over the observations is summed afterwards, here, in increasing order.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "fit/likelihood.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

using detail::count32;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

namespace {

// Stands for a bandwidth or model that has no usable score; it compares above every finite value,
// so the smallest score is never one of these unless all are.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Added in increasing i on the calling thread, so score_of() and assemble() get the same bits from
// the same fitted values.
double sum_sq_resid(const Data &data, const std::vector<double> &yhat) {
  double rss = 0;
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const double e = data.y[i] - yhat[i];
    rss = e * e + rss;
  }
  return rss;
}

// Taken about the plain mean of y: the prior weights do not enter, and the global and local R^2
// share this denominator.
double total_sum_sq(const Data &data) {
  double sy = 0;
  for (std::ptrdiff_t i = 0; i < data.n; ++i) sy = data.y[i] + sy;
  const double ybar = sy / static_cast<double>(data.n);
  double tss = 0;
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const double d = data.y[i] - ybar;
    tss = d * d + tss;
  }
  return tss;
}

double sum(const std::vector<double> &a) {
  double s = 0;
  for (double e : a) s = e + s;
  return s;
}

// Dividing a residual by 1 - S_ii gives the residual observation i would have if left out of its
// own fit, so no refit is needed. A residual of 0.6 with S_ii = 0.25 becomes 0.8 and adds 0.64 to
// the sum, whose mean is returned.
double cross_validation(const Data &data, const std::vector<double> &yhat,
                        const std::vector<double> &sii) {
  double s = 0;
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const double r = (data.y[i] - yhat[i]) / (1.0 - sii[i]);
    s = r * r + s;
  }
  return s / static_cast<double>(data.n);
}

}  // namespace

// The trace of S plays the part of the number of coefficients. With n = 100 and a trace of 8,
// denom is 90 and the penalty 100 * 108 / 90 = 120.
double aicc(std::ptrdiff_t n, double rss, double tr_s) {
  const double nn = static_cast<double>(n);
  const double denom = nn - 2.0 - tr_s;
  // A trace near n would divide by zero or turn the penalty negative, which would make an
  // overfitted model look best. Written as a negation so that a NaN trace ends here too.
  if (!(denom > 0)) return kInf;
  return detail::log_rss_terms(nn, rss) + nn * (nn + tr_s) / denom;
}

// One fit over all observations. The module supplies the coefficients and unscaled variance
// factors; the rest is formed here, with m where assemble() has the trace of S.
Global fit_global(const Data &data) {
  validate(data);
  const std::ptrdiff_t n = data.n, m = data.m;
  const int n1 = count32(n), m32 = count32(m);
  Workspace w(n, m);
  int ifail = 0;
  fitse_(data.x.data(), data.y.data(), data.wt2.data(), w.xtx.data(),
         w.xty.data(), w.rx.data(), w.xtxinv.data(), w.xtxinvx.data(),
         w.b.data(), w.seb.data(), &n1, &m32, w.lw.data(), w.mw.data(),
         &ifail);
  // Both tests come before anything in w is used: the module's own flag, then a check of the
  // inverse against the matrix it came from.
  if (ifail || !detail::design_holds(w.xtx.data(), w.xtxinv.data(),
                                     data.wt2.data(), n, m))
    throw Error(
        "the global fit is singular: the columns are collinear or "
        "the prior weights leave too few observations");
  Global g;
  g.b = w.b;
  std::vector<double> yhat(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double f = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) f = data.at(i, k) * g.b[k] + f;
    yhat[i] = f;
  }
  const double nn = static_cast<double>(n), mm = static_cast<double>(m);
  g.rss = sum_sq_resid(data, yhat);
  const double sigma2 = g.rss / (nn - mm);
  g.sigma = std::sqrt(sigma2);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // seb holds variance factors, so sigma2 multiplies them under the root. The t value reads the
    // se just pushed, so the two pushes keep this order.
    g.se.push_back(std::sqrt(sigma2 * w.seb[k]));
    g.t.push_back(g.b[k] / g.se[k]);
  }
  g.r2 = 1.0 - g.rss / total_sum_sq(data);
  g.adj_r2 = detail::adjusted_r2(g.r2, nn, nn - mm);
  g.aicc = aicc(n, g.rss, mm);
  for (std::ptrdiff_t k = 0; k < m; ++k)
    g.p.push_back(t_p_value(g.t[k], nn - mm));
  g.neg2_loglik = detail::neg2_log_likelihood(nn, g.rss);
  // The added 1 counts the error variance as an estimated parameter: m = 4 gives a penalty of 10.
  g.aic = g.neg2_loglik + 2.0 * (mm + 1.0);
  g.bic = g.neg2_loglik + std::log(nn) * (mm + 1.0);
  return g;
}

double score_of(const Data &data, Criterion criterion, const Terms &all) {
  if (all.begin != 0 || all.end != data.n)
    throw Error("the criterion needs the terms of every observation");
  // failed is the zero-based index of an observation whose fit was singular, negative if there is
  // none. One such fit rules out the whole bandwidth here, where assemble() throws.
  if (all.failed >= 0) return kInf;
  double s;
  if (criterion == Criterion::aicc) {
    s = aicc(data.n, sum_sq_resid(data, all.yhat), sum(all.sii));
  } else if (criterion == Criterion::cv) {
    s = cross_validation(data, all.yhat, all.sii);
  } else {
    // The operations of calibrate(), so the score is the reported figure.
    const double nn = static_cast<double>(data.n);
    const double rss = sum_sq_resid(data, all.yhat), tr_s = sum(all.sii);
    const double neg2_loglik = detail::neg2_log_likelihood(nn, rss);
    s = criterion == Criterion::aic
            ? neg2_loglik + 2.0 * (tr_s + 1.0)
            : neg2_loglik + std::log(nn) * (tr_s + 1.0);
  }
  // NaN compares false with everything and would upset a search for the smallest score.
  return std::isnan(s) ? kInf : s;
}

double score(const Data &data, const Bandwidth &bandwidth,
             Criterion criterion, const Settings &settings) {
  validate(data);
  const Index index(data, settings);
  const std::vector<double> bw =
      block_bandwidths(data, index, bandwidth, 0, data.n, settings);
  return score_of(data, criterion,
                  fit_block(data, index, bw, 0, data.n, false, settings));
}

Local assemble(const Data &data, const Bandwidth &bandwidth, Terms p,
               std::vector<double> local_r2) {
  Settings one;
  one.threads = 1;
  return assemble(data, bandwidth, std::move(p), std::move(local_r2), one);
}

// Takes p and local_r2 by value and moves their arrays into the result, so a caller that moves
// them in pays for no copy.
Local assemble(const Data &data, const Bandwidth &bandwidth, Terms p,
               std::vector<double> local_r2, const Settings &settings) {
  const std::ptrdiff_t n = data.n, m = data.m;
  // Must precede the size checks: calibrate() passes an empty local_r2 after a failed fit and
  // relies on this message. Observations are numbered from 1 in it.
  if (p.failed >= 0)
    throw Error("the local fit at observation " +
                std::to_string(p.failed + 1) + " is singular with " +
                describe(bandwidth) + "; a larger bandwidth is needed");
  if (p.begin != 0 || p.end != n ||
      p.b.size() != static_cast<std::size_t>(n * m) ||
      static_cast<std::ptrdiff_t>(local_r2.size()) != n)
    throw Error(
        "the figures need the terms and coefficients of every "
        "observation and every local R^2");
  // The element-wise figures on the threads, the sums in order here.
  const int count = detail::element_threads(settings, n);
  Local r;
  r.bandwidth = bandwidth;
  const double nn = static_cast<double>(n);
  // From here the moved arrays are read through r; only p.sts is still read from p.
  r.bw = std::move(p.bw);
  r.yhat = std::move(p.yhat);
  r.influence = std::move(p.sii);
  r.b = std::move(p.b);
  r.seb = std::move(p.seb);
  r.local_r2 = std::move(local_r2);
  using Z = detail::Zeros<double>;
  detail::zeros(count, Z{r.residual, n}, Z{r.se, n * m}, Z{r.t, n * m},
                Z{r.std_residual, n}, Z{r.cooks, n});
  detail::in_parts(n, count, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t i = b; i < e; ++i)
      r.residual[i] = data.y[i] - r.yhat[i];
  });
  // The sums run on this thread once the parts are done, so their rounding does not depend on the
  // thread count.
  r.rss = sum_sq_resid(data, r.yhat);
  r.tr_s = sum(r.influence);
  r.tr_sts = sum(p.sts);
  r.df = detail::residual_df(nn, r.tr_s, r.tr_sts);
  const double sigma2 = r.rss / r.df;
  r.sigma = std::sqrt(sigma2);

  // Entry a depends only on entry a of the inputs, so a part may begin in the middle of an
  // observation's m values.
  detail::in_parts(n * m, count, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t a = b; a < e; ++a) {
      r.se[a] = std::sqrt(sigma2 * r.seb[a]);
      r.t[a] = r.b[a] / r.se[a];
    }
  });
  detail::in_parts(n, count, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t i = b; i < e; ++i) {
      const double h = r.influence[i];
      // With a residual of 3.6, sigma = 2 and h = 0.19, the divisor is 2 * 0.9 and z = 2.
      const double z = r.residual[i] / (r.sigma * std::sqrt(1.0 - h));
      r.std_residual[i] = z;
      // Cook's distance, with the trace of S for the number of coefficients.
      r.cooks[i] = (z * z) * h / (r.tr_s * (1.0 - h));
    }
  });

  r.neg2_loglik = detail::neg2_log_likelihood(nn, r.rss);
  r.aic = r.neg2_loglik + 2.0 * (r.tr_s + 1.0);
  r.aicc = aicc(n, r.rss, r.tr_s);
  r.bic = r.neg2_loglik + std::log(nn) * (r.tr_s + 1.0);
  r.r2 = 1.0 - r.rss / total_sum_sq(data);
  r.adj_r2 = detail::adjusted_r2(r.r2, nn, r.df);
  r.cv = cross_validation(data, r.yhat, r.influence);
  return r;
}

Local calibrate(const Data &data, const Bandwidth &bandwidth,
                const Settings &settings) {
  validate(data);
  const std::ptrdiff_t n = data.n;
  const Index index(data, settings);
  std::vector<double> bw =
      block_bandwidths(data, index, bandwidth, 0, n, settings);
  Terms p = fit_block(data, index, bw, 0, n, true, settings);
  // assemble() throws here, so the second pass never sees the terms of a failed run.
  if (p.failed >= 0)
    return assemble(data, bandwidth, std::move(p), {}, settings);
  const int count = detail::element_threads(settings, n);
  std::vector<double> residual;
  detail::zeros(residual, n, count);
  detail::in_parts(n, count, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t i = b; i < e; ++i)
      residual[i] = data.y[i] - p.yhat[i];
  });
  // This pass is handed the residuals of all n observations, so it can start only when every local
  // fit is done.
  std::vector<double> r2 =
      local_r2_block(data, index, bw, residual, 0, n, settings);
  return assemble(data, bandwidth, std::move(p), std::move(r2), settings);
}

}  // namespace zelvan::gwr
