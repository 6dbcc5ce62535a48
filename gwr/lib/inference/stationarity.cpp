// The global model against GWR: the ANOVA table and the F tests of
// Leung, Mei and Zhang (2000).
//
// The F tests need traces of squares of n by n matrices. S and every B_k
// are sparse: row i is zero wherever the kernel weight of observation i's
// fit is. So each is kept as its non-zero rows, and a product M'M is
// formed one row at a time, row i from the columns' non-zero entries:
// (M'M)_ij = sum over l of M_li M_lj, with l increasing; M'M is symmetric,
// so only j >= i. A skipped term is
// an exact zero product, which leaves a sum started from +0 unchanged, so
// the result equals the full sum in the same order. Each row of the
// product is reduced at once to its sums, which are then added over the
// rows in increasing order; nothing depends on the number of threads.
//
// The rows of S and B_k come from the fit at each observation over the
// observations the spatial index finds inside its bandwidth, in
// increasing order, as the calibration's gathered fits: the same bits as
// the fit over all n, whose other entries are exact zeros (Settings::full
// asks for the fits over all n).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>

#include "fit/gather.h"
#include "fit/index.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"

namespace zelvan::gwr {

using detail::count32;
using detail::Gather;
using detail::run_blocks;
using detail::thread_count;
using detail::Workspace;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool positive(double x) { return x > 0 && std::isfinite(x); }

FTest make_test(double f, double df1, double df2, bool lower) {
  FTest t;
  t.f = f;
  t.df1 = df1;
  t.df2 = df2;
  t.p = lower ? f_lower_p(f, df1, df2) : f_upper_p(f, df1, df2);
  return t;
}

using Entry = std::pair<int, double>;
using Rows = std::vector<std::vector<Entry>>;

// The fit at observation i with bandwidth bw over the observations d (all
// of them or those gathered), in the module's workspace w; false if it
// fails.
bool local_fit(const Data &data, const Data &d, std::ptrdiff_t i, double bw,
               Workspace &w) {
  const int n1 = count32(d.n), m32 = count32(data.m), one = 1;
  w.ok = 0;
  if (d.n > 0)
    gwregse_(d.x.data(), d.y.data(), d.u.data(), d.v.data(), &data.u[i],
             &data.v[i], &bw, w.wt.data(), d.wt2.data(), w.xtx.data(),
             w.xty.data(), w.rx.data(), w.xtxinv.data(), w.xtxinvx.data(),
             w.b.data(), w.seb.data(), w.btmp.data(), w.sebtmp.data(), &n1,
             &one, &m32, w.lw.data(), w.mw.data(), &w.ok);
  return detail::fit_holds(w.ok, w, d.n, data.m);
}

// The rows of an n by n matrix from the response-to-coefficient matrix of
// the fit at every observation: value(i, col, j) is entry (i, j), col the
// m entries of that matrix for observation j.
using Value = std::function<double(std::ptrdiff_t i, const double *col,
                                   std::ptrdiff_t j)>;
Rows sparse_rows(const Data &data, const Index &index,
                 const std::vector<double> &bw, const Settings &settings,
                 const Value &value) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int count = thread_count(settings, n);
  const bool gather = gathering(index, settings);
  const Index::Impl &g = impl_of(index);
  // Per thread: the gathered observations and their workspace, or the
  // workspace for all n.
  std::vector<Gather> gs;
  std::vector<Workspace> ws;
  if (gather)
    gs.assign(count, Gather(m));
  else
    ws.assign(count, Workspace(n, m));
  Rows rows(n);
  std::atomic<bool> failed{false};
  run_blocks(n, count, settings,
             [&](int t, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               for (std::ptrdiff_t i = begin; i < end; ++i, ++done) {
                 const Data *d = &data;
                 Workspace *w = gather ? nullptr : &ws[t];
                 if (gather) {
                   gs[t].take(g, data.u[i], data.v[i], bw[i]);
                   d = &gs[t].d;
                   w = &gs[t].workspace();
                 }
                 if (!local_fit(data, *d, i, bw[i], *w)) {
                   failed = true;
                   return;
                 }
                 for (std::ptrdiff_t a = 0; a < d->n; ++a) {
                   const std::ptrdiff_t j = gather ? gs[t].id(g, a) : a;
                   const double e = value(i, &w->xtxinvx[a * m], j);
                   if (e != 0) rows[i].emplace_back(static_cast<int>(j), e);
                 }
               }
             });
  if (failed)
    throw Error("a local fit failed while forming the F tests' matrices");
  return rows;
}

