// The global fit, the pass over the observations that gives the rows of the
// hat matrix, and the diagnostics formed from it.
//
// Row i of S is x_i times the response-to-coefficient matrix that gwregse_
// leaves in xtxinvx after the fit at observation i, so S is never stored:
// each thread keeps one m by n matrix and reduces its rows as it goes to
// y-hat_i, S_ii and the row's sum of squares. Everything summed over the
// observations is summed afterwards, here, in increasing order.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "workspace.h"
#include "zelvan.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"

namespace zelvan::gwr {

using detail::count32;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

namespace {

// Fits one regression over all the observations and one at each observation, and turns the fits
// into errors, t values and information criteria. fit_global stands alone. score and calibrate
// share a path: validate, bandwidths for every observation, then run_pass, whose threads fill a
// Pass that is reduced to sums once they have finished. They differ on a singular local fit: score
// returns infinity, a value that can still be compared, while calibrate throws and names the
// observation.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Pass {
  std::vector<double> yhat, sii, sts;
  std::vector<double> b, seb, local_r2;  // only for a full pass
  std::ptrdiff_t failed = -1;            // first singular observation
};

// The weighted R^2 of the local model at one observation, over its own
// kernel weights.
double local_r2(const Data &data, const double *wt, const double *b) {
  // The weighted mean needs a loop of its own, because tss in the second loop is taken about it.
  const std::ptrdiff_t n = data.n, m = data.m;
  double sw = 0, swy = 0;
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    sw = wt[j] + sw;
    swy = wt[j] * data.y[j] + swy;
  }
  const double ybar = swy / sw;
  double tss = 0, rss = 0;
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double f = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) f = data.at(j, k) * b[k] + f;
    const double dy = data.y[j] - ybar;
    const double e = data.y[j] - f;
    tss = wt[j] * (dy * dy) + tss;
    rss = wt[j] * (e * e) + rss;
  }
  return 1.0 - rss / tss;
}

Pass run_pass(const Data &data, const std::vector<double> &bw, bool full,
              const Settings &settings) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int n1 = count32(n), m32 = count32(m), one = 1;
  Pass p;
  p.yhat.assign(n, 0);
  p.sii.assign(n, 0);
  p.sts.assign(n, 0);
  if (full) {
    p.b.assign(n * m, 0);
    p.seb.assign(n * m, 0);
    p.local_r2.assign(n, 0);
  }
  const int count = thread_count(settings, n);
  // One workspace per thread, picked by t below: gwregse_ writes its results there, so sharing one
  // would mix the fits of different observations.
  std::vector<Workspace> ws(count, Workspace(n, m));
  // Starts at n, one past the last observation, which stands for no failure.
  std::atomic<std::ptrdiff_t> failed{n};

  run_blocks(n, count, settings, [&](int t, std::ptrdiff_t begin,
                                     std::ptrdiff_t end,
                                     std::atomic<std::ptrdiff_t> &done) {
    Workspace &w = ws[t];
    std::vector<double> xi(m);
    // Only the first singular observation matters, and a block runs in
    // increasing order: past a known failure nothing more is needed.
    auto fail = [&failed](std::ptrdiff_t i) {
      // An atomic minimum: a failed exchange reloads f, and the loop ends once the stored index is
      // no larger than i. Failures at 40 and 12 leave 12, whichever comes first.
      std::ptrdiff_t f = failed.load();
      while (i < f && !failed.compare_exchange_weak(f, i)) {}
    };
    for (std::ptrdiff_t i = begin; i < end; ++i, ++done) {
      // Lower observations still run after a failure elsewhere, so the index reported does not
      // depend on how the threads were timed. A stale relaxed read only costs some extra fits.
      if (i > failed.load(std::memory_order_relaxed)) return;
      // Written as a negation so that a NaN bandwidth fails here along with zero and negative
      // ones.
      if (!(bw[i] > 0)) {
        fail(i);
        return;
      }
      gwregse_(data.x.data(), data.y.data(), data.u.data(), data.v.data(),
               &data.u[i], &data.v[i], &bw[i], w.wt.data(), data.wt2.data(),
               w.xtx.data(), w.xty.data(), w.rx.data(), w.xtxinv.data(),
               w.xtxinvx.data(), w.b.data(), w.seb.data(), w.btmp.data(),
               w.sebtmp.data(), &n1, &one, &m32, w.lw.data(), w.mw.data(),
               &w.ok);
      // Either test makes the fit count as singular. The observation's results stay zero, so
      // callers must look at Pass::failed before using any of them.
      if (!w.ok || !detail::enough_weights(w.wt, m)) {
        fail(i);
        return;
      }
      for (std::ptrdiff_t k = 0; k < m; ++k) xi[k] = data.at(i, k);
      double fit = 0, sq = 0, diag = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        // Column j of the m by n matrix tells how each coefficient at i responds to y_j, so its
        // product with x_i is S_ij.
        const double *col = &w.xtxinvx[j * m];
        double s = 0;
        for (std::ptrdiff_t k = 0; k < m; ++k) s = xi[k] * col[k] + s;
        fit = s * data.y[j] + fit;
        sq = s * s + sq;
        if (j == i) diag = s;
      }
      // Each thread writes only the elements of its own observations, so these stores need no
      // lock.
      p.yhat[i] = fit;
      p.sii[i] = diag;
      p.sts[i] = sq;
      if (full) {
        for (std::ptrdiff_t k = 0; k < m; ++k) {
          // Coefficients are stored column by column: with n = 100, coefficient k = 2 of
          // observation i = 4 is element 204.
          p.b[k * n + i] = w.b[k];
          p.seb[k * n + i] = w.seb[k];
        }
        p.local_r2[i] = local_r2(data, w.wt.data(), w.b.data());
      }
    }
  });
  // Translates the internal mark n into the -1 that callers test for.
  if (failed < n) p.failed = failed;
  return p;
}

