// The passes over blocks of fit points: bandwidths, the local fits that give
// the rows of the hat matrix, the check for singular fits, and the local
// R^2 once every residual is known.
//
// A gathered fit copies the observations that the index finds inside the
// bandwidth, in increasing order, into contiguous per-thread buffers and
// hands them to the module as the whole data. With finite values every
// observation left out would have had weight exactly 0 and added exact
// zeros to every sum of the fit, so the bits are those of the full call.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "fit/gather.h"
#include "fit/hat.h"
#include "fit/index.h"
#include "fit/kernel.h"
#include "fit/passes.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"

namespace zelvan::gwr {

using detail::count32;
using detail::first_failure;
using detail::Gather;
using detail::run_blocks;
using detail::run_shared;
using detail::thread_count;
using detail::Workspace;

namespace {

void check_block(const Data &data, std::ptrdiff_t begin, std::ptrdiff_t end) {
  if (begin < 0 || end > data.n || begin > end)
    throw Error("the block " + std::to_string(begin) + " .. " +
                std::to_string(end) + " lies outside the " +
                std::to_string(data.n) + " observations");
}

// The fit points of a pass: observations begin .. begin + len - 1, or the
// list's. Results go to position r of the pass, the observation is p[r].
struct FitPoints {
  std::ptrdiff_t begin = 0, len = 0;
  const std::ptrdiff_t *list = nullptr;
  std::ptrdiff_t operator[](std::ptrdiff_t r) const {
    return list ? list[r] : begin + r;
  }
};

FitPoints run_of(const Data &data, std::ptrdiff_t begin, std::ptrdiff_t end) {
  check_block(data, begin, end);
  return {begin, end - begin, nullptr};
}

FitPoints list_of(const Data &data,
                  const std::vector<std::ptrdiff_t> &points) {
  for (std::ptrdiff_t i : points)
    if (i < 0 || i >= data.n)
      throw Error("the fit point " + std::to_string(i) +
                  " lies outside the " + std::to_string(data.n) +
                  " observations");
  return {0, static_cast<std::ptrdiff_t>(points.size()), points.data()};
}

void check_bw(const std::vector<double> &bw, const FitPoints &p) {
  if (static_cast<std::ptrdiff_t>(bw.size()) != p.len)
    throw Error("the block's bandwidths do not match its length");
}

// The observations one fit sees, in increasing observation order: the
// thread's gathered copy, or all of them; w is the module's workspace.
struct Obs {
  const double *x, *y, *u, *v, *wt2;
  std::ptrdiff_t c;
  Workspace *w;
};

// Each thread's observations of a pass, as the fits below take them.
class Threads {
 public:
  Threads(const Data &data, const Index &index, const Settings &settings,
          int count)
      : buffers_(data, index, settings, count), data_(data) {}
  const Index::Impl *grid() const { return buffers_.grid(); }

  // The observations of the fit at observation i with bandwidth bw. Its
  // location comes from the index's copy, whose slots neighbouring fits
  // share in cache.
  Obs at(int t, std::ptrdiff_t i, double bw) {
    const Index::Impl *g = buffers_.grid();
    const auto [u, v] =
        g ? g->location(i) : std::pair{data_.u[i], data_.v[i]};
    const auto [d, w] = buffers_.at(t, u, v, bw);
    return {d->x.data(),
            d->y.data(),
            d->u.data(),
            d->v.data(),
            d->wt2.data(),
            d->n,
            w};
  }
  std::ptrdiff_t self(int t, std::ptrdiff_t i) const {
    return buffers_.self(t, i);
  }

