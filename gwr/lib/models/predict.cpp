// Local models at points other than the observations: the coefficients,
// the predicted value and its standard error.
//
// Each point gets one gwregse_ call of its own, as the calibration gives each
// observation, so at an observation's own location the coefficients and
// their standard errors are those of the calibration to the bit.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "fit/kernel.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

using detail::count32;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

std::vector<double> bandwidths_at(const Data &data, const Bandwidth &bw,
                                  const Points &at,
                                  const Settings &settings) {
  const std::ptrdiff_t n = data.n, np = at.n;
  const double q = detail::adapt_fraction(n, bw);
  if (bw.kind == Kind::fixed) return std::vector<double>(np, bw.distance);
  const int n1 = count32(n);
  count32(np);
  std::vector<double> out(np);
  if (np == 0) return out;
  const int count = thread_count(settings, np);
  std::vector<std::vector<double>> d(count, std::vector<double>(n));
  run_blocks(np, count, settings,
             [&](int t, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               const int n2 = static_cast<int>(end - begin);
               adapt_(data.u.data(), data.v.data(), at.u.data() + begin,
                      at.v.data() + begin, out.data() + begin, d[t].data(),
                      &q, &n1, &n2);
               done += end - begin;
             });
  return out;
}

Prediction predict(const Data &data, const Local &local, const Points &at,
                   const Settings &settings) {
  validate(data);
  const std::ptrdiff_t n = data.n, m = data.m, np = at.n;
  const auto unp = static_cast<std::size_t>(np);
  if (np < 0 || at.u.size() != unp || at.v.size() != unp ||
      at.x.size() != unp * static_cast<std::size_t>(m))
    throw Error(
        "the arrays of the prediction points do not match their "
        "count and the model's " +
        std::to_string(m) + " columns");
  for (std::ptrdiff_t p = 0; p < np; ++p) {
    if (!std::isfinite(at.u[p]) || !std::isfinite(at.v[p]))
      throw Error("prediction point " + std::to_string(p + 1) +
                  " has a non-finite coordinate");
    for (std::ptrdiff_t k = 0; k < m; ++k)
      if (!std::isfinite(at.x[k * np + p]))
        throw Error("prediction point " + std::to_string(p + 1) +
                    " has a non-finite value of " + data.names[k]);
  }
  if (!(local.df > 0))
    throw Error(
        "the calibration has no residual degrees of freedom, so "
        "the prediction has no standard error");

  Prediction r;
  r.bw = bandwidths_at(data, local.bandwidth, at, settings);
  r.b.assign(np * m, 0);
  r.se.assign(np * m, 0);
  r.yhat.assign(np, 0);
  r.se_mean.assign(np, 0);
  r.se_prediction.assign(np, 0);
  if (np == 0) return r;
  // sigma^2 as the calibration forms it, so the standard errors match it.
  const double sigma2 = local.rss / local.df;

  const int n1 = count32(n), m32 = count32(m), one = 1;
  const int count = thread_count(settings, np);
  std::vector<Workspace> ws(count, Workspace(n, m));
  std::atomic<std::ptrdiff_t> failed{np};
  run_blocks(
      np, count, settings,
      [&](int t, std::ptrdiff_t begin, std::ptrdiff_t end,
          std::atomic<std::ptrdiff_t> &done) {
        Workspace &w = ws[t];
        std::vector<double> x0(m);
        for (std::ptrdiff_t p = begin; p < end; ++p, ++done) {
          if (p > failed.load(std::memory_order_relaxed)) return;
          gwregse_(data.x.data(), data.y.data(), data.u.data(), data.v.data(),
                   &at.u[p], &at.v[p], &r.bw[p], w.wt.data(), data.wt2.data(),
                   w.xtx.data(), w.xty.data(), w.rx.data(), w.xtxinv.data(),
                   w.xtxinvx.data(), w.b.data(), w.seb.data(), w.btmp.data(),
                   w.sebtmp.data(), &n1, &one, &m32, w.lw.data(), w.mw.data(),
                   &w.ok);
          if (!(r.bw[p] > 0) || !detail::fit_holds(w.ok, w, data.n, m)) {
            detail::first_failure(failed, p);
            return;
          }
          for (std::ptrdiff_t k = 0; k < m; ++k) x0[k] = at.x[k * np + p];
          // s0 = x0 C X'W0, one element per observation; s0 s0' in their
          // order.
          double ss = 0;
          for (std::ptrdiff_t j = 0; j < n; ++j) {
            const double *col = &w.xtxinvx[j * m];
            double s = 0;
            for (std::ptrdiff_t k = 0; k < m; ++k) s = x0[k] * col[k] + s;
            ss = s * s + ss;
          }
          double f = 0;
          for (std::ptrdiff_t k = 0; k < m; ++k) {
            r.b[k * np + p] = w.b[k];
            r.se[k * np + p] = std::sqrt(sigma2 * w.seb[k]);
            f = x0[k] * w.b[k] + f;
          }
          r.yhat[p] = f;
          r.se_mean[p] = std::sqrt(sigma2 * ss);
          r.se_prediction[p] = std::sqrt(sigma2 * (1.0 + ss));
        }
      });
  if (failed < np)
    throw Error("the local fit at prediction point " +
                std::to_string(failed + 1) + " is singular with " +
                describe(local.bandwidth) +
                ": too few observations lie within its bandwidth");
  return r;
}

}  // namespace zelvan::gwr
