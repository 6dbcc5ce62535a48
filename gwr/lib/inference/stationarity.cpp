// The global model against GWR: the ANOVA table and the F tests of
// Leung, Mei and Zhang (2000).
//
// The F tests need traces of squares of n by n matrices, and none is ever
// formed whole. S and every B_k are sparse: row i is zero wherever the
// kernel weight of observation i's fit is. So each is kept as its rows
// (compressed, K entries a row for an adaptive K), and a product M'M is
// formed one row at a time from the columns' entries, only where it can
// be non-zero (the pattern): (M'M)_ij = sum over l of M_li M_lj, with l
// increasing; M'M is symmetric, so only j >= i. A skipped term is an exact
// zero product, which leaves a sum started from +0 unchanged, so each
// entry equals the full sum in the same order. R0 = I - L, with L of rank
// at most 2m, and the mean term of A_k, c c', are low-rank: outside the
// pattern the matrices squared are those terms alone, whose sums of
// squares come whole from m by m products less their part on the pattern,
// taken entry by entry. Each row of a product is reduced at once to its
// sums, over its columns in an order fixed by the matrix, and these are
// added over the rows in increasing order; nothing depends on the number
// of threads, and no step costs O(n^2).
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
#include <memory>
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

// The entries of an n by n matrix that can be non-zero (the diagonal and
// wherever a fit's kernel weight is positive), row by row (compressed
// rows, columns increasing), the rows l of every column's entries,
// increasing, and the values. S and every B_k share the positions, so
// they are found and transposed once and only the values change.
struct Sparse {
  std::vector<std::ptrdiff_t> start;  // n + 1
  std::unique_ptr<int[]> col;
  std::vector<std::ptrdiff_t> tstart;  // n + 1
  std::unique_ptr<int[]> trow;
  std::unique_ptr<double[]> val;

  void transpose(std::ptrdiff_t n) {
    const std::ptrdiff_t nnz = start[n];
    tstart.assign(n + 1, 0);
    for (std::ptrdiff_t e = 0; e < nnz; ++e) ++tstart[col[e] + 1];
    for (std::ptrdiff_t j = 0; j < n; ++j) tstart[j + 1] += tstart[j];
    trow.reset(new int[nnz]);
    std::vector<std::ptrdiff_t> next(tstart.begin(), tstart.end() - 1);
    for (std::ptrdiff_t l = 0; l < n; ++l)
      for (std::ptrdiff_t e = start[l]; e < start[l + 1]; ++e)
        trow[next[col[e]]++] = static_cast<int>(l);
  }
};

// The order in which the matrices number the observations: label q is
// observation old[q], and observation i has label of[i]. Neighbours in
// space get nearby labels (the order of the index's visits, squares of
// cells), so that the fits share the index's cache and a row of a product
// touches a narrow range of columns. A trace does not depend on the
// labels; every sum runs over them in increasing order.
struct Labels {
  std::vector<std::ptrdiff_t> old, of;

  Labels(const Data &data, const Index &index) : old(data.n), of(data.n) {
    const Index::Impl &g = impl_of(index);
    const std::ptrdiff_t n = data.n;
    if (static_cast<std::ptrdiff_t>(g.id.size()) == n) {
      const std::vector<std::ptrdiff_t> slots =
          g.visit_order(n, [&](std::ptrdiff_t s) {
            return std::pair<double, double>{g.cu[s], g.cv[s]};
          });
      for (std::ptrdiff_t q = 0; q < n; ++q) old[q] = g.id[slots[q]];
    } else {
      for (std::ptrdiff_t q = 0; q < n; ++q) old[q] = q;
    }
    for (std::ptrdiff_t q = 0; q < n; ++q) of[old[q]] = q;
  }
};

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
// the fit at every observation: value(i, col, j) is entry (i, j) by
// observation, col the m entries of that matrix for observation j; rows
// and columns by label. The first matrix finds the positions, s.start
// empty: each thread keeps the rows of its block, which run_blocks hands
// it in increasing order, and the blocks are joined in order. Later ones
// refit and fill the values in place: the fits are the same bits, so the
// positions are.
using Value = std::function<double(std::ptrdiff_t i, const double *col,
                                   std::ptrdiff_t j)>;