 private:
  detail::PassBuffers buffers_;
  const Data &data_;
};

// Runs work(t, r, p[r]) for every position r of the pass, split over
// threads; work returns false to stop the piece of the block it is in. With
// an index the fit points are visited cell by cell, all of them sorted once
// and the sorted order cut into the threads' blocks: neighbouring fits then
// find their observations in cache (run_blocks hands a block over in pieces
// of a few dozen, too few to sort on their own when the observations come
// in no spatial order). The results do not depend on the order.
template <class W>
void over_block(const FitPoints &p, int count, const Settings &settings,
                const Data &data, const Index::Impl *g, const W &work) {
  // The points' own order: without an index, or when they are the
  // index's visiting order itself.
  if (!g || (p.list && p.list == g->order.data() && p.len == g->n)) {
    run_shared(p.len, count, settings,
               [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                   std::atomic<std::ptrdiff_t> &done) {
                 detail::Tally tally(done);
                 for (std::ptrdiff_t r = b; r < e; ++r, ++tally)
                   if (!work(t, r, p[r])) return;
               });
    return;
  }
  const bool all = !p.list && p.begin == 0 && p.len == g->n;
  const std::vector<std::ptrdiff_t> own =
      all ? std::vector<std::ptrdiff_t>()
          : g->visit_order(p.len, [&](std::ptrdiff_t r) {
              const std::ptrdiff_t i = p[r];
              return std::pair{data.u[i], data.v[i]};
            });
  const std::vector<std::ptrdiff_t> &order = all ? g->order : own;
  run_shared(p.len, count, settings,
             [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                 std::atomic<std::ptrdiff_t> &done) {
               detail::Tally tally(done);
               for (std::ptrdiff_t q = b; q < e; ++q, ++tally)
                 if (!work(t, order[q], p[order[q]])) return;
             });
}

}  // namespace

namespace {

std::vector<double> fit_point_bandwidths(const Data &data, const Index &index,
                                         const Bandwidth &bw,
                                         const FitPoints &p,
                                         const Settings &settings) {
  const std::ptrdiff_t n = data.n, len = p.len;
  // The gathered path forms adapt_'s rank from the same q.
  const double q = detail::adapt_fraction(n, bw);
  if (bw.kind == Kind::fixed) return std::vector<double>(len, bw.distance);
  const int count = thread_count(settings, len);
  std::vector<double> out;
  detail::zeros(out, len, count);
  if (!gathering(index, settings)) {
    const int n1 = count32(n);
    // adapt_ takes the fit points' coordinates in one run.
    std::vector<double> lu, lv;
    if (p.list) {
      lu.resize(len);
      lv.resize(len);
      for (std::ptrdiff_t r = 0; r < len; ++r) {
        lu[r] = data.u[p[r]];
        lv[r] = data.v[p[r]];
      }
    }
    const double *fu = p.list ? lu.data() : data.u.data() + p.begin,
                 *fv = p.list ? lv.data() : data.v.data() + p.begin;
    std::vector<std::vector<double>> d(count, std::vector<double>(n));
    run_blocks(len, count, settings,
               [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                   std::atomic<std::ptrdiff_t> &done) {
                 const int n2 = static_cast<int>(e - b);
                 adapt_(data.u.data(), data.v.data(), fu + b, fv + b,
                        out.data() + b, d[t].data(), &q, &n1, &n2);
                 done += e - b;
               });
    return out;
  }
  const std::ptrdiff_t rank = detail::adapt_rank(n, q);
  const Index::Impl &g = impl_of(index);
  std::vector<std::vector<double>> d(count);
  over_block(p, count, settings, data, &g,
             [&](int t, std::ptrdiff_t r, std::ptrdiff_t i) {
               const auto [u, v] = g.location(i);
               out[r] = std::sqrt(g.ranked(u, v, rank, d[t]));
               return true;
             });
  return out;
}

// The terms of a pass's fit points, each 0 until its fit; the pass's count
// threads fault in their storage.
Terms empty_terms(const FitPoints &pts, std::ptrdiff_t m,
                  const std::vector<double> &bw, bool coefficients,
                  int count) {
  const std::ptrdiff_t len = pts.len;
  Terms p;
  p.begin = pts.begin;
  p.end = pts.begin + len;
  p.m = m;
  p.bw = bw;
  using Z = detail::Zeros<double>;
  const std::ptrdiff_t lm = coefficients ? len * m : 0;
  detail::zeros(count, Z{p.yhat, len}, Z{p.sii, len}, Z{p.sts, len},
                Z{p.b, lm}, Z{p.seb, lm});
  return p;
}

Terms fit_at(const Data &data, const Index &index,
             const std::vector<double> &bw, const FitPoints &pts,
             bool coefficients, const Settings &settings) {
  check_bw(bw, pts);
  const std::ptrdiff_t n = data.n, m = data.m, len = pts.len;
  const int m32 = count32(m), one = 1;
  const int count = thread_count(settings, len);
  Terms p = empty_terms(pts, m, bw, coefficients, count);
  Threads th(data, index, settings, count);
  std::atomic<std::ptrdiff_t> failed{n};

  over_block(
      pts, count, settings, data, th.grid(),
      [&](int t, std::ptrdiff_t r, std::ptrdiff_t i) {
        // Only the first singular observation matters: past a known
        // failure nothing more is needed.
        if (i > failed.load(std::memory_order_relaxed)) return true;
        const double bwi = bw[r];
        if (!(bwi > 0)) {
          first_failure(failed, i);
          return true;
        }
        const auto [x, y, u, v, wt2, c, w] = th.at(t, i, bwi);
        const std::ptrdiff_t self = th.self(t, i);
        // The fit point's own values from its copy among the observations
        // where it is one (always, with a positive bandwidth).
        const double *ui = self >= 0 ? u + self : &data.u[i],
                     *vi = self >= 0 ? v + self : &data.v[i];
        const int n1 = count32(c);
        if (c > 0)
          gwreg_(x, y, u, v, ui, vi, &bwi, w->wt.data(), wt2, w->xtx.data(),
                 w->xty.data(), w->rx.data(), w->xtxinv.data(), w->b.data(),
                 w->btmp.data(), &n1, &one, &m32, w->lw.data(), w->mw.data(),
                 &w->ok);
        if (c == 0 || !detail::fit_holds(w->ok, *w, c, m)) {
          first_failure(failed, i);
          return true;
        }
        // The fit point's row of x, in scratch gwreg_ leaves alone.
        double *xi = w->sebtmp.data();
        for (std::ptrdiff_t k = 0; k < m; ++k)
          xi[k] = self >= 0 ? x[k * c + self] : data.x[k * n + i];
        const detail::HatRow h =
            detail::hat_row(xi, w->xtxinv.data(), x, w->wt.data(), y, c, m,
                            self, coefficients ? w->seb.data() : nullptr);
        p.yhat[r] = h.fit;
        p.sii[r] = h.diag;
        p.sts[r] = h.sq;
        if (coefficients)
          for (std::ptrdiff_t k = 0; k < m; ++k) {
            p.b[k * len + r] = w->b[k];
            p.seb[k * len + r] = w->seb[k];
          }
        return true;
      });
  if (failed < n) p.failed = failed;
  return p;
}

// fit_at at every observation, the fits in the index's visiting order and
// their terms written in that order, so that each thread writes runs of
// consecutive positions (written at the observations' own positions,
// neighbouring fits write the same cache lines from different threads);
// then put in observation order by the threads, each writing its own part.
Terms fit_all(const Data &data, const Index &index,
              const std::vector<double> &bw, bool coefficients,
              const Settings &settings) {
  const Index::Impl &g = impl_of(index);
  const std::ptrdiff_t n = data.n, m = data.m;
  const int count = detail::element_threads(settings, n);
  check_bw(bw, {0, n, nullptr});
  std::vector<double> by;
  detail::zeros(by, n, count);
  detail::in_parts(n, count, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
    for (std::ptrdiff_t q = b; q < e; ++q) by[q] = bw[g.order[q]];
  });
  Terms v =
      fit_at(data, index, by, {0, n, g.order.data()}, coefficients, settings);
  Terms p;
  p.end = n;
  p.m = m;
  p.bw = bw;
  p.failed = v.failed;
  // Column by column, each freed once in place.
  const auto back = [&](std::vector<double> &from, std::vector<double> &to,
                        std::ptrdiff_t columns) {
    detail::zeros(to, n * columns, count);
    detail::in_parts(n, count, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
      for (std::ptrdiff_t k = 0; k < columns; ++k)
        for (std::ptrdiff_t i = b; i < e; ++i)
          to[k * n + i] = from[k * n + g.at[i]];
    });
    std::vector<double>().swap(from);
  };
  back(v.yhat, p.yhat, 1);
  back(v.sii, p.sii, 1);
  back(v.sts, p.sts, 1);
  if (coefficients) {
    back(v.b, p.b, m);
    back(v.seb, p.seb, m);
  }
  return p;
}

}  // namespace