// The residuals enter unweighted; the prior weights act only through the fits.
double sum_sq_resid(const Data &data, const std::vector<double> &yhat) {
  double rss = 0;
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const double e = data.y[i] - yhat[i];
    rss = e * e + rss;
  }
  return rss;
}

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

// Dividing a residual by 1 - S_ii gives the error of predicting y_i with observation i left out,
// without a refit. A residual of 2 with S_ii = 0.5 becomes 4 and adds 16 to the sum.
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

// The last term grows without bound as tr_s nears n - 2, so from there on the result is infinite.
// For n = 10, tr_s = 3 gives a denominator of 5 and a last term of 10 * 13 / 5 = 26, while tr_s =
// 8 gives infinity. The negated test catches a NaN trace too.
double aicc(std::ptrdiff_t n, double rss, double tr_s) {
  const double nn = static_cast<double>(n);
  const double denom = nn - 2.0 - tr_s;
  if (!(denom > 0)) return kInf;
  return nn * std::log(rss / nn) + nn * std::log(kTwoPi) +
         nn * (nn + tr_s) / denom;
}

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
  if (ifail)
    throw Error("the global fit is singular: the columns are collinear or "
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
    // seb holds the variance factor of a coefficient, not its standard error: it still has to be
    // scaled by sigma2 and rooted.
    g.se.push_back(std::sqrt(sigma2 * w.seb[k]));
    g.t.push_back(g.b[k] / g.se[k]);
  }
  g.r2 = 1.0 - g.rss / total_sum_sq(data);
  g.adj_r2 = 1.0 - (1.0 - g.r2) * (nn - 1.0) / (nn - mm);
  // The trace of the hat matrix of a global least squares fit is its number of columns, so mm
  // stands where the local model has tr_s.
  g.aicc = aicc(n, g.rss, mm);
  for (std::ptrdiff_t k = 0; k < m; ++k) g.p.push_back(t_p_value(g.t[k], nn - mm));
  g.neg2_loglik = nn * std::log(g.rss / nn) + nn * std::log(kTwoPi) + nn;
  // The parameters counted are the m coefficients and the error variance, hence mm + 1.
  g.aic = g.neg2_loglik + 2.0 * (mm + 1.0);
  g.bic = g.neg2_loglik + std::log(nn) * (mm + 1.0);
  return g;
}