// The upper triangle of M'M, row i from its diagonal on (the columns
// j >= i), handed to reduce(i, row, sums) with the row dense in acc; the
// sums of each row are added over the rows in order. The rows of one
// block are taken from both ends, 0, n - 1, 1, n - 2, ..., so that blocks
// of consecutive indices carry the same work.
std::vector<double> gram_sums(
    const Rows &rows, std::ptrdiff_t n, int nsums, const Settings &settings,
    const std::function<void(std::ptrdiff_t i, const double *row,
                             double *sums)> &reduce) {
  Rows cols(n);
  for (std::ptrdiff_t l = 0; l < n; ++l)
    for (const Entry &e : rows[l])
      cols[e.first].emplace_back(static_cast<int>(l), e.second);
  const int count = thread_count(settings, n);
  std::vector<double> per_row(n * nsums, 0);
  run_blocks(n, count, settings,
             [&](int, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               std::vector<double> acc(n, 0);
               for (std::ptrdiff_t q = begin; q < end; ++q, ++done) {
                 const std::ptrdiff_t i = q % 2 == 0 ? q / 2 : n - 1 - q / 2;
                 for (const Entry &c : cols[i]) {
                   const double a = c.second;
                   const std::vector<Entry> &r = rows[c.first];
                   auto e = std::lower_bound(
                       r.begin(), r.end(), static_cast<int>(i),
                       [](const Entry &x, int j) { return x.first < j; });
                   for (; e != r.end(); ++e)
                     acc[e->first] = a * e->second + acc[e->first];
                 }
                 reduce(i, acc.data(), &per_row[i * nsums]);
                 std::fill(acc.begin() + i, acc.end(), 0.0);
               }
             });
  std::vector<double> total(nsums, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (int s = 0; s < nsums; ++s)
      total[s] = per_row[i * nsums + s] + total[s];
  return total;
}

std::string size_reason(std::ptrdiff_t n, std::ptrdiff_t max_n) {
  return "not computed: " + std::to_string(n) +
         " observations, above the limit of " + std::to_string(max_n) +
         " (beyond the products of sparse n by n matrices the tests "
         "take O(n^2 m) time)";
}

std::string work_reason(double work, double max_work) {
  return "not computed: the products of the n by n matrices would "
         "take " +
         number(std::round(work)) +
         " multiply-adds, above "
         "the limit of " +
         number(max_work) +
         " (the bandwidth gives "
         "most fits most of the observations; a smaller one, or "
         "fewer observations, brings the tests within reach)";
}

// The work of one product, from the number of positive kernel weights
// of every fit, before any matrix is stored: the sum of their squares.
double product_work(const Data &data, const Index &index,
                    const std::vector<double> &bw, const Settings &settings) {
  const std::ptrdiff_t n = data.n;
  const bool gather = gathering(index, settings);
  const Index::Impl &g = impl_of(index);
  std::vector<double> c(n, 0);
  run_blocks(n, thread_count(settings, n), Settings{},
             [&](int, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &) {
               std::vector<std::ptrdiff_t> slots;
               Index::Impl::Near near;
               for (std::ptrdiff_t i = begin; i < end; ++i) {
                 const double r2 = bw[i] * bw[i];
                 std::ptrdiff_t k = 0;
                 const auto inside = [&](double uj, double vj, double wj) {
                   const double du = uj - data.u[i], dv = vj - data.v[i];
                   if (du * du + dv * dv < r2 && wj > 0) ++k;
                 };
                 if (gather) {
                   g.within(data.u[i], data.v[i], bw[i], slots, near);
                   for (std::ptrdiff_t sl : slots)
                     inside(g.cu[sl], g.cv[sl], g.cw[sl]);
                 } else {
                   for (std::ptrdiff_t j = 0; j < n; ++j)
                     inside(data.u[j], data.v[j], data.wt2[j]);
                 }
                 c[i] = static_cast<double>(k);
               }
             });
  double work = 0;
  for (double k : c) work = k * k + work;
  return work;
}

// R0 entry by entry: the global fit's response-to-coefficient matrix
// h_j = C x_j w_j and Z = X'X give R0_ij = delta_ij - x_i.h_j - x_j.h_i +
// h_i'Z h_j.
struct GlobalR0 {
  const Data &data;
  std::vector<double> h, zh;  // m by n each

  double operator()(std::ptrdiff_t i, std::ptrdiff_t j) const {
    const std::ptrdiff_t m = data.m;
    double xh = 0, hx = 0, hzh = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      xh = data.at(i, k) * h[j * m + k] + xh;
      hx = data.at(j, k) * h[i * m + k] + hx;
      hzh = h[i * m + k] * zh[j * m + k] + hzh;
    }
    return (((i == j ? 1.0 : 0.0) - xh) - hx) + hzh;
  }
};