std::vector<double> block_bandwidths(const Data &data, const Index &index,
                                     const Bandwidth &bw,
                                     std::ptrdiff_t begin, std::ptrdiff_t end,
                                     const Settings &settings) {
  return fit_point_bandwidths(data, index, bw, run_of(data, begin, end),
                              settings);
}

std::vector<double> block_bandwidths(
    const Data &data, const Index &index, const Bandwidth &bw,
    const std::vector<std::ptrdiff_t> &points, const Settings &settings) {
  return fit_point_bandwidths(data, index, bw, list_of(data, points),
                              settings);
}

Terms fit_block(const Data &data, const Index &index,
                const std::vector<double> &bw, std::ptrdiff_t begin,
                std::ptrdiff_t end, bool coefficients,
                const Settings &settings) {
  if (begin == 0 && end == data.n && gathering(index, settings))
    return fit_all(data, index, bw, coefficients, settings);
  return fit_at(data, index, bw, run_of(data, begin, end), coefficients,
                settings);
}

Terms fit_block(const Data &data, const Index &index,
                const std::vector<double> &bw,
                const std::vector<std::ptrdiff_t> &points, bool coefficients,
                const Settings &settings) {
  return fit_at(data, index, bw, list_of(data, points), coefficients,
                settings);
}

Terms join_terms(std::vector<Terms> blocks) {
  Terms all;
  if (blocks.empty()) return all;
  all.begin = blocks.front().begin;
  all.m = blocks.front().m;
  std::ptrdiff_t len = 0;
  bool coef = true;
  for (const Terms &t : blocks) {
    len += t.end - t.begin;
    coef = coef &&
           t.b.size() == static_cast<std::size_t>((t.end - t.begin) * t.m);
  }
  all.end = all.begin;
  const std::ptrdiff_t m = all.m;
  if (coef) {
    all.b.resize(len * m);
    all.seb.resize(len * m);
  }
  for (const Terms &t : blocks) {
    if (t.begin != all.end || t.m != m)
      throw Error("the blocks are not consecutive");
    if (all.failed < 0 && t.failed >= 0) all.failed = t.failed;
    const std::ptrdiff_t at = all.end - all.begin, tl = t.end - t.begin;
    all.bw.insert(all.bw.end(), t.bw.begin(), t.bw.end());
    all.yhat.insert(all.yhat.end(), t.yhat.begin(), t.yhat.end());
    all.sii.insert(all.sii.end(), t.sii.begin(), t.sii.end());
    all.sts.insert(all.sts.end(), t.sts.begin(), t.sts.end());
    if (coef)
      for (std::ptrdiff_t k = 0; k < m; ++k)
        for (std::ptrdiff_t r = 0; r < tl; ++r) {
          all.b[k * len + at + r] = t.b[k * tl + r];
          all.seb[k * len + at + r] = t.seb[k * tl + r];
        }
    all.end = t.end;
  }
  return all;
}