double score(const Data &data, const Bandwidth &bandwidth,
             Criterion criterion, const Settings &settings) {
  validate(data);
  const std::vector<double> bw = bandwidths(data, bandwidth, settings);
  // Without the full flag the pass skips the coefficients and local R^2, which no criterion uses.
  const Pass p = run_pass(data, bw, false, settings);
  if (p.failed >= 0) return kInf;
  double s;
  if (criterion == Criterion::aicc) {
    s = aicc(data.n, sum_sq_resid(data, p.yhat), sum(p.sii));
  } else if (criterion == Criterion::cv) {
    s = cross_validation(data, p.yhat, p.sii);
  } else {
    // The operations of calibrate(), so the score is the reported figure.
    const double nn = static_cast<double>(data.n);
    const double rss = sum_sq_resid(data, p.yhat), tr_s = sum(p.sii);
    const double neg2_loglik =
        nn * std::log(rss / nn) + nn * std::log(kTwoPi) + nn;
    s = criterion == Criterion::aic
            ? neg2_loglik + 2.0 * (tr_s + 1.0)
            : neg2_loglik + std::log(nn) * (tr_s + 1.0);
  }
  // NaN compares false with everything and would upset a search for the smallest score; infinity
  // simply loses.
  return std::isnan(s) ? kInf : s;
}

Local calibrate(const Data &data, const Bandwidth &bandwidth,
                const Settings &settings) {
  validate(data);
  Local r;
  r.bandwidth = bandwidth;
  r.bw = bandwidths(data, bandwidth, settings);
  Pass p = run_pass(data, r.bw, true, settings);
  // Tested before anything is taken from the pass. Observations are numbered from 1 in the
  // message.
  if (p.failed >= 0)
    throw Error("the local fit at observation " +
                std::to_string(p.failed + 1) + " is singular with " +
                describe(bandwidth) + "; a larger bandwidth is needed");

  const std::ptrdiff_t n = data.n, m = data.m;
  const double nn = static_cast<double>(n);
  // The vectors are moved out of p, so from here on they are read through r; only sts stays behind
  // for tr_sts.
  r.yhat = std::move(p.yhat);
  r.influence = std::move(p.sii);
  r.b = std::move(p.b);
  r.seb = std::move(p.seb);
  r.local_r2 = std::move(p.local_r2);

  r.residual.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) r.residual[i] = data.y[i] - r.yhat[i];
  r.rss = sum_sq_resid(data, r.yhat);
  r.tr_s = sum(r.influence);
  r.tr_sts = sum(p.sts);
  // Residual degrees of freedom n - 2 tr(S) + tr(S'S): n = 100, tr_s = 12 and tr_sts = 9 give 85.
  r.df = (nn - 2.0 * r.tr_s) + r.tr_sts;
  const double sigma2 = r.rss / r.df;
  r.sigma = std::sqrt(sigma2);

  r.se.resize(n * m);
  r.t.resize(n * m);
  // se and t share the column by column layout of b and seb, so one flat index serves all four.
  for (std::ptrdiff_t e = 0; e < n * m; ++e) {
    r.se[e] = std::sqrt(sigma2 * r.seb[e]);
    r.t[e] = r.b[e] / r.se[e];
  }
  r.std_residual.resize(n);
  r.cooks.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double h = r.influence[i];
    // The variance of a residual shrinks with its leverage h, so each is scaled by its own sqrt(1
    // - h).
    const double z = r.residual[i] / (r.sigma * std::sqrt(1.0 - h));
    r.std_residual[i] = z;
    // Cook's distance with tr_s as the number of parameters: z = 2, h = 0.2 and tr_s = 5 give 4 *
    // 0.2 / (5 * 0.8) = 0.2.
    r.cooks[i] = (z * z) * h / (r.tr_s * (1.0 - h));
  }

  r.neg2_loglik = nn * std::log(r.rss / nn) + nn * std::log(kTwoPi) + nn;
  r.aic = r.neg2_loglik + 2.0 * (r.tr_s + 1.0);
  r.aicc = aicc(n, r.rss, r.tr_s);
  r.bic = r.neg2_loglik + std::log(nn) * (r.tr_s + 1.0);
  r.r2 = 1.0 - r.rss / total_sum_sq(data);
  r.adj_r2 = 1.0 - (1.0 - r.r2) * (nn - 1.0) / r.df;
  r.cv = cross_validation(data, r.yhat, r.influence);
  return r;
}

}  // namespace zelvan::gwr
