// Local models at points other than the observations: the coefficients,
// the predicted value and its standard error.
//
// Each point gets one gwreg_ call of its own and its variance factors from
// that fit's inverse (fit/hat.h), as the calibration gives each
// observation, so at an observation's own location the coefficients and
// their standard errors are those of the calibration to the bit. Where the
// index allows it the call sees only the observations inside the point's
// bandwidth, gathered in increasing order, and an adaptive bandwidth is the
// index's ranked distance: every observation left out has weight exactly 0
// and adds exact zeros to every sum, so the bits are those of the call over
// all n.
//
// A point need not lie among the observations. The grid clamps a
// coordinate outside its box into the border cells, and col() and row()
// stay monotone, so the cells of any interval of coordinates still lie
// between those of its ends: the range query and the ranked query's check
// hold for any point, at the price of scanning the cells that a far
// point's disc spans.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "fit/gather.h"
#include "fit/hat.h"
#include "fit/index.h"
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
using detail::Gather;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

namespace {

// The order in which to visit the points: cell by cell where the fits
// gather, so neighbouring points find their observations in cache, else
// as given. The results do not depend on it.
std::vector<std::ptrdiff_t> visit_order(const Index::Impl *g,
                                        const Points &at) {
  std::vector<std::ptrdiff_t> order(at.n);
  if (!g) {
    for (std::ptrdiff_t p = 0; p < at.n; ++p) order[p] = p;
    return order;
  }
  return g->visit_order(at.n, [&](std::ptrdiff_t p) {
    return std::pair{at.u[p], at.v[p]};
  });
}

// Runs work(t, p) for every point p, split over threads in the visiting
// order; work returns false to stop the piece of the block it is in.
template <class W>
void over_points(const Index::Impl *g, const Points &at, int count,
                 const Settings &settings, const W &work) {
  const std::vector<std::ptrdiff_t> order = visit_order(g, at);
  run_blocks(at.n, count, settings,
             [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                 std::atomic<std::ptrdiff_t> &done) {
               detail::Tally tally(done);
               for (std::ptrdiff_t q = b; q < e; ++q, ++tally)
                 if (!work(t, order[q])) return;
             });
}

// Whether (u, v) lies inside the grid's box. A point outside gathers
// straight from the cells: the cache that neighbouring fits share would
// span the cells of its disc, most of the grid for a far point, and be
// rebuilt for the next point inside.
bool inside(const CellGrid &g, double u, double v) {
  return u >= g.u0 && v >= g.v0 &&
         u <= g.u0 + g.h * static_cast<double>(g.nx) &&
         v <= g.v0 + g.h * static_cast<double>(g.ny);
}

std::vector<double> bandwidths_over(const Data &data, const Index &index,
                                    const Bandwidth &bw, const Points &at,
                                    const Settings &settings) {
  const std::ptrdiff_t n = data.n, np = at.n;
  const double q = detail::adapt_fraction(n, bw);
  if (bw.kind == Kind::fixed) return std::vector<double>(np, bw.distance);
  const int n1 = count32(n);
  count32(np);
  std::vector<double> out(np);
  if (np == 0) return out;
  const int count = thread_count(settings, np);
  if (gathering(index, settings)) {
    const Index::Impl &g = impl_of(index);
    const std::ptrdiff_t rank = detail::adapt_rank(n, q);
    std::vector<std::vector<double>> d(count);
    over_points(&g, at, count, settings, [&](int t, std::ptrdiff_t p) {
      out[p] = std::sqrt(g.ranked(at.u[p], at.v[p], rank, d[t]));
      return true;
    });
    return out;
  }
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

// Each thread's observations for the fit at a point: gathered around it, or
// all n with a workspace of their size.
class PointFits {
 public:
  PointFits(const Data &data, const Index &index, const Settings &settings,
            int count)
      : buffers_(data, index, settings, count), data_(data) {}
  const Index::Impl *grid() const { return buffers_.grid(); }

  // Fits the point (u, v) with bandwidth bw on thread t, x0 its row of the
  // design: false when the fit is singular or sees no observation. The fit
  // is then in workspace(t), its variance factors in its seb, and ss is s0
  // s0' for s0 = x0 C X'W0 (one element per observation, summed in their
  // order).
  bool fit(int t, double u, double v, double bw, const double *x0,
           double &ss) {
    const Index::Impl *g = buffers_.grid();
    const auto [d, w] =
        buffers_.at(t, u, v, bw, g == nullptr || inside(*g, u, v));
    const std::ptrdiff_t c = d->n, m = data_.m;
    if (c == 0) return false;
    const int n1 = count32(c), m32 = count32(m), one = 1;
    gwreg_(d->x.data(), d->y.data(), d->u.data(), d->v.data(), &u, &v, &bw,
           w->wt.data(), d->wt2.data(), w->xtx.data(), w->xty.data(),
           w->rx.data(), w->xtxinv.data(), w->b.data(), w->btmp.data(), &n1,
           &one, &m32, w->lw.data(), w->mw.data(), &w->ok);
    if (!detail::fit_holds(w->ok, *w, c, m)) return false;
    ss = detail::hat_row(x0, w->xtxinv.data(), d->x.data(), w->wt.data(),
                         d->y.data(), c, m, -1, w->seb.data())
             .sq;
    return true;
  }
  const Workspace &workspace(int t) const { return buffers_.workspace(t); }

 private:
  detail::PassBuffers buffers_;
  const Data &data_;
};

// The figures of point p from its fit in w, ss as PointFits::fit gives it.
void record(const Workspace &w, double ss, const Points &at, std::ptrdiff_t p,
            std::ptrdiff_t m, double sigma2, Prediction &r) {
  const std::ptrdiff_t np = at.n;
  double f = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    r.b[k * np + p] = w.b[k];
    r.se[k * np + p] = std::sqrt(sigma2 * w.seb[k]);
    f = at.x[k * np + p] * w.b[k] + f;
  }
  r.yhat[p] = f;
  r.se_mean[p] = std::sqrt(sigma2 * ss);
  r.se_prediction[p] = std::sqrt(sigma2 * (1.0 + ss));
}

}  // namespace

