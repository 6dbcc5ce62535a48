// Bandwidths for every observation, the extent of the data, and the
// smallest bandwidths at which no local fit is singular.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "workspace.h"
#include "zelvan.h"
#include "zelvan_gwr.h"

namespace zelvan::gwr {

using detail::count32;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

// The checks run in an order that later ones rely on: m is at least 1 before n is compared with
// it, so n is positive too, and the array sizes are confirmed before the loop indexes u and v.
// Only coordinates are tested for finite values here; x, y and the prior weights are checked for
// length alone. Of the functions below, the two lowest_ searches call this themselves.
void validate(const Data &data) {
  const std::ptrdiff_t n = data.n, m = data.m;
  if (m < 1) throw Error("the model has no column");
  if (n < m)
    throw Error(std::to_string(n) + " observations, fewer than the " +
                std::to_string(m) + " columns of the model");
  count32(n);
  const auto un = static_cast<std::size_t>(n);
  if (data.x.size() != un * static_cast<std::size_t>(m) ||
      data.y.size() != un || data.u.size() != un || data.v.size() != un ||
      data.wt2.size() != un || data.names.size() != static_cast<std::size_t>(m))
    throw Error("the arrays of the data do not match n and m");
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (!std::isfinite(data.u[i]) || !std::isfinite(data.v[i]))
      throw Error("observation " + std::to_string(i + 1) +
                  " has a non-finite coordinate");
}

namespace {

// adapt_ over blocks of fit points, each thread with its own distances.
std::vector<double> ranked_distance(const Data &data, double q,
                                    const Settings &settings) {
  // One quantile q serves every fit point. Each thread ranks in its own scratch row d[t] of n
  // distances, so memory grows as threads times n, while the results go to disjoint ranges of bw
  // and need no lock.
  const std::ptrdiff_t n = data.n;
  const int n1 = count32(n);
  const int count = thread_count(settings, n);
  std::vector<std::vector<double>> d(count, std::vector<double>(n));
  std::vector<double> bw(n);
  run_blocks(n, count, settings,
             [&](int t, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               const int n2 = static_cast<int>(end - begin);
               // The candidates are always all n1 observations; only the fit points and the output
               // are offset to the block, so the split cannot change a bandwidth.
               adapt_(data.u.data(), data.v.data(), data.u.data() + begin,
                      data.v.data() + begin, bw.data() + begin, d[t].data(),
                      &q, &n1, &n2);
               done += end - begin;
             });
  return bw;
}

}  // namespace

std::vector<double> bandwidths(const Data &data, const Bandwidth &bw,
                               const Settings &settings) {
  const std::ptrdiff_t n = data.n;
  if (bw.kind == Kind::fixed) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // distances.
    if (!(bw.distance > 0) || !std::isfinite(bw.distance))
      throw Error("a fixed bandwidth must be a positive finite distance");
    return std::vector<double>(n, bw.distance);
  }
  if (bw.neighbours < 1 || bw.neighbours > n)
    throw Error("the number of neighbours must lie between 1 and the " +
                std::to_string(n) + " observations");
  // adapt_ ranks trunc((n - 1) q + 0.5) + 1; this q lands within an ulp or
  // two of K - 1 before the half is added, so the rank is exactly K.
  const double q = n == 1 ? 0.0
                          : static_cast<double>(bw.neighbours - 1) /
                                static_cast<double>(n - 1);
  // With n = 101 and K = 11, q is 10/100 = 0.1, and trunc(100 * 0.1 + 0.5) + 1 = 11. The
  // observation itself counts as the first neighbour, at distance zero.
  return ranked_distance(data, q, settings);
}

double diameter(const Data &data, const Settings &settings) {
  // q = 1 selects rank n, the farthest observation from each point; the largest of these is the
  // diameter, which is 0 when all points coincide.
  const std::vector<double> far = ranked_distance(data, 1.0, settings);
  double d = 0;
  for (double r : far) d = std::max(d, r);
  return d;
}

// Fewer than m rows with positive weight cannot determine m coefficients. The scan stops at the
// m-th one found.
bool detail::enough_weights(const std::vector<double> &wt, std::ptrdiff_t m) {
  std::ptrdiff_t positive = 0;
  for (double w : wt)
    if (w > 0 && ++positive >= m) return true;
  return false;
}

bool all_fits_ok(const Data &data, const Bandwidth &bandwidth,
                 const Settings &settings) {
  const std::vector<double> bw = bandwidths(data, bandwidth, settings);
  // A zero bandwidth arises when K or more observations share a location, and it counts as a
  // failure before any fit is run.
  for (double r : bw)
    if (!(r > 0)) return false;

  const std::ptrdiff_t n = data.n;
  const int n1 = count32(n), m = count32(data.m), one = 1;
  const int count = thread_count(settings, n);
  std::vector<Workspace> ws(count, Workspace(n, data.m));
  std::atomic<bool> failed{false};
  run_blocks(n, count, settings,
             [&](int t, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               Workspace &w = ws[t];
               for (std::ptrdiff_t i = begin; i < end; ++i) {
                 // Relaxed order suffices because the flag guards no other data: a stale read
                 // costs only some extra fits.
                 if (failed.load(std::memory_order_relaxed)) return;
                 int ok = 0;
                 gwreg_(data.x.data(), data.y.data(), data.u.data(),
                        data.v.data(), &data.u[i], &data.v[i], &bw[i],
                        w.wt.data(), data.wt2.data(), w.xtx.data(),
                        w.xty.data(), w.rx.data(), w.xtxinv.data(),
                        w.b.data(), w.btmp.data(), &n1, &one, &m,
                        w.lw.data(), w.mw.data(), &ok);
                 // Both tests are needed to pass a point: the solver's own verdict and the count
                 // of positive weights it left in w.wt.
                 if (!ok || !detail::enough_weights(w.wt, data.m)) failed = true;
                 ++done;
               }
             });
  return !failed;
}

std::ptrdiff_t lowest_neighbours(const Data &data, const Settings &settings) {
  validate(data);
  // A larger K never lowers a kernel weight, so once every fit holds it
  // keeps holding: bisect. K = 1 is distance zero, never a bandwidth.
  std::ptrdiff_t lo = 1, hi = data.n;
  if (!all_fits_ok(data, Bandwidth::adaptive(hi), settings))
    throw Error("a local fit is singular even with every observation as "
                "neighbour");
  // Every fit holds at hi, while lo is 1 or a K that failed. With n = 10 and a true answer of 4,
  // the trials are 5 (holds), 3 (fails) and 4 (holds), and hi = 4 is returned.
  while (hi - lo > 1) {
    const std::ptrdiff_t mid = lo + (hi - lo) / 2;
    if (all_fits_ok(data, Bandwidth::adaptive(mid), settings))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

double lowest_distance(const Data &data, const Settings &settings) {
  validate(data);
  const double far = diameter(data, settings);
  if (!(far > 0) ||
      !all_fits_ok(data, Bandwidth::fixed(far), settings))
    throw Error("a local fit is singular even with the diameter of the "
                "data as bandwidth");
  double lo = 0, hi = far;
  // The tolerance is relative to the diameter, so the units of the coordinates do not matter;
  // about 20 halvings reach it, each costing up to a full pass of fits.
  while (hi - lo > 1e-6 * far) {
    const double mid = lo + (hi - lo) / 2;
    if (mid > 0 && all_fits_ok(data, Bandwidth::fixed(mid), settings))
      hi = mid;
    else
      lo = mid;
  }
  // Returning hi rather than the midpoint gives a distance that has itself passed all_fits_ok.
  return hi;
}

}  // namespace zelvan::gwr
