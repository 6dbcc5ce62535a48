// A block's pass is the host library's pass over the observations,
// restricted to the fit points of the block, on the library's threads; the
// figures are formed as calibrate() forms them, in observation order.
#include "blocks.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "workspace.h"
#include "zelvan.h"
#include "zelvan_gwr_io.h"

namespace zelvan::gwr::mpi {

using detail::count32;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

namespace {

// Fits one weighted regression per observation for the points begin to end - 1 of a block, and
// turns the results into a score or the full local figures. block_pass takes its bandwidths from
// block_bandwidths and fills a Terms, while block_fits_ok only tells whether the fits hold. Within
// a block l counts from 0 and i = begin + l is the observation. score_of and local_of run over all
// n observations, so they need a Terms that covers every one of them, for local_of one made with
// full set.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// adapt_ at the fit points of the block, each thread with its distances.
std::vector<double> ranked(const Data &data, double q, std::ptrdiff_t begin,
                           std::ptrdiff_t end, const Settings &settings) {
  const std::ptrdiff_t n = data.n, len = end - begin;
  const int n1 = count32(n);
  std::vector<double> bw(len);
  if (len == 0) return bw;
  const int count = thread_count(settings, len);
  // One scratch row of n distances per thread, so that threads never write to the same one.
  std::vector<std::vector<double>> d(count, std::vector<double>(n));
  run_blocks(len, count, settings,
             [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                 std::atomic<std::ptrdiff_t> &done) {
               const int n2 = static_cast<int>(e - b);
               // The coordinates of the fit points start at begin + b, but the results go to bw +
               // b, as bw holds this block only.
               adapt_(data.u.data(), data.v.data(), data.u.data() + begin + b,
                      data.v.data() + begin + b, bw.data() + b, d[t].data(), &q,
                      &n1, &n2);
               done += e - b;
             });
  return bw;
}

// R2 of the local fit around one point: its coefficients b are applied to all observations, and
// both sums of squares carry that point's weights. The mean must be weighted alike, or tss would
// not be the spread about the local mean. If tss is 0 the result is not finite.
double local_r2(const Data &data, const double *wt, const double *b) {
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

// Floating-point sums depend on their order, so reordering this loop can change the last digits of
// the traces.
double sum(const std::vector<double> &a) {
  double s = 0;
  for (double e : a) s = e + s;
  return s;
}

// Dividing by 1 - sii gives the error of a fit made without observation i at the same bandwidth,
// with no refit: a residual of 1 with sii = 0.5 counts as 2 and adds 4. Where sii is 1 the result
// is not finite.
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

std::vector<double> block_bandwidths(const Data &data, const Bandwidth &bw,
                                     std::ptrdiff_t begin, std::ptrdiff_t end,
                                     const Settings &settings) {
  const std::ptrdiff_t n = data.n;
  if (bw.kind == Kind::fixed) {
    // Written as a negation so that NaN is refused too.
    if (!(bw.distance > 0) || !std::isfinite(bw.distance))
      throw Error("a fixed bandwidth must be a positive finite distance");
    return std::vector<double>(end - begin, bw.distance);
  }
  if (bw.neighbours < 1 || bw.neighbours > n)
    throw Error("the number of neighbours must lie between 1 and the " +
                std::to_string(n) + " observations");
  // The rank as a fraction of the way from the nearest to the farthest: 11 neighbours of 101
  // observations give 10 / 100 = 0.1. A single observation would give 0 / 0.
  const double q = n == 1 ? 0.0
                          : static_cast<double>(bw.neighbours - 1) /
                                static_cast<double>(n - 1);
  return ranked(data, q, begin, end, settings);
}

// The fraction 1 asks for the distance that K = n would give. An empty block returns 0, which
// leaves a maximum taken over several blocks unchanged.
double block_farthest(const Data &data, std::ptrdiff_t begin,
                      std::ptrdiff_t end, const Settings &settings) {
  double d = 0;
  for (double r : ranked(data, 1.0, begin, end, settings)) d = std::max(d, r);
  return d;
}

bool block_fits_ok(const Data &data, const Bandwidth &bandwidth,
                   std::ptrdiff_t begin, std::ptrdiff_t end,
                   const Settings &settings) {
  const std::vector<double> bw =
      block_bandwidths(data, bandwidth, begin, end, settings);
  // With enough observations at the same place the K-th distance is zero, and no kernel can be
  // scaled by it.
  for (double r : bw)
    if (!(r > 0)) return false;
  const std::ptrdiff_t n = data.n, len = end - begin;
  // An empty block has no fit that could fail, so it must not spoil the answer of the others.
  if (len == 0) return true;
  const int n1 = count32(n), m = count32(data.m), one = 1;
  const int count = thread_count(settings, len);
  std::vector<Workspace> ws(count, Workspace(n, data.m));
  std::atomic<bool> failed{false};
  run_blocks(len, count, settings,
             [&](int t, std::ptrdiff_t lo, std::ptrdiff_t hi,
                 std::atomic<std::ptrdiff_t> &done) {
               Workspace &w = ws[t];
               for (std::ptrdiff_t l = lo; l < hi; ++l) {
                 // Any one failure settles the answer, so the remaining points are skipped.
                 // Relaxed order is enough, as the flag guards no other data.
                 if (failed.load(std::memory_order_relaxed)) return;
                 const std::ptrdiff_t i = begin + l;
                 int ok = 0;
                 gwreg_(data.x.data(), data.y.data(), data.u.data(),
                        data.v.data(), &data.u[i], &data.v[i], &bw[l],
                        w.wt.data(), data.wt2.data(), w.xtx.data(),
                        w.xty.data(), w.rx.data(), w.xtxinv.data(),
                        w.b.data(), w.btmp.data(), &n1, &one, &m,
                        w.lw.data(), w.mw.data(), &ok);
                 // A solve that reports success still counts as failed unless its weights pass
                 // enough_weights; block_pass applies the same two tests.
                 if (!ok || !detail::enough_weights(w.wt, data.m)) failed = true;
                 ++done;
               }
             });
  return !failed;
}

// Fills the terms of the block by position l. When a fit fails, p.failed holds the lowest failing
// observation, and other entries may still be zero.
Terms block_pass(const Data &data, const Bandwidth &bandwidth,
                 std::ptrdiff_t begin, std::ptrdiff_t end, bool full,
                 const Settings &settings) {
  const std::ptrdiff_t n = data.n, m = data.m, len = end - begin;
  const int n1 = count32(n), m32 = count32(m), one = 1;
  Terms p;
  p.bw = block_bandwidths(data, bandwidth, begin, end, settings);
  p.yhat.assign(len, 0);
  p.sii.assign(len, 0);
  p.sts.assign(len, 0);
  if (full) {
    p.b.assign(len * m, 0);
    p.seb.assign(len * m, 0);
    p.local_r2.assign(len, 0);
  }
  if (len == 0) return p;
  const int count = thread_count(settings, len);
  std::vector<Workspace> ws(count, Workspace(n, m));
  // Starts one past the block, meaning no failure; it holds observation numbers, not positions in
  // the block.
  std::atomic<std::ptrdiff_t> failed{end};
  const std::vector<double> &bw = p.bw;

  run_blocks(len, count, settings, [&](int t, std::ptrdiff_t lo,
                                       std::ptrdiff_t hi,
                                       std::atomic<std::ptrdiff_t> &done) {
    Workspace &w = ws[t];
    std::vector<double> xi(m);
    // Lowers failed to i unless it is already lower. A failed exchange reloads f, so the loop ends
    // once i is stored or a smaller number is found: after 12 is stored, a report of 25 changes
    // nothing.
    auto fail = [&failed](std::ptrdiff_t i) {
      std::ptrdiff_t f = failed.load();
      while (i < f && !failed.compare_exchange_weak(f, i)) {}
    };
    for (std::ptrdiff_t l = lo; l < hi; ++l, ++done) {
      const std::ptrdiff_t i = begin + l;
      // Only points above the lowest failure are skipped. Those below still run, so the
      // observation reported does not depend on the timing of the threads.
      if (i > failed.load(std::memory_order_relaxed)) return;
      if (!(bw[l] > 0)) {
        fail(i);
        return;
      }
      gwregse_(data.x.data(), data.y.data(), data.u.data(), data.v.data(),
               &data.u[i], &data.v[i], &bw[l], w.wt.data(), data.wt2.data(),
               w.xtx.data(), w.xty.data(), w.rx.data(), w.xtxinv.data(),
               w.xtxinvx.data(), w.b.data(), w.seb.data(), w.btmp.data(),
               w.sebtmp.data(), &n1, &one, &m32, w.lw.data(), w.mw.data(),
               &w.ok);
      if (!w.ok || !detail::enough_weights(w.wt, m)) {
        fail(i);
        return;
      }
      for (std::ptrdiff_t k = 0; k < m; ++k) xi[k] = data.at(i, k);
      double fit = 0, sq = 0, diag = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        // Column j, times the fit point's own row xi, gives s, the weight of y[j] in the fitted
        // value at i. One sweep over j yields the fitted value, the diagonal term and the sum of
        // squares, so the n by n matrix is never stored.
        const double *col = &w.xtxinvx[j * m];
        double s = 0;
        for (std::ptrdiff_t k = 0; k < m; ++k) s = xi[k] * col[k] + s;
        fit = s * data.y[j] + fit;
        sq = s * s + sq;
        if (j == i) diag = s;
      }
      p.yhat[l] = fit;
      p.sii[l] = diag;
      p.sts[l] = sq;
      if (full) {
        for (std::ptrdiff_t k = 0; k < m; ++k) {
          // Variable after variable, len entries each: with len = 50, k = 2 and l = 7 go to 107.
          // For a block of all observations this is the layout of the final results.
          p.b[k * len + l] = w.b[k];
          p.seb[k * len + l] = w.seb[k];
        }
        p.local_r2[l] = local_r2(data, w.wt.data(), w.b.data());
      }
    }
  });
  if (failed < end) p.failed = failed;
  return p;
}

double score_of(const Data &data, const Terms &p, Criterion criterion) {
  // An infinite score lets a bandwidth with a singular fit lose to every finite one. NaN is mapped
  // likewise below, since comparisons with it are false.
  if (p.failed >= 0) return kInf;
  double s;
  if (criterion == Criterion::aicc)
    s = aicc(data.n, sum_sq_resid(data, p.yhat), sum(p.sii));
  else
    s = cross_validation(data, p.yhat, p.sii);
  return std::isnan(s) ? kInf : s;
}

// Empties most of p by moving its vectors out; p.sts stays and is summed here.
Local local_of(const Data &data, const Bandwidth &bandwidth, Terms &&p) {
  if (p.failed >= 0)
    throw Error("the local fit at observation " +
                std::to_string(p.failed + 1) + " is singular with " +
                describe(bandwidth) + "; a larger bandwidth is needed");
  Local r;
  r.bandwidth = bandwidth;
  r.bw = std::move(p.bw);
  const std::ptrdiff_t n = data.n, m = data.m;
  const double nn = static_cast<double>(n);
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
  // Effective degrees of freedom: n = 100 with traces 10 and 8 leaves 100 - 20 + 8 = 88.
  r.df = (nn - 2.0 * r.tr_s) + r.tr_sts;
  const double sigma2 = r.rss / r.df;
  r.sigma = std::sqrt(sigma2);

  r.se.resize(n * m);
  r.t.resize(n * m);
  for (std::ptrdiff_t e = 0; e < n * m; ++e) {
    // seb holds variances still without the factor sigma2, so this step has to follow the sum of
    // squares and df.
    r.se[e] = std::sqrt(sigma2 * r.seb[e]);
    r.t[e] = r.b[e] / r.se[e];
  }
  r.std_residual.resize(n);
  r.cooks.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double h = r.influence[i];
    const double z = r.residual[i] / (r.sigma * std::sqrt(1.0 - h));
    r.std_residual[i] = z;
    // Cook's distance with tr_s as the number of parameters: z = 2, h = 0.2 and tr_s = 10 give 4 *
    // 0.2 / 8 = 0.1.
    r.cooks[i] = (z * z) * h / (r.tr_s * (1.0 - h));
  }

  // The likelihood uses the variance rss / n, not sigma2, which divides by df. The 1 added to tr_s
  // below counts that variance as a parameter.
  r.neg2_loglik = nn * std::log(r.rss / nn) + nn * std::log(kTwoPi) + nn;
  r.aic = r.neg2_loglik + 2.0 * (r.tr_s + 1.0);
  r.aicc = aicc(n, r.rss, r.tr_s);
  r.bic = r.neg2_loglik + std::log(nn) * (r.tr_s + 1.0);
  r.r2 = 1.0 - r.rss / total_sum_sq(data);
  // With n = 101, df = 80 and r2 = 0.8 this is 1 - 0.2 * 100 / 80 = 0.75.
  r.adj_r2 = 1.0 - (1.0 - r.r2) * (nn - 1.0) / r.df;
  r.cv = cross_validation(data, r.yhat, r.influence);
  return r;
}

}  // namespace zelvan::gwr::mpi