GlobalR0 global_r0(const Data &data) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int n1 = count32(n), m32 = count32(m);
  Workspace g(n, m);
  int ifail = 0;
  fitse_(data.x.data(), data.y.data(), data.wt2.data(), g.xtx.data(),
         g.xty.data(), g.rx.data(), g.xtxinv.data(), g.xtxinvx.data(),
         g.b.data(), g.seb.data(), &n1, &m32, g.lw.data(), g.mw.data(),
         &ifail);
  if (ifail || !detail::design_holds(g.xtx.data(), g.xtxinv.data(),
                                     data.wt2.data(), n, m))
    throw Error("the global fit is singular");
  GlobalR0 r0{data, g.xtxinvx, std::vector<double>(m * n, 0)};
  const std::vector<double> &h = r0.h;
  std::vector<double> &zh = r0.zh;
  std::vector<double> z(m * m, 0);
  for (std::ptrdiff_t p = 0; p < m; ++p)
    for (std::ptrdiff_t q = 0; q < m; ++q) {
      double s = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j)
        s = data.at(j, p) * data.at(j, q) + s;
      z[q * m + p] = s;
    }
  for (std::ptrdiff_t j = 0; j < n; ++j)
    for (std::ptrdiff_t p = 0; p < m; ++p) {
      double s = 0;
      for (std::ptrdiff_t q = 0; q < m; ++q)
        s = z[q * m + p] * h[j * m + q] + s;
      zh[j * m + p] = s;
    }
  return r0;
}

// delta_1, delta_2, tr(R0), nu_1 and nu_2 into r. R1 = T'T with T = I - S;
// its rows are the rows of S, negated, plus 1 on the diagonal.
void r1_traces(const Data &data, const Index &index,
               const std::vector<double> &bw, const Settings &settings,
               const GlobalR0 &r0, StationarityTests &r) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const Rows t =
      sparse_rows(data, index, bw, settings,
                  [&](std::ptrdiff_t i, const double *col, std::ptrdiff_t j) {
                    double s = 0;
                    for (std::ptrdiff_t k = 0; k < m; ++k)
                      s = data.at(i, k) * col[k] + s;
                    return (i == j ? 1.0 : 0.0) - s;
                  });
  const std::vector<double> sums =
      gram_sums(t, n, 4, settings,
                [&](std::ptrdiff_t i, const double *row, double *out) {
                  // R0 and R1 are symmetric: twice the part right of
                  // the diagonal.
                  double sq = 0, dsq = 0;
                  for (std::ptrdiff_t j = i + 1; j < n; ++j) {
                    const double d = r0(i, j) - row[j];
                    sq = row[j] * row[j] + sq;
                    dsq = d * d + dsq;
                  }
                  const double r0ii = r0(i, i), d = r0ii - row[i];
                  out[0] = row[i];
                  out[1] = row[i] * row[i] + 2.0 * sq;
                  out[2] = r0ii;
                  out[3] = d * d + 2.0 * dsq;
                });
  r.delta1 = sums[0];
  r.delta2 = sums[1];
  r.tr_r0 = sums[2];
  r.nu1 = sums[2] - sums[0];
  r.nu2 = sums[3];
}