std::vector<double> bandwidths_at(const Data &data, const Bandwidth &bw,
                                  const Points &at,
                                  const Settings &settings) {
  return bandwidths_over(data, Index(data), bw, at, settings);
}

Prediction predict(const Data &data, const Local &local, const Points &at,
                   const Settings &settings) {
  validate(data);
  const std::ptrdiff_t m = data.m, np = at.n;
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

  const Index index(data);
  Prediction r;
  r.bw = bandwidths_over(data, index, local.bandwidth, at, settings);
  r.b.assign(np * m, 0);
  r.se.assign(np * m, 0);
  r.yhat.assign(np, 0);
  r.se_mean.assign(np, 0);
  r.se_prediction.assign(np, 0);
  if (np == 0) return r;
  // sigma^2 as the calibration forms it, so the standard errors match it.
  const double sigma2 = local.rss / local.df;

  const int count = thread_count(settings, np);
  PointFits fits(data, index, settings, count);
  std::vector<std::vector<double>> x0s(count, std::vector<double>(m));
  std::atomic<std::ptrdiff_t> failed{np};
  over_points(fits.grid(), at, count, settings, [&](int t, std::ptrdiff_t p) {
    // Only the first singular point matters: past a known failure nothing
    // more is needed.
    if (p > failed.load(std::memory_order_relaxed)) return true;
    double *x0 = x0s[t].data(), ss = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) x0[k] = at.x[k * np + p];
    if (!(r.bw[p] > 0) || !fits.fit(t, at.u[p], at.v[p], r.bw[p], x0, ss)) {
      detail::first_failure(failed, p);
      return true;
    }
    record(fits.workspace(t), ss, at, p, m, sigma2, r);
    return true;
  });
  if (failed < np)
    throw Error("the local fit at prediction point " +
                std::to_string(failed + 1) + " is singular with " +
                describe(local.bandwidth) +
                ": too few observations lie within its bandwidth");
  return r;
}

}  // namespace zelvan::gwr