void sparse_rows(const Data &data, const Index &index, const Labels &lab,
                 const std::vector<double> &bw, const Settings &settings,
                 const std::vector<double> &expected, const Value &value,
                 Sparse &s) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int count = thread_count(settings, n);
  const bool gather = gathering(index, settings), first = s.start.empty();
  const Index::Impl &g = impl_of(index);
  // Per thread: the gathered observations and their workspace, or the
  // workspace for all n.
  std::vector<Gather> gs;
  std::vector<Workspace> ws;
  if (gather)
    gs.assign(count, Gather(m));
  else
    ws.assign(count, Workspace(n, m));
  struct Part {
    std::ptrdiff_t first = -1;  // its first row
    std::vector<int> col;
    std::vector<double> val;
    std::vector<std::pair<std::ptrdiff_t, double>> row;
  };
  std::vector<Part> parts(count);
  std::vector<std::ptrdiff_t> counts(first ? n : 0, 0);
  if (!first) {
    s.val.reset();
    s.val.reset(new double[s.start[n]]);
  }
  std::atomic<bool> failed{false}, moved{false};
  run_blocks(n, count, settings,
             [&](int t, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               Part &p = parts[t];
               if (first && p.first < 0) {
                 p.first = begin;
                 // About the entries of the thread's block, to grow once.
                 double e = 0;
                 const std::ptrdiff_t to =
                     std::min(n, begin + (n + count - 1) / count);
                 for (std::ptrdiff_t q = begin; q < to; ++q)
                   e += expected[q] + 1;
                 p.col.reserve(static_cast<std::size_t>(e));
                 p.val.reserve(static_cast<std::size_t>(e));
               }
               detail::Tally tally(done);
               for (std::ptrdiff_t q = begin; q < end; ++q, ++tally) {
                 const std::ptrdiff_t i = lab.old[q];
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
                 p.row.clear();
                 for (std::ptrdiff_t a = 0; a < d->n; ++a) {
                   const std::ptrdiff_t j = gather ? gs[t].id(g, a) : a;
                   const double *c = &w->xtxinvx[a * m];
                   bool held = j == i;
                   for (std::ptrdiff_t k = 0; k < m; ++k)
                     held = held || c[k] != 0;
                   if (held) p.row.emplace_back(lab.of[j], value(i, c, j));
                 }
                 std::sort(p.row.begin(), p.row.end());
                 const std::ptrdiff_t c =
                     static_cast<std::ptrdiff_t>(p.row.size());
                 if (first) {
                   for (const auto &e : p.row) {
                     p.col.push_back(static_cast<int>(e.first));
                     p.val.push_back(e.second);
                   }
                   counts[q] = c;
                   continue;
                 }
                 const std::ptrdiff_t at = s.start[q];
                 if (c != s.start[q + 1] - at) {
                   moved = true;
                   return;
                 }
                 // Compared on the thread's own: a shared flag written
                 // once an entry would have every core contend for it.
                 bool same = true;
                 for (std::ptrdiff_t e = 0; e < c; ++e) {
                   same = same && s.col[at + e] == p.row[e].first;
                   s.val[at + e] = p.row[e].second;
                 }
                 if (!same) {
                   moved = true;
                   return;
                 }
               }
             });
  if (failed)
    throw Error("a local fit failed while forming the F tests' matrices");
  if (moved)
    throw Error(
        "the local fits gave other positive weights on a second pass");
  if (!first) return;
  gs.clear();
  ws.clear();
  s.start.assign(n + 1, 0);
  for (std::ptrdiff_t q = 0; q < n; ++q)
    s.start[q + 1] = s.start[q] + counts[q];
  s.col.reset(new int[s.start[n]]);
  s.val.reset(new double[s.start[n]]);
  for (Part &p : parts) {
    if (p.first < 0) continue;
    std::copy(p.col.begin(), p.col.end(), s.col.get() + s.start[p.first]);
    std::copy(p.val.begin(), p.val.end(), s.val.get() + s.start[p.first]);
    p = Part{};
  }
  s.transpose(n);
}

// The upper triangle of M'M, row i from its diagonal on (the columns
// j >= i): (M'M)_ij = sum over l of M_li M_lj, l increasing, over the
// rows l of column i's non-zero entries. A skipped term is an exact zero
// product, which leaves a sum started from +0 unchanged, so each entry
// equals the full sum in the same order. The row is handed to
// reduce(i, row, cols, count, sums), dense in row but defined only at its
// count columns cols (cols[0] = i, then in the order the sum first reaches
// them, which depends on the matrix alone): every other entry is an exact
// zero. The sums of each row are added over the rows in order. The
// rows of one block are taken from both ends, 0, n - 1, 1, n - 2, ..., so
// that blocks of consecutive indices carry the same work.
using Reduce =
    std::function<void(std::ptrdiff_t i, const double *row, const int *cols,
                       std::ptrdiff_t count, double *sums)>;