// gamma_1 and gamma_2 of column k. B_k'(I - J/n)B_k = B_k'B_k - n c c', c
// the column means of B_k.
std::vector<double> gamma_traces(const Data &data, const Index &index,
                                 const std::vector<double> &bw,
                                 const Settings &settings, std::ptrdiff_t k) {
  const std::ptrdiff_t n = data.n;
  const double nn = static_cast<double>(n);
  const Rows b = sparse_rows(data, index, bw, settings,
                             [&](std::ptrdiff_t, const double *col,
                                 std::ptrdiff_t) { return col[k]; });
  std::vector<double> c(n, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (const Entry &e : b[i]) c[e.first] = e.second + c[e.first];
  for (double &e : c) e = e / nn;
  return gram_sums(b, n, 2, settings,
                   [&](std::ptrdiff_t i, const double *row, double *out) {
                     double sq = 0;
                     for (std::ptrdiff_t j = i + 1; j < n; ++j) {
                       const double a = (row[j] - nn * c[i] * c[j]) / nn;
                       sq = a * a + sq;
                     }
                     const double aii = (row[i] - nn * c[i] * c[i]) / nn;
                     out[0] = aii;
                     out[1] = aii * aii + 2.0 * sq;
                   });
}

// RSS_1 / delta_1 and its degrees of freedom delta_1^2 / delta_2: the
// denominator of F3, the numerator of F1.
struct GwrVariance {
  double ms, df;
};

GwrVariance gwr_variance(const StationarityTests &r, const Local &local) {
  const double rss1 = local.rss;
  return {rss1 / r.delta1, r.delta1 * r.delta1 / r.delta2};
}

// F1 and F2 measure against the global model's residual variance
// RSS_0 / tr(R0) on tr(R0) df (n - m with unit prior weights).
void f1_f2(StationarityTests &r, const Global &global, const Local &local,
           const GwrVariance &gwr) {
  const double rss0 = global.rss, rss1 = local.rss;
  const double global_ms = rss0 / r.tr_r0;
  r.f1 = make_test(gwr.ms / global_ms, gwr.df, r.tr_r0, true);
  r.f2 = make_test(((rss0 - rss1) / r.nu1) / global_ms, r.nu1 * r.nu1 / r.nu2,
                   r.tr_r0, false);
}

void add_f3(StationarityTests &r, const std::vector<double> &gamma, double v2,
            const GwrVariance &gwr) {
  r.gamma1.push_back(gamma[0]);
  r.gamma2.push_back(gamma[1]);
  r.v2.push_back(v2);
  r.f3.push_back(make_test((v2 / gamma[0]) / gwr.ms,
                           gamma[0] * gamma[0] / gamma[1], gwr.df, false));
}

}  // namespace

double f_upper_p(double f, double df1, double df2) {
  if (std::isnan(f) || !positive(df1) || !positive(df2) || f < 0) return kNaN;
  if (std::isinf(f)) return 0.0;
  return boost::math::cdf(boost::math::complement(
      boost::math::fisher_f_distribution<double>(df1, df2), f));
}

double f_lower_p(double f, double df1, double df2) {
  if (std::isnan(f) || !positive(df1) || !positive(df2) || f < 0) return kNaN;
  if (std::isinf(f)) return 1.0;
  return boost::math::cdf(
      boost::math::fisher_f_distribution<double>(df1, df2), f);
}

Anova anova(const Data &data, const Global &global, const Local &local) {
  const double nn = static_cast<double>(data.n),
               mm = static_cast<double>(data.m);
  Anova a;
  a.global_ss = global.rss;
  a.global_df = nn - mm;
  a.gwr_ss = local.rss;
  a.gwr_df = local.df;
  a.improvement_ss = a.global_ss - a.gwr_ss;
  a.improvement_df = a.global_df - a.gwr_df;
  const auto ms = [](double ss, double df) {
    return df > 0 ? ss / df : kNaN;
  };
  a.improvement_ms = ms(a.improvement_ss, a.improvement_df);
  a.gwr_ms = ms(a.gwr_ss, a.gwr_df);
  a.f = a.improvement_ms / a.gwr_ms;
  a.p = f_upper_p(a.f, a.improvement_df, a.gwr_df);
  return a;
}

StationarityTests stationarity_tests(const Data &data, const Global &global,
                                     const Local &local,
                                     const Settings &settings,
                                     std::ptrdiff_t max_n, double max_work) {
  validate(data);
  const std::ptrdiff_t n = data.n, m = data.m;
  StationarityTests r;
  if (n > max_n) {
    r.reason = size_reason(n, max_n);
    return r;
  }
  const Index index(data);
  const double work = product_work(data, index, local.bw, settings);
  if (work > max_work) {
    r.reason = work_reason(work, max_work);
    return r;
  }
  const GlobalR0 r0 = global_r0(data);
  r1_traces(data, index, local.bw, settings, r0, r);
  const GwrVariance gwr = gwr_variance(r, local);
  f1_f2(r, global, local, gwr);
  const std::vector<double> v2 = estimate_variance(local, n, m);
  for (std::ptrdiff_t k = 0; k < m; ++k)
    add_f3(r, gamma_traces(data, index, local.bw, settings, k), v2[k], gwr);
  r.computed = true;
  return r;
}

}  // namespace zelvan::gwr