namespace {

// The weights of the local R^2: the kernel weight of each of the c
// observations at (ui, vi) times its prior weight, as the module forms it
// for a fit, but without the module's zero-bandwidth case: a bandwidth
// whose square is 0 (a fixed one below about 1.6e-162 is positive and
// passes) leaves 0/0 on the location and a NaN local R^2, where the fit
// itself gave the observations there their prior weights.
void r2_weights(double ui, double vi, double bw, const double *u,
                const double *v, const double *wt2, std::ptrdiff_t c,
                double *w) {
  const double bw2 = bw * bw;
  for (std::ptrdiff_t j = 0; j < c; ++j)
    w[j] = detail::kernel_weight(ui, vi, u[j], v[j], bw2, wt2[j]);
}

// 1 - sum w e^2 / sum w (y - ybar)^2 over c observations, ybar the
// w-weighted mean of y.
double weighted_r2(const double *w, const double *y, const double *e,
                   std::ptrdiff_t c) {
  double sw = 0, swy = 0;
  for (std::ptrdiff_t j = 0; j < c; ++j) {
    sw = w[j] + sw;
    swy = w[j] * y[j] + swy;
  }
  const double ybar = swy / sw;
  double tss = 0, rss = 0;
  for (std::ptrdiff_t j = 0; j < c; ++j) {
    const double dy = y[j] - ybar;
    tss = w[j] * (dy * dy) + tss;
    rss = w[j] * (e[j] * e[j]) + rss;
  }
  return 1.0 - rss / tss;
}

std::vector<double> local_r2_at(const Data &data, const Index &index,
                                const std::vector<double> &bw,
                                const std::vector<double> &residual,
                                const FitPoints &p,
                                const Settings &settings) {
  check_bw(bw, p);
  const std::ptrdiff_t n = data.n, len = p.len;
  if (static_cast<std::ptrdiff_t>(residual.size()) != n)
    throw Error("the local R^2 needs all " + std::to_string(n) +
                " residuals");
  const int count = thread_count(settings, len);
  std::vector<double> out;
  detail::zeros(out, len, count);
  const bool gather = gathering(index, settings);
  // The residuals in the index's slot order, read as its copy of the data.
  std::vector<double> slot_e;
  if (gather) {
    const Index::Impl &g = impl_of(index);
    detail::zeros(slot_e, n, count);
    detail::in_parts(n, detail::element_threads(settings, n),
                     [&](std::ptrdiff_t b, std::ptrdiff_t e) {
                       for (std::ptrdiff_t s = b; s < e; ++s)
                         slot_e[s] = residual[g.id[s]];
                     });
  }
  // Per thread: the slots found and their square distances, the gathered
  // y and residuals, and the weights.
  struct R2Gather {
    std::vector<std::ptrdiff_t> slot;
    std::vector<double> d2, y, e, w;
    Index::Impl::Near near;
  };
  std::vector<R2Gather> ls(count);
  const Index::Impl &g = impl_of(index);
  over_block(p, count, settings, data, gather ? &g : nullptr,
             [&](int t, std::ptrdiff_t r, std::ptrdiff_t i) {
               R2Gather &l = ls[t];
               std::vector<double> &w = l.w;
               if (!gather) {
                 w.resize(n);
                 r2_weights(data.u[i], data.v[i], bw[r], data.u.data(),
                            data.v.data(), data.wt2.data(), n, w.data());
                 out[r] = weighted_r2(w.data(), data.y.data(),
                                      residual.data(), n);
                 return true;
               }
               // The weights from the distances the index's test formed,
               // which are those the kernel forms.
               const auto [u, v] = g.location(i);
               g.within(u, v, bw[r], l.slot, l.near, &l.d2);
               const std::ptrdiff_t c =
                   static_cast<std::ptrdiff_t>(l.slot.size());
               const double bw2 = bw[r] * bw[r];
               w.resize(c);
               l.y.resize(c);
               l.e.resize(c);
               for (std::ptrdiff_t a = 0; a < c; ++a) {
                 const std::ptrdiff_t sl = l.slot[a];
                 w[a] = detail::kernel_at(l.d2[a], bw2, g.cw[sl]);
                 l.y[a] = g.cy[sl];
                 l.e[a] = slot_e[sl];
               }
               out[r] = weighted_r2(w.data(), l.y.data(), l.e.data(), c);
               return true;
             });
  return out;
}

// Whether every fit holds; each thread that meets a failing fit stops there
// and, with failing given, puts that observation in its slot (else -1).
bool fits_ok_at(const Data &data, const Index &index,
                const std::vector<double> &bw, const FitPoints &p,
                const Settings &settings,
                std::vector<std::ptrdiff_t> *failing = nullptr) {
  check_bw(bw, p);
  for (double r : bw)
    if (!(r > 0)) return false;
  const std::ptrdiff_t m = data.m, len = p.len;
  const int m32 = count32(m), one = 1;
  const int count = thread_count(settings, len);
  Threads th(data, index, settings, count);
  std::atomic<bool> failed{false};
  if (failing) failing->assign(count, -1);
  over_block(p, count, settings, data, th.grid(),
             [&](int t, std::ptrdiff_t r, std::ptrdiff_t i) {
               if (failed.load(std::memory_order_relaxed)) return false;
               const double bwi = bw[r];
               const auto [x, y, u, v, wt2, c, w] = th.at(t, i, bwi);
               const int n1 = count32(c);
               int ok = 0;
               if (c > 0)
                 gwreg_(x, y, u, v, &data.u[i], &data.v[i], &bwi,
                        w->wt.data(), wt2, w->xtx.data(), w->xty.data(),
                        w->rx.data(), w->xtxinv.data(), w->b.data(),
                        w->btmp.data(), &n1, &one, &m32, w->lw.data(),
                        w->mw.data(), &ok);
               if (!detail::fit_holds(ok, *w, c, m)) {
                 if (failing) (*failing)[t] = i;
                 failed = true;
                 return false;
               }
               return true;
             });
  return !failed;
}

}  // namespace