std::vector<double> gram_sums(const Sparse &s, std::ptrdiff_t n, int nsums,
                              const Settings &settings,
                              const Reduce &reduce) {
  const int count = thread_count(settings, n);
  std::vector<double> per_row(n * nsums, 0);
  struct Scratch {
    std::vector<double> acc;
    std::vector<char> seen;
    std::vector<int> cols;
  };
  std::vector<Scratch> scratch(count);
  run_blocks(
      n, count, settings,
      [&](int th, std::ptrdiff_t begin, std::ptrdiff_t end,
          std::atomic<std::ptrdiff_t> &done) {
        Scratch &z = scratch[th];
        if (z.acc.empty()) {
          z.acc.assign(n, 0);
          z.seen.assign(n, 0);
        }
        double *acc = z.acc.data();
        char *seen = z.seen.data();
        std::vector<int> &cols = z.cols;
        detail::Tally tally(done);
        for (std::ptrdiff_t q = begin; q < end; ++q, ++tally) {
          const std::ptrdiff_t i = q % 2 == 0 ? q / 2 : n - 1 - q / 2;
          cols.assign(1, static_cast<int>(i));
          seen[i] = 1;
          for (std::ptrdiff_t t = s.tstart[i]; t < s.tstart[i + 1]; ++t) {
            const std::ptrdiff_t l = s.trow[t];
            const int *c = s.col.get(), *e = c + s.start[l + 1];
            const int *at =
                std::lower_bound(c + s.start[l], e, static_cast<int>(i));
            const double *v = s.val.get() + (at - c);
            const double a = *v;
            for (; at != e; ++at, ++v) {
              const int j = *at;
              if (!seen[j]) {
                seen[j] = 1;
                cols.push_back(j);
              }
              acc[j] = a * *v + acc[j];
            }
          }
          reduce(i, acc, cols.data(),
                 static_cast<std::ptrdiff_t>(cols.size()),
                 &per_row[i * nsums]);
          for (int j : cols) {
            acc[j] = 0;
            seen[j] = 0;
          }
        }
      });
  std::vector<double> total(nsums, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (int k = 0; k < nsums; ++k)
      total[k] = per_row[i * nsums + k] + total[k];
  return total;
}

std::string work_reason(double work, double max_work) {
  return "not computed: the products of the n by n matrices would "
         "take " +
         number(std::round(work)) +
         " multiply-adds, above "
         "the limit of " +
         number(max_work) +
         " (the bandwidth gives "
         "most fits most of the observations; a smaller one brings the "
         "tests within reach)";
}

// The work of one product, from the number of positive kernel weights
// of every fit, c by label, before any matrix is stored: the sum of their
// squares.
double product_work(const Data &data, const Index &index, const Labels &lab,
                    const std::vector<double> &bw, const Settings &settings,
                    std::vector<double> &c) {
  const std::ptrdiff_t n = data.n;
  const bool gather = gathering(index, settings);
  const Index::Impl &g = impl_of(index);
  c.assign(n, 0);
  run_blocks(n, thread_count(settings, n), Settings{},
             [&](int, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &) {
               std::vector<std::ptrdiff_t> slots;
               Index::Impl::Near near;
               for (std::ptrdiff_t q = begin; q < end; ++q) {
                 const std::ptrdiff_t i = lab.old[q];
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
                 c[q] = static_cast<double>(k);
               }
             });
  double work = 0;
  for (double k : c) work = k * k + work;
  return work;
}

// R0 = I - L, L = H + H' - H'H of rank at most 2m, entry by entry and by
// label: the global fit's response-to-coefficient matrix h_j = C x_j w_j
// and Z = X'X give L_ij = x_i.h_j + x_j.h_i - h_i'Z h_j. As P M P', P =
// [X G] (n by 2m, G's rows the h_j) and M = [0 I; I -Z], its sum of
// squares is tr((M Q)^2) with Q = P'P, O(n m^2).
struct GlobalR0 {
  std::ptrdiff_t m = 0;
  std::vector<double> x, h, zh;  // by label, m each
  double low_square = 0;         // the sum of squares of L

  double operator()(std::ptrdiff_t i, std::ptrdiff_t j) const {
    const double *xi = &x[i * m], *xj = &x[j * m], *hi = &h[i * m],
                 *hj = &h[j * m], *zhj = &zh[j * m];
    double xh = 0, hx = 0, hzh = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      xh = xi[k] * hj[k] + xh;
      hx = xj[k] * hi[k] + hx;
      hzh = hi[k] * zhj[k] + hzh;
    }
    return (((i == j ? 1.0 : 0.0) - xh) - hx) + hzh;
  }

  // L_ii.
  double low(std::ptrdiff_t i) const {
    double xh = 0, hzh = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      xh = x[i * m + k] * h[i * m + k] + xh;
      hzh = h[i * m + k] * zh[i * m + k] + hzh;
    }
    return (xh + xh) - hzh;
  }
};