std::vector<double> local_r2_block(const Data &data, const Index &index,
                                   const std::vector<double> &bw,
                                   const std::vector<double> &residual,
                                   std::ptrdiff_t begin, std::ptrdiff_t end,
                                   const Settings &settings) {
  return local_r2_at(data, index, bw, residual, run_of(data, begin, end),
                     settings);
}

std::vector<double> local_r2_block(const Data &data, const Index &index,
                                   const std::vector<double> &bw,
                                   const std::vector<double> &residual,
                                   const std::vector<std::ptrdiff_t> &points,
                                   const Settings &settings) {
  return local_r2_at(data, index, bw, residual, list_of(data, points),
                     settings);
}

bool fits_ok_block(const Data &data, const Index &index,
                   const std::vector<double> &bw, std::ptrdiff_t begin,
                   std::ptrdiff_t end, const Settings &settings) {
  return fits_ok_at(data, index, bw, run_of(data, begin, end), settings);
}

bool fits_ok_block(const Data &data, const Index &index,
                   const std::vector<double> &bw,
                   const std::vector<std::ptrdiff_t> &points,
                   const Settings &settings) {
  return fits_ok_at(data, index, bw, list_of(data, points), settings);
}

std::vector<char> detail::fits_ok_distances(
    const Data &data, const Index &index, const std::vector<double> &ds,
    const std::vector<std::ptrdiff_t> &points, const Settings &settings,
    std::vector<std::ptrdiff_t> &failing) {
  const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(ds.size());
  std::vector<char> holds(k, 1);
  for (std::ptrdiff_t a = 0; a < k; ++a)
    if (!(ds[a] > 0) || !std::isfinite(ds[a]))
      throw Error("a fixed bandwidth must be a positive finite distance");
  if (k == 0) return holds;
  if (!gathering(index, settings)) {
    // Each fit runs over all n: nothing to share between the distances.
    for (std::ptrdiff_t a = 0; a < k; ++a)
      holds[a] =
          fits_ok_list(data, index, std::vector<double>(points.size(), ds[a]),
                       points, settings, failing);
    return holds;
  }
  // The distances from the largest down; each fit point gathers once,
  // within the largest distance still undecided, and takes the
  // observations within each smaller one from that copy by the kernel's
  // own test: a superset in increasing order filtered keeps the order, so
  // each fit sees exactly what within() gives it.
  std::vector<std::ptrdiff_t> by(k);
  for (std::ptrdiff_t a = 0; a < k; ++a) by[a] = a;
  std::sort(by.begin(), by.end(), [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    return ds[a] > ds[b] || (ds[a] == ds[b] && a < b);
  });
  const std::ptrdiff_t m = data.m,
                       len = static_cast<std::ptrdiff_t>(points.size());
  const FitPoints p = list_of(data, points);
  const int m32 = count32(m), one = 1;
  const int count = thread_count(settings, len);
  const Index::Impl &g = impl_of(index);
  std::vector<std::atomic<bool>> failed(k);
  for (auto &f : failed) f = false;
  std::atomic<std::ptrdiff_t> open{k};
  struct Local {
    Gather all;
    Data sub;
    std::vector<double> d2;          // of each gathered observation
    std::vector<std::ptrdiff_t> at;  // those within the distance at hand
    explicit Local(std::ptrdiff_t m) : all(m) { sub.m = m; }
  };
  std::vector<Local> ls;
  ls.reserve(count);
  for (int t = 0; t < count; ++t) ls.emplace_back(m);
  std::vector<std::ptrdiff_t> found(count, -1);
  over_block(
      p, count, settings, data, &g,
      [&](int t, std::ptrdiff_t, std::ptrdiff_t i) {
        if (open.load(std::memory_order_relaxed) == 0) return false;
        Local &l = ls[t];
        const auto [ui, vi] = g.location(i);
        std::ptrdiff_t ca = -1, c = 0;
        for (std::ptrdiff_t a : by) {
          const bool decided = failed[a].load(std::memory_order_relaxed);
          if (decided && ca < 0) continue;
          const double d = ds[a], bw2 = d * d;
          const Data &all = l.all.d;
          if (ca < 0) {
            l.all.take(g, ui, vi, d);
            ca = c = all.n;
            l.d2.resize(ca);
            l.at.resize(ca);
            for (std::ptrdiff_t q = 0; q < ca; ++q) {
              const double du = ui - all.u[q], dv = vi - all.v[q];
              const double dx = du * du, dy = dv * dv;
              l.d2[q] = dx + dy;
              l.at[q] = q;
            }
          }
          // The distances come in decreasing order, so each one's
          // observations are among the last one's.
          std::ptrdiff_t kept = 0;
          for (std::ptrdiff_t e = 0; e < c; ++e)
            if (!(l.d2[l.at[e]] > bw2)) l.at[kept++] = l.at[e];
          c = kept;
          if (decided) continue;
          // Within the distance gathered for, the copy itself.
          const bool whole = c == ca;
          Data &sub = whole ? l.all.d : l.sub;
          if (!whole) {
            sub.x.resize(c * m);
            sub.u.resize(c);
            sub.v.resize(c);
            sub.y.resize(c);
            sub.wt2.resize(c);
            for (std::ptrdiff_t j = 0; j < m; ++j)
              for (std::ptrdiff_t e = 0; e < c; ++e)
                sub.x[j * c + e] = all.x[j * ca + l.at[e]];
            for (std::ptrdiff_t e = 0; e < c; ++e) {
              const std::ptrdiff_t q = l.at[e];
              sub.u[e] = all.u[q];
              sub.v[e] = all.v[q];
              sub.y[e] = all.y[q];
              sub.wt2[e] = all.wt2[q];
            }
          }
          Workspace &w = l.all.workspace();
          const int n1 = count32(c);
          int ok = 0;
          if (c > 0)
            gwreg_(sub.x.data(), sub.y.data(), sub.u.data(), sub.v.data(),
                   &ui, &vi, &d, w.wt.data(), sub.wt2.data(), w.xtx.data(),
                   w.xty.data(), w.rx.data(), w.xtxinv.data(), w.b.data(),
                   w.btmp.data(), &n1, &one, &m32, w.lw.data(), w.mw.data(),
                   &ok);
          if (!detail::fit_holds(ok, w, c, m)) {
            found[t] = i;
            if (!failed[a].exchange(true)) --open;
          }
        }
        return true;
      });
  for (std::ptrdiff_t a = 0; a < k; ++a) holds[a] = !failed[a];
  for (std::ptrdiff_t i : found)
    if (i >= 0) failing.push_back(i);
  return holds;
}