double low_square(const GlobalR0 &r0, const std::vector<double> &z) {
  const std::ptrdiff_t m = r0.m, p = 2 * m,
                       n = static_cast<std::ptrdiff_t>(r0.x.size()) / m;
  std::vector<double> q(p * p, 0), row(p);
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      row[k] = r0.x[j * m + k];
      row[m + k] = r0.h[j * m + k];
    }
    for (std::ptrdiff_t a = 0; a < p; ++a)
      for (std::ptrdiff_t b = 0; b < p; ++b)
        q[a * p + b] = row[a] * row[b] + q[a * p + b];
  }
  std::vector<double> mq(p * p, 0);
  for (std::ptrdiff_t b = 0; b < p; ++b)
    for (std::ptrdiff_t a = 0; a < m; ++a) {
      mq[a * p + b] = q[(m + a) * p + b];
      double zq = 0;
      for (std::ptrdiff_t c = 0; c < m; ++c)
        zq = z[c * m + a] * q[(m + c) * p + b] + zq;
      mq[(m + a) * p + b] = q[a * p + b] - zq;
    }
  double s = 0;
  for (std::ptrdiff_t a = 0; a < p; ++a)
    for (std::ptrdiff_t b = 0; b < p; ++b)
      s = mq[a * p + b] * mq[b * p + a] + s;
  return s;
}

GlobalR0 global_r0(const Data &data, const Labels &lab) {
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
  std::vector<double> z(m * m, 0);
  for (std::ptrdiff_t p = 0; p < m; ++p)
    for (std::ptrdiff_t q = 0; q < m; ++q) {
      double s = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j)
        s = data.at(j, p) * data.at(j, q) + s;
      z[q * m + p] = s;
    }
  GlobalR0 r0;
  r0.m = m;
  r0.x.resize(n * m);
  r0.h.resize(n * m);
  r0.zh.resize(n * m);
  for (std::ptrdiff_t q = 0; q < n; ++q) {
    const std::ptrdiff_t j = lab.old[q];
    for (std::ptrdiff_t p = 0; p < m; ++p) {
      r0.x[q * m + p] = data.at(j, p);
      r0.h[q * m + p] = g.xtxinvx[j * m + p];
    }
    for (std::ptrdiff_t p = 0; p < m; ++p) {
      double s = 0;
      for (std::ptrdiff_t c = 0; c < m; ++c)
        s = z[c * m + p] * r0.h[q * m + c] + s;
      r0.zh[q * m + p] = s;
    }
  }
  r0.low_square = low_square(r0, z);
  return r0;
}

// A sum of squares over all n^2 entries from its part over the entries
// a product touched (pattern) and the low-rank term's own: the rest of
// the entries hold the low-rank term alone, whose squares there are its
// whole sum of squares less those on the pattern (at least 0, though
// rounding may take the difference below).
double with_rest(double pattern, double low_total, double low_pattern) {
  return pattern + std::max(0.0, low_total - low_pattern);
}

// delta_1, delta_2, tr(R0), nu_1 and nu_2 into r. R1 = T'T with T = I - S;
// its rows are the rows of S, negated, plus 1 on the diagonal. R0 - R1 =
// (I - R1) - L: outside the pattern of R1 it is -L.
void r1_traces(const Data &data, const Index &index, const Labels &lab,
               const std::vector<double> &bw, const Settings &settings,
               const std::vector<double> &expected, const GlobalR0 &r0,
               Sparse &t, StationarityTests &r) {
  const std::ptrdiff_t n = data.n, m = data.m;
  sparse_rows(
      data, index, lab, bw, settings, expected,
      [&](std::ptrdiff_t i, const double *col, std::ptrdiff_t j) {
        double s = 0;
        for (std::ptrdiff_t k = 0; k < m; ++k) s = data.at(i, k) * col[k] + s;
        return (i == j ? 1.0 : 0.0) - s;
      },
      t);
  const std::vector<double> sums = gram_sums(
      t, n, 5, settings,
      [&](std::ptrdiff_t i, const double *row, const int *cols,
          std::ptrdiff_t count, double *out) {
        // R0 and R1 are symmetric: twice the part right of the diagonal.
        double sq = 0, dsq = 0, lsq = 0;
        for (std::ptrdiff_t c = 1; c < count; ++c) {
          const std::ptrdiff_t j = cols[c];
          const double r0ij = r0(i, j), d = r0ij - row[j];
          sq = row[j] * row[j] + sq;
          dsq = d * d + dsq;
          lsq = r0ij * r0ij + lsq;
        }
        const double r0ii = r0(i, i), d = r0ii - row[i], lii = r0.low(i);
        out[0] = row[i];
        out[1] = row[i] * row[i] + 2.0 * sq;
        out[2] = r0ii;
        out[3] = d * d + 2.0 * dsq;
        out[4] = lii * lii + 2.0 * lsq;
      });
  r.delta1 = sums[0];
  r.delta2 = sums[1];
  r.tr_r0 = sums[2];
  r.nu1 = sums[2] - sums[0];
  r.nu2 = with_rest(sums[3], r0.low_square, sums[4]);
}

// gamma_1 and gamma_2 of column k. A_k = B_k'B_k / n - c c', c the column
// means of B_k: outside the pattern of B_k'B_k it is -c c'.
std::vector<double> gamma_traces(const Data &data, const Index &index,
                                 const Labels &lab,
                                 const std::vector<double> &bw,
                                 const Settings &settings,
                                 const std::vector<double> &expected,
                                 Sparse &b, std::ptrdiff_t k) {
  const std::ptrdiff_t n = data.n;
  const double nn = static_cast<double>(n);
  sparse_rows(
      data, index, lab, bw, settings, expected,
      [&](std::ptrdiff_t, const double *col, std::ptrdiff_t) {
        return col[k];
      },
      b);
  std::vector<double> c(n, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t e = b.start[i]; e < b.start[i + 1]; ++e)
      c[b.col[e]] = b.val[e] + c[b.col[e]];
  double cc = 0;
  for (double &e : c) {
    e = e / nn;
    cc = e * e + cc;
  }
  const std::vector<double> sums =
      gram_sums(b, n, 3, settings,
                [&](std::ptrdiff_t i, const double *row, const int *cols,
                    std::ptrdiff_t count, double *out) {
                  double sq = 0, csq = 0;
                  for (std::ptrdiff_t t = 1; t < count; ++t) {
                    const std::ptrdiff_t j = cols[t];
                    const double a = (row[j] - nn * c[i] * c[j]) / nn,
                                 cij = c[i] * c[j];
                    sq = a * a + sq;
                    csq = cij * cij + csq;
                  }
                  const double aii = (row[i] - nn * c[i] * c[i]) / nn,
                               cii = c[i] * c[i];
                  out[0] = aii;
                  out[1] = aii * aii + 2.0 * sq;
                  out[2] = cii * cii + 2.0 * csq;
                });
  return {sums[0], with_rest(sums[1], cc * cc, sums[2])};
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
                                     double max_work) {
  validate(data);
  const std::ptrdiff_t n = data.n, m = data.m;
  count32(n);  // the matrices' column indices
  StationarityTests r;
  const Index index(data);
  const Labels lab(data, index);
  std::vector<double> expected;
  const double work =
      product_work(data, index, lab, local.bw, settings, expected);
  if (work > max_work) {
    r.reason = work_reason(work, max_work);
    return r;
  }
  const GlobalR0 r0 = global_r0(data, lab);
  Sparse s;
  r1_traces(data, index, lab, local.bw, settings, expected, r0, s, r);
  const GwrVariance gwr = gwr_variance(r, local);
  f1_f2(r, global, local, gwr);
  const std::vector<double> v2 = estimate_variance(local, n, m);
  for (std::ptrdiff_t k = 0; k < m; ++k)
    add_f3(r,
           gamma_traces(data, index, lab, local.bw, settings, expected, s, k),
           v2[k], gwr);
  r.computed = true;
  return r;
}

}  // namespace zelvan::gwr