std::vector<Terms> fit_bandwidths(const Data &data, const Index &index,
                                  const std::vector<Bandwidth> &bws,
                                  const Settings &settings) {
  const std::ptrdiff_t n = data.n, m = data.m,
                       k = static_cast<std::ptrdiff_t>(bws.size());
  bool one_kind = true;
  for (const Bandwidth &b : bws) one_kind = one_kind && b.kind == bws[0].kind;
  std::vector<Terms> out;
  if (k == 0) return out;
  const FitPoints pts = run_of(data, 0, n);
  if (!gathering(index, settings) || !one_kind) {
    for (const Bandwidth &b : bws)
      out.push_back(fit_at(
          data, index, fit_point_bandwidths(data, index, b, pts, settings),
          pts, false, settings));
    return out;
  }
  const bool adaptive = bws[0].kind == Kind::adaptive;
  // Adaptive: the ranks in increasing order, each bandwidth's place among
  // them; fixed: the distances themselves.
  std::vector<std::ptrdiff_t> ranks, at(k);
  std::vector<double> dist(k);
  if (adaptive) {
    for (std::ptrdiff_t a = 0; a < k; ++a)
      ranks.push_back(
          detail::adapt_rank(n, detail::adapt_fraction(n, bws[a])));
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    for (std::ptrdiff_t a = 0; a < k; ++a)
      at[a] = std::lower_bound(
                  ranks.begin(), ranks.end(),
                  detail::adapt_rank(n, detail::adapt_fraction(n, bws[a]))) -
              ranks.begin();
  } else {
    for (std::ptrdiff_t a = 0; a < k; ++a) dist[a] = bws[a].distance;
  }
  for (std::ptrdiff_t a = 0; a < k; ++a)
    out.push_back(empty_terms(pts, m, std::vector<double>(n), false,
                              thread_count(settings, n)));
  const int m32 = count32(m), one = 1;
  const int count = thread_count(settings, n);
  const Index::Impl &g = impl_of(index);
  std::vector<std::atomic<std::ptrdiff_t>> failed(k);
  for (auto &f : failed) f = n;
  struct Local {
    Gather all;
    std::vector<double> d, e, ranked;
    explicit Local(std::ptrdiff_t m) : all(m) {}
  };
  std::vector<Local> ls;
  ls.reserve(count);
  for (int t = 0; t < count; ++t) ls.emplace_back(m);
  over_block(
      pts, count, settings, data, &g,
      [&](int t, std::ptrdiff_t r, std::ptrdiff_t i) {
        Local &l = ls[t];
        const auto [ui, vi] = g.location(i);
        if (adaptive) g.ranked(ui, vi, ranks, l.d, l.e, l.ranked);
        // The largest bandwidth still needed here gathers for all.
        double widest = 0;
        bool any = false;
        for (std::ptrdiff_t a = 0; a < k; ++a) {
          const double bw = adaptive ? std::sqrt(l.ranked[at[a]]) : dist[a];
          out[a].bw[r] = bw;
          if (i > failed[a].load(std::memory_order_relaxed)) continue;
          if (!(bw > 0)) {
            first_failure(failed[a], i);
            continue;
          }
          any = true;
          widest = std::max(widest, bw);
        }
        if (!any) return true;
        l.all.take(g, ui, vi, widest);
        const Data &d = l.all.d;
        const std::ptrdiff_t c = d.n;
        std::ptrdiff_t self = -1;
        for (std::ptrdiff_t s = 0; s < c && self < 0; ++s)
          if (l.all.id(g, s) == i) self = s;
        Workspace &w = l.all.workspace();
        double *xi = w.sebtmp.data();
        for (std::ptrdiff_t j = 0; j < m; ++j) xi[j] = data.x[j * n + i];
        const int n1 = count32(c);
        for (std::ptrdiff_t a = 0; a < k; ++a) {
          const double bw = out[a].bw[r];
          if (i > failed[a].load(std::memory_order_relaxed) || !(bw > 0))
            continue;
          // The observations beyond this bandwidth among those gathered
          // have weight exactly 0 in it: the fit and its row of S are
          // those over its own.
          if (c > 0)
            gwreg_(d.x.data(), d.y.data(), d.u.data(), d.v.data(), &ui, &vi,
                   &bw, w.wt.data(), d.wt2.data(), w.xtx.data(), w.xty.data(),
                   w.rx.data(), w.xtxinv.data(), w.b.data(), w.btmp.data(),
                   &n1, &one, &m32, w.lw.data(), w.mw.data(), &w.ok);
          if (c == 0 || !detail::fit_holds(w.ok, w, c, m)) {
            first_failure(failed[a], i);
            continue;
          }
          const detail::HatRow h =
              detail::hat_row(xi, w.xtxinv.data(), d.x.data(), w.wt.data(),
                              d.y.data(), c, m, self, nullptr);
          out[a].yhat[r] = h.fit;
          out[a].sii[r] = h.diag;
          out[a].sts[r] = h.sq;
        }
        return true;
      });
  for (std::ptrdiff_t a = 0; a < k; ++a)
    if (failed[a] < n) out[a].failed = failed[a];
  return out;
}

std::vector<char> fits_ok_distances_block(
    const Data &data, const Index &index, const std::vector<double> &ds,
    std::ptrdiff_t begin, std::ptrdiff_t end, const Settings &settings) {
  check_block(data, begin, end);
  std::vector<std::ptrdiff_t> points(end - begin);
  for (std::ptrdiff_t i = begin; i < end; ++i) points[i - begin] = i;
  return fits_ok_distances_block(data, index, ds, points, settings);
}

std::vector<char> fits_ok_distances_block(
    const Data &data, const Index &index, const std::vector<double> &ds,
    const std::vector<std::ptrdiff_t> &points, const Settings &settings) {
  std::vector<std::ptrdiff_t> failing;
  return detail::fits_ok_distances(data, index, ds, points, settings,
                                   failing);
}

bool detail::fits_ok_list(const Data &data, const Index &index,
                          const std::vector<double> &bw,
                          const std::vector<std::ptrdiff_t> &points,
                          const Settings &settings,
                          std::vector<std::ptrdiff_t> &failing) {
  std::vector<std::ptrdiff_t> found;
  const bool ok =
      fits_ok_at(data, index, bw, list_of(data, points), settings, &found);
  for (std::ptrdiff_t i : found)
    if (i >= 0) failing.push_back(i);
  return ok;
}

}  // namespace zelvan::gwr
