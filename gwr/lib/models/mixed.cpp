// Mixed GWR on two passes of gathered fits of the local columns; see
// zelvan_gwr/mixed.h for the algebra. Each fit writes only its own
// observation's terms; every sum over the observations (A'PA, S_l'PA, B'B,
// the criteria) runs afterwards in observation order, so no figure depends
// on the thread count or on the gathered or full path.
#include "zelvan_gwr/mixed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fit/gather.h"
#include "fit/index.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "models/family.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

using detail::count32;
using detail::first_failure;
using detail::thread_count;
using detail::Workspace;

namespace {

// Serves as the score of a Poisson or binomial fit that fails, and as the AICc when its correction
// has no positive denominator, so a search for the smallest score passes over both.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Whether every value changed by at most tol (1 + |new|).
bool converged_all(const std::vector<double> &old,
                   const std::vector<double> &now, double tol) {
  // The comparison is negated so that a NaN in either vector counts as not converged. Indexing
  // follows now, so old must be at least as long. With tol 0.01 and a new value of 4, a change of
  // up to 0.05 passes.
  for (std::size_t k = 0; k < now.size(); ++k)
    if (!(std::fabs(now[k] - old[k]) <= tol * (1.0 + std::fabs(now[k]))))
      return false;
  return true;
}

// The columns of 0..m-1 that are not global, in ascending order whatever the order of global: m =
// 4 with {1, 3} gives {0, 2}. The ascending order fixes which position a local column takes in the
// reduced data.
std::vector<std::ptrdiff_t> complement(
    std::ptrdiff_t m, const std::vector<std::ptrdiff_t> &global) {
  std::vector<std::ptrdiff_t> out;
  for (std::ptrdiff_t k = 0; k < m; ++k)
    if (std::find(global.begin(), global.end(), k) == global.end())
      out.push_back(k);
  return out;
}

// Takes the list by value, so the caller's copy keeps its order. Sorting puts duplicates side by
// side, so comparing neighbours finds them: {3, 1, 3} becomes {1, 3, 3} and throws.
std::vector<std::ptrdiff_t> checked(const Data &data,
                                    std::vector<std::ptrdiff_t> global) {
  std::sort(global.begin(), global.end());
  for (std::size_t a = 0; a < global.size(); ++a) {
    // The range test must come before the duplicate test, which uses the column as an index into
    // the names.
    if (global[a] < 0 || global[a] >= data.m)
      throw Error("the global column " + std::to_string(global[a]) +
                  " is not one of the " + std::to_string(data.m) +
                  " columns");
    if (a > 0 && global[a] == global[a - 1])
      throw Error("the global column " + data.names[global[a]] +
                  " is named twice");
  }
  return global;
}

// The design is column-major, so column k is the run of n values from k * n. The new columns
// follow the order of cols, and an empty cols gives a design with m = 0 that keeps y, the
// coordinates and the weights.
Data with_columns(const Data &data, const std::vector<std::ptrdiff_t> &cols) {
  Data d;
  d.n = data.n;
  d.m = static_cast<std::ptrdiff_t>(cols.size());
  d.y = data.y;
  d.u = data.u;
  d.v = data.v;
  d.wt2 = data.wt2;
  d.x.reserve(d.n * d.m);
  for (std::ptrdiff_t k : cols) {
    // The names may be fewer than the columns; a column without one is still copied.
    if (static_cast<std::ptrdiff_t>(data.names.size()) > k)
      d.names.push_back(data.names[k]);
    d.x.insert(d.x.end(), data.x.begin() + k * data.n,
               data.x.begin() + (k + 1) * data.n);
  }
  return d;
}

// The local fits of one pass, over the observations each fit gathers (or
// all n): fit(t, i, view) runs for every observation on some thread t.
struct View {
  // Pointers into the buffers of the data or of one thread's gather. In the gathered case they
  // hold only until the same thread starts its next fit, so a callback must copy what it wants to
  // keep, as pass 1 does with the rows of S_l.
  const double *x, *y, *u, *v, *wt2;
  std::ptrdiff_t c;
  Workspace *w;
  const std::ptrdiff_t *ids;  // the observation of each of the c
};

// Runs one callback per observation and hides whether the fit sees a gathered subset or all n
// rows. It keeps references to the data and the index, so both must outlive it. Workspaces are
// held per thread: a callback may use its view freely but must write shared results only at its
// own observation i.
class Pass {
 public:
  Pass(const Data &d, const Index &index, const Settings &settings)
      : d_(d),
        g_(impl_of(index)),
        gather_(gathering(index, settings)),
        count_(thread_count(settings, d.n)) {
    if (gather_) {
      gs_.assign(count_, detail::Gather(d.m));
      ids_.resize(count_);
    } else {
      // Without gathering, the threads share the data itself and differ only in their workspace.
      // The ids are then the identity, so callbacks can map rows to observations the same way on
      // both paths.
      ws_.assign(count_, Workspace(d.n, d.m));
      all_.resize(d.n);
      for (std::ptrdiff_t j = 0; j < d.n; ++j) all_[j] = j;
    }
  }

  template <class F>
  void run(const std::vector<double> &bw, const Settings &settings,
           const F &fit) {
    const std::ptrdiff_t n = d_.n;
    std::vector<std::ptrdiff_t> order(n);
    for (std::ptrdiff_t i = 0; i < n; ++i) order[i] = i;
    if (gather_) {
      // Neighbouring fits share the index's cache; the order of the visits
      // changes no result.
      std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> key(n);
      // Pairing the key with i makes the sort order unique even when several points have the same
      // key.
      for (std::ptrdiff_t i = 0; i < n; ++i)
        key[i] = {g_.visit_key(d_.u[i], d_.v[i]), i};
      std::sort(key.begin(), key.end());
      for (std::ptrdiff_t q = 0; q < n; ++q) order[q] = key[q].second;
    }
    detail::run_blocks(n, count_, settings,
                       [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                           std::atomic<std::ptrdiff_t> &done) {
                         detail::Tally tally(done);
                         for (std::ptrdiff_t q = b; q < e; ++q, ++tally) {
                           // Blocks are cut from the visiting order, so q is only a position; the
                           // callback and the bandwidth need the observation number i behind it.
                           const std::ptrdiff_t i = order[q];
                           fit(t, i, at(t, i, bw[i]));
                         }
                       });
  }

 private:
  View at(int t, std::ptrdiff_t i, double bw) {
    if (!gather_) {
      Workspace &w = ws_[t];
      return {d_.x.data(),   d_.y.data(), d_.u.data(), d_.v.data(),
              d_.wt2.data(), d_.n,        &w,          all_.data()};
    }
    detail::Gather &a = gs_[t];
    // The gather is driven by the index alone, so y and the weights of a gathered fit are those
    // the index was built on. The index and the data given to the constructor must therefore
    // agree.
    a.take(g_, d_.u[i], d_.v[i], bw);
    std::vector<std::ptrdiff_t> &ids = ids_[t];
    ids.resize(a.d.n);
    // Rows of the gathered data have their own numbering; this maps them back to observations,
    // which callbacks need to reach n-long arrays such as the global columns.
    for (std::ptrdiff_t s = 0; s < a.d.n; ++s) ids[s] = a.id(g_, s);
    Workspace &w = a.workspace();
    return {a.d.x.data(),   a.d.y.data(), a.d.u.data(), a.d.v.data(),
            a.d.wt2.data(), a.d.n,        &w,           ids.data()};
  }

  const Data &d_;
  const Index::Impl &g_;
  bool gather_;
  int count_;
  std::vector<detail::Gather> gs_;
  std::vector<std::vector<std::ptrdiff_t>> ids_;
  std::vector<Workspace> ws_;
  std::vector<std::ptrdiff_t> all_;
};

// One gwregse_ fit at observation i over the view; whether it holds.
bool fit_at(const Data &d, std::ptrdiff_t i, double bwi, const View &o) {
  // Written as a negation so that a NaN bandwidth is refused along with zero and negative ones. An
  // empty neighbourhood is refused before the solver is called.
  if (!(bwi > 0) || o.c == 0) return false;
  const int one = 1, n1 = count32(o.c), m32 = count32(d.m);
  Workspace &w = *o.w;
  // The regression point comes from the full data at i while the rows come from the view, whose
  // numbering may differ. On return the workspace holds the coefficients, their variance factors
  // and xtxinvx, the m by c matrix that maps the view's y to the coefficients.
  gwregse_(o.x, o.y, o.u, o.v, &d.u[i], &d.v[i], &bwi, w.wt.data(), o.wt2,
           w.xtx.data(), w.xty.data(), w.rx.data(), w.xtxinv.data(),
           w.xtxinvx.data(), w.b.data(), w.seb.data(), w.btmp.data(),
           w.sebtmp.data(), &n1, &one, &m32, w.lw.data(), w.mw.data(), &w.ok);
  return detail::fit_holds(w.ok, w, o.c, d.m);
}

// The model up to the local coefficients: everything a criterion needs.
struct Core {
  std::vector<double> bw;
  Terms terms;  // yhat, S_ii, row sums of squares (no coefficients yet)
  std::ptrdiff_t failed = -1;   // the first singular local fit
  bool collinear = false;       // A'PA singular
  std::vector<double> xg;       // n by m_g, the global columns
  std::vector<double> a, G, V;  // a-hat, (A'PA)^-1, G B'B G
  std::vector<double> B;        // n by m_g
};

// x' M y for an m by m matrix M (column-major), summed in index order.
double quad(const double *x, const std::vector<double> &M, const double *y,
            std::ptrdiff_t m, std::ptrdiff_t sx = 1, std::ptrdiff_t sy = 1) {
  double s = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    double r = 0;
    for (std::ptrdiff_t l = 0; l < m; ++l) r = M[l * m + k] * y[l * sy] + r;
    s = x[k * sx] * r + s;
  }
  return s;
}

// var: the variance of each observation's response relative to sigma^2
// (nullptr: 1 each), for V and the local variance factors.
Core core(const Data &dl, const Index &index, const std::vector<double> &xg,
          std::ptrdiff_t mg, const Bandwidth &bandwidth,
          const Settings &settings,
          const std::vector<double> *var = nullptr) {
  const std::ptrdiff_t n = dl.n, ml = dl.m;
  Core c;
  c.bw = block_bandwidths(dl, index, bandwidth, 0, n, settings);
  c.xg = xg;
  Terms &p = c.terms;
  p.begin = 0;
  p.end = n;
  p.m = ml;
  p.bw = c.bw;
  p.yhat.assign(n, 0);
  p.sii.assign(n, 0);
  p.sts.assign(n, 0);
  // Pass 1: the rows of S_l, kept (ids and values), and S_l X_g.
  std::vector<std::vector<std::ptrdiff_t>> rid(ml > 0 ? n : 0);
  std::vector<std::vector<double>> rs(ml > 0 ? n : 0);
  std::vector<double> sxg(n * mg, 0.0);
  if (ml > 0) {
    std::atomic<std::ptrdiff_t> failed{n};
    Pass pass(dl, index, settings);
    pass.run(c.bw, settings, [&](int, std::ptrdiff_t i, const View &o) {
      // An observation beyond a known failure cannot be the first one, so it is skipped. Those
      // before it still run, which keeps the reported index the same for any order of threads.
      if (i > failed.load(std::memory_order_relaxed)) return;
      if (!fit_at(dl, i, c.bw[i], o)) {
        first_failure(failed, i);
        return;
      }
      const double *row = o.w->xtxinvx.data();
      std::vector<std::ptrdiff_t> &ids = rid[i];
      std::vector<double> &s = rs[i];
      ids.assign(o.ids, o.ids + o.c);
      s.resize(o.c);
      double fit = 0, sq = 0, diag = 0;
      for (std::ptrdiff_t j = 0; j < o.c; ++j) {
        // Column j of xtxinvx holds the weights of observation j in the ml coefficients. Its
        // product with the covariates of i is S_l(i, j), the share of y_j in the fitted value at
        // i.
        const double *col = row + j * ml;
        double e = 0;
        for (std::ptrdiff_t k = 0; k < ml; ++k)
          e = dl.x[k * n + i] * col[k] + e;
        s[j] = e;
        fit = e * o.y[j] + fit;
        sq = e * e + sq;
        // The view's rows need not start at or be ordered around i, so the diagonal entry is found
        // by its id.
        if (o.ids[j] == i) diag = e;
      }
      p.yhat[i] = fit;
      p.sii[i] = diag;
      p.sts[i] = sq;
      // Row i of S_l applied to the global columns, through the ids because xg is indexed by
      // observation and s by position in the view.
      for (std::ptrdiff_t g = 0; g < mg; ++g) {
        double f = 0;
        for (std::ptrdiff_t j = 0; j < o.c; ++j)
          f = s[j] * xg[g * n + ids[j]] + f;
        sxg[g * n + i] = f;
      }
    });
    // After a failure some rows were not filled, so nothing that sums over the observations can be
    // formed.
    if (failed < n) {
      c.failed = p.failed = failed;
      return c;
    }
  }
  // With no global column S is S_l itself, and the terms of pass 1 are already final.
  if (mg == 0) return c;

  // The global part: A = (I - S_l) X_g, y~ = (I - S_l) y, a-hat = G A'P y~.
  std::vector<double> A(n * mg), yt(n);
  // With no local column sxg and yhat are still zero, so A is X_g and y~ is y, and the model
  // reduces to one weighted regression.
  for (std::ptrdiff_t e = 0; e < n * mg; ++e) A[e] = xg[e] - sxg[e];
  for (std::ptrdiff_t i = 0; i < n; ++i) yt[i] = dl.y[i] - p.yhat[i];
  // A column the local fits reproduce leaves only rounding in A, which
  // no test of A'PA's conditioning can tell from data: its norm must keep
  // more than 1e-7 of the column's own.
  for (std::ptrdiff_t g = 0; g < mg; ++g) {
    double sa = 0, sx = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      sa = A[g * n + i] * A[g * n + i] + sa;
      sx = xg[g * n + i] * xg[g * n + i] + sx;
    }
    // The sums are squares, so the limit 1e-7 on the norm becomes 1e-14. For a column of ones over
    // 100 observations sx is 100 and sa must exceed 1e-12. The negated test also catches a column
    // of zeros and a NaN.
    if (!(sa > 1e-14 * sx)) {
      c.collinear = true;
      // Marks the terms as failed for a score that sees only the terms. The 0 is a flag and does
      // not point to observation 0; fit_mixed therefore tests collinear before it looks at failed.
      p.failed = 0;
      return c;
    }
  }
  {
    const int n1 = count32(n), m32 = count32(mg);
    Workspace w(0, mg);
    c.a.assign(mg, 0);
    int ifail = 0;
    // Regresses y~ on A with the weights wt2. This gives a-hat, and the inverse it leaves in the
    // workspace is kept as G for the variances and the trace.
    fitreg_(A.data(), yt.data(), dl.wt2.data(), w.xtx.data(), w.xty.data(),
            w.rx.data(), w.xtxinv.data(), c.a.data(), &n1, &m32, w.lw.data(),
            w.mw.data(), &ifail);
    if (ifail || !detail::design_holds(w.xtx.data(), w.xtxinv.data(),
                                       dl.wt2.data(), n, mg)) {
      c.collinear = true;
      p.failed = 0;
      return c;
    }
    c.G = w.xtxinv;
  }
  // B = PA - S_l'PA, the transpose product in increasing i.
  std::vector<double> &B = c.B;
  // Since a-hat = G A'P (I - S_l) y, it equals G B'y with B = (I - S_l)'PA. B therefore carries
  // the whole dependence of a-hat on y, which V, the diagonal of S and the variances of the local
  // coefficients build on.
  B.assign(n * mg, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t g = 0; g < mg; ++g)
      B[g * n + i] = dl.wt2[i] * A[g * n + i];
  // Row i of S_l adds s[j] times (PA)(i, g) to the entry of observation ids[j]. Observations share
  // targets, so this runs serially; doing it inside the pass would let threads write the same
  // entries.
  if (ml > 0) {
    std::vector<double> Q(n * mg, 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::vector<std::ptrdiff_t> &ids = rid[i];
      const std::vector<double> &s = rs[i];
      for (std::ptrdiff_t g = 0; g < mg; ++g) {
        const double pa = dl.wt2[i] * A[g * n + i];
        double *q = Q.data() + g * n;
        for (std::size_t j = 0; j < ids.size(); ++j)
          q[ids[j]] = s[j] * pa + q[ids[j]];
      }
    }
    for (std::ptrdiff_t e = 0; e < n * mg; ++e) B[e] = B[e] - Q[e];
  }
  // V = G B'B G.
  std::vector<double> btb(mg * mg), gb(mg * mg);
  // With var, observation i enters with its relative variance, so V is the covariance of a-hat for
  // responses of unequal variance; without it every observation counts as 1.
  for (std::ptrdiff_t k = 0; k < mg; ++k)
    for (std::ptrdiff_t l = 0; l < mg; ++l) {
      double s = 0;
      for (std::ptrdiff_t i = 0; i < n; ++i)
        s = var ? (B[k * n + i] * (*var)[i]) * B[l * n + i] + s
                : B[k * n + i] * B[l * n + i] + s;
      btb[l * mg + k] = s;
    }
  for (std::ptrdiff_t k = 0; k < mg; ++k)
    for (std::ptrdiff_t l = 0; l < mg; ++l) {
      double s = 0;
      for (std::ptrdiff_t r = 0; r < mg; ++r)
        s = c.G[r * mg + k] * btb[l * mg + r] + s;
      gb[l * mg + k] = s;
    }
  c.V.assign(mg * mg, 0);
  for (std::ptrdiff_t k = 0; k < mg; ++k)
    for (std::ptrdiff_t l = 0; l < mg; ++l) {
      double s = 0;
      for (std::ptrdiff_t r = 0; r < mg; ++r)
        s = gb[r * mg + k] * c.G[l * mg + r] + s;
      c.V[l * mg + k] = s;
    }
  // Each observation's terms of S = S_l + A G B'.
  std::vector<double> sb(mg);
  // The fitted value is S_l y + A a-hat. The diagonal gains row i of A times G times row i of B,
  // which is (A G B')(i, i).
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double f = p.yhat[i];
    for (std::ptrdiff_t g = 0; g < mg; ++g) f = A[g * n + i] * c.a[g] + f;
    p.yhat[i] = f;
    p.sii[i] = quad(&A[i], c.G, &B[i], mg, n, n) + p.sii[i];
    // sb is row i of S_l times B, the link between the local row and the global correction. With
    // no local column there are no stored rows to read and it stays zero.
    for (std::ptrdiff_t g = 0; g < mg; ++g) {
      double s = 0;
      if (ml > 0) {
        const std::vector<std::ptrdiff_t> &ids = rid[i];
        const std::vector<double> &r = rs[i];
        for (std::size_t j = 0; j < ids.size(); ++j)
          s = r[j] * B[g * n + ids[j]] + s;
      }
      sb[g] = s;
    }
    const double cross = quad(sb.data(), c.G, &A[i], mg, 1, n);
    // The row of S is s_i + A_i G B', so its sum of squares expands to |s_i|^2 + 2 s_i B G A_i' +
    // A_i V A_i'. The first part is already in sts from pass 1.
    p.sts[i] = (2.0 * cross + p.sts[i]) + quad(&A[i], c.V, &A[i], mg, n, n);
  }
  return c;
}

// The split of the design: dl holds the local columns and xg the global ones, while global and
// local give their positions in the caller's data, both ascending. Results are put back in place
// through these positions.
struct Prepared {
  std::vector<std::ptrdiff_t> global, local;
  Data dl;
  std::vector<double> xg;
};

Prepared prepare(const Data &data,
                 const std::vector<std::ptrdiff_t> &global) {
  // Validation comes first because the copies below index x by n and m without checks.
  validate(data);
  Prepared p;
  p.global = checked(data, global);
  p.local = complement(data.m, p.global);
  p.dl = with_columns(data, p.local);
  const std::ptrdiff_t n = data.n;
  for (std::ptrdiff_t k : p.global)
    p.xg.insert(p.xg.end(), data.x.begin() + k * n,
                data.x.begin() + (k + 1) * n);
  return p;
}

}  // namespace

// Turns names into ascending column positions, so the order in which the names are given does not
// matter. An unknown or repeated name throws; an empty list gives an empty result.
std::vector<std::ptrdiff_t> columns_named(
    const Data &data, const std::vector<std::string> &names) {
  std::vector<std::ptrdiff_t> out;
  for (const std::string &name : names) {
    const auto at = std::find(data.names.begin(), data.names.end(), name);
    if (at == data.names.end())
      throw Error("--global names " + name +
                  ", which is not a column of the model (the columns are "
                  "those of --x and Intercept)");
    const std::ptrdiff_t k = at - data.names.begin();
    if (std::find(out.begin(), out.end(), k) != out.end())
      throw Error("--global names " + name + " twice");
    out.push_back(k);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Data local_part(const Data &data, const std::vector<std::ptrdiff_t> &global) {
  return with_columns(data, complement(data.m, checked(data, global)));
}

// Needs only the first pass, since the criteria use the fitted values and the terms of S and not
// the local coefficients. A singular or collinear fit is not thrown here but reaches score_of
// through the failed mark in the terms.
double mixed_score(const Data &data,
                   const std::vector<std::ptrdiff_t> &global,
                   const Bandwidth &bw, Criterion criterion,
                   const Settings &settings) {
  const Prepared pr = prepare(data, global);
  const Index index(pr.dl);
  const Core c =
      core(pr.dl, index, pr.xg, static_cast<std::ptrdiff_t>(pr.global.size()),
           bw, settings);
  return score_of(pr.dl, criterion, c.terms);
}

namespace {

// The mixed model; var as for core(); without r2 the local R^2 is left 0.
Mixed fit_mixed(const Data &data, const std::vector<std::ptrdiff_t> &global,
                const Bandwidth &bandwidth, const Settings &settings,
                const std::vector<double> *var, bool r2_pass) {
  const Prepared pr = prepare(data, global);
  const Data &dl = pr.dl;
  const std::ptrdiff_t n = data.n, ml = dl.m,
                       mg = static_cast<std::ptrdiff_t>(pr.global.size());
  const Index index(dl);
  Core c = core(dl, index, pr.xg, mg, bandwidth, settings, var);
  if (c.collinear)
    throw Error(
        "the global columns are collinear with the local part at " +
        describe(bandwidth) +
        ": a global column is (nearly) explained by the local fits; make "
        "it local or leave it out");
  Terms &p = c.terms;
  if (p.failed >= 0)
    (void)assemble(dl, bandwidth, std::move(p), {});  // throws
  // Pass 2: the local coefficients of y - X_g a-hat and their variance
  // factors.
  p.b.assign(n * ml, 0);
  p.seb.assign(n * ml, 0);
  if (ml > 0) {
    // Once a-hat is fixed, the local coefficients are those of an ordinary local fit to y - X_g
    // a-hat, with the same design and bandwidths as pass 1.
    Data dy = dl;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double f = dy.y[i];
      for (std::ptrdiff_t g = 0; g < mg; ++g)
        f = f - c.xg[g * n + i] * c.a[g];
      dy.y[i] = f;
    }
    // Gathered fits take y from the index, so the index of dl would feed them the unadjusted
    // response.
    const Index index2(dy);
    std::atomic<std::ptrdiff_t> failed{n};
    Pass pass(dy, index2, settings);
    // Scratch space per thread, sized by the same thread count as the pass so that t stays in
    // range.
    std::vector<std::vector<double>> cv(thread_count(settings, n));
    pass.run(c.bw, settings, [&](int t, std::ptrdiff_t i, const View &o) {
      if (!fit_at(dy, i, c.bw[i], o)) {
        first_failure(failed, i);
        return;
      }
      const Workspace &w = *o.w;
      std::vector<double> &ch = cv[t];
      ch.resize(2 * mg);
      for (std::ptrdiff_t k = 0; k < ml; ++k) {
        // Starts from the sum of squares of r_k, the row that maps the view's y to coefficient k.
        // With var the solver's factor does not apply, so the sum is formed again with each square
        // weighted by its observation's variance.
        double f = w.seb[k];
        if (var) {
          f = 0;
          for (std::ptrdiff_t j = 0; j < o.c; ++j) {
            const double r = w.xtxinvx[j * ml + k];
            f = (r * r) * (*var)[o.ids[j]] + f;
          }
        }
        if (mg > 0) {
          // c = X_g' r_k and h = B' r_k over the c observations.
          for (std::ptrdiff_t g = 0; g < mg; ++g) {
            double sc = 0, sh = 0;
            for (std::ptrdiff_t j = 0; j < o.c; ++j) {
              const double r = w.xtxinvx[j * ml + k];
              sc = r * c.xg[g * n + o.ids[j]] + sc;
              sh = var ? (r * (*var)[o.ids[j]]) * c.B[g * n + o.ids[j]] + sh
                       : r * c.B[g * n + o.ids[j]] + sh;
            }
            ch[g] = sc;
            ch[mg + g] = sh;
          }
          // As a-hat depends on y too, the coefficient's full row is r_k - c'G B'. Its sum of
          // squares is r_k r_k' - 2 c'G h + c'V c, and leaving out the last two terms would treat
          // a-hat as known exactly.
          f = f - 2.0 * quad(ch.data(), c.G, ch.data() + mg, mg);
          f = quad(ch.data(), c.V, ch.data(), mg) + f;
        }
        p.b[k * n + i] = w.b[k];
        // This is a variance factor, not yet a standard error; it still lacks the scale and the
        // square root.
        p.seb[k * n + i] = f;
      }
    });
    if (failed < n)
      throw Error("the local fit at observation " +
                  std::to_string(failed + 1) + " is singular with " +
                  describe(bandwidth) + "; a larger bandwidth is needed");
  }
  // Uses the original y and the fitted values of the whole model, global part included. It must
  // run before assemble, which is handed the terms by move.
  std::vector<double> residual(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) residual[i] = dl.y[i] - p.yhat[i];
  std::vector<double> r2 =
      r2_pass ? local_r2_block(dl, index, c.bw, residual, 0, n, settings)
              : std::vector<double>(n, 0.0);
  Mixed out;
  out.global = pr.global;
  out.local = pr.local;
  out.a = c.a;
  out.fit = assemble(dl, bandwidth, std::move(p), std::move(r2));
  // The global standard errors share the sigma and the degrees of freedom of the assembled fit, so
  // they can only be formed after it.
  const double sigma2 = out.fit.sigma * out.fit.sigma;
  for (std::ptrdiff_t g = 0; g < mg; ++g) {
    out.a_seb.push_back(c.V[g * mg + g]);
    out.a_se.push_back(std::sqrt(sigma2 * c.V[g * mg + g]));
    out.a_t.push_back(out.a[g] / out.a_se[g]);
    out.a_p.push_back(t_p_value(out.a_t[g], out.fit.df));
  }
  return out;
}

}  // namespace

Mixed calibrate_mixed(const Data &data,
                      const std::vector<std::ptrdiff_t> &global,
                      const Bandwidth &bandwidth, const Settings &settings) {
  return fit_mixed(data, global, bandwidth, settings, nullptr, true);
}

// Puts the mixed result into the shape of a purely local one, with the columns in the caller's
// order. With global {1} and local {0, 2}, the second local column moves from offset n to offset
// 2n.
Local as_local(const Data &data, const Mixed &fit) {
  const std::ptrdiff_t n = data.n, m = data.m;
  Local r = fit.fit;
  r.b.assign(n * m, 0);
  r.seb.assign(n * m, 0);
  r.se.assign(n * m, 0);
  r.t.assign(n * m, 0);
  const auto put = [&](std::ptrdiff_t k, const double *b, const double *seb,
                       const double *se, const double *t,
                       std::ptrdiff_t step) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      r.b[k * n + i] = b[i * step];
      r.seb[k * n + i] = seb[i * step];
      r.se[k * n + i] = se[i * step];
      r.t[k * n + i] = t[i * step];
    }
  };
  // Step 0 reads the same address for every observation, so a global coefficient and its errors
  // are repeated down its column.
  for (std::size_t g = 0; g < fit.global.size(); ++g)
    put(fit.global[g], &fit.a[g], &fit.a_seb[g], &fit.a_se[g], &fit.a_t[g],
        0);
  for (std::size_t l = 0; l < fit.local.size(); ++l) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(l) * n;
    put(fit.local[l], &fit.fit.b[at], &fit.fit.seb[at], &fit.fit.se[at],
        &fit.fit.t[at], 1);
  }
  return r;
}

Selection select_mixed(const Data &data,
                       const std::vector<std::ptrdiff_t> &global, Kind kind,
                       Criterion criterion, const Settings &settings,
                       const SearchHooks &hooks, double tol,
                       const Bracket *bracket) {
  const Prepared pr = prepare(data, global);
  if (pr.local.empty())
    throw Error(
        "every column is global: the model has no local part and no "
        "bandwidth to search");
  const Data &dl = pr.dl;
  const std::ptrdiff_t n = data.n,
                       mg = static_cast<std::ptrdiff_t>(pr.global.size());
  const Index index(dl);
  // Tests the local fits alone when the default range is sought. Collinearity of a global column
  // with the local part does not show here, only later in the score.
  const FitsOk ok = [&](const Bandwidth &b) {
    const std::vector<double> bw =
        block_bandwidths(dl, index, b, 0, n, settings);
    return fits_ok_block(dl, index, bw, 0, n, settings);
  };
  const Score sc = [&](const Bandwidth &b) {
    return score_of(dl, criterion,
                    core(dl, index, pr.xg, mg, b, settings).terms);
  };
  const Range range = bracket ? bracket_range(*bracket, kind, n)
                              : default_range(dl, index, kind, ok, settings);
  return search(n, range, sc, hooks, tol);
}

namespace {

using Cols = std::vector<std::ptrdiff_t>;
using ScoreOf = std::function<double(const Cols &, const Bandwidth &)>;
using BestOf = std::function<Bandwidth(const Cols &)>;

// Moves one local column at a time to the global side and compares criteria. A positive difference
// means the model got worse by holding that column constant: 210 against a base of 200 gives 10,
// which speaks for a varying coefficient.
VariabilityTest variability_with(const Data &data, const Cols &global,
                                 const Bandwidth &bw, Criterion criterion,
                                 bool research, const ScoreOf &score,
                                 const BestOf &best) {
  const Cols g = checked(data, global);
  VariabilityTest t;
  t.criterion = criterion;
  t.research = research;
  t.bandwidth = bw;
  t.score = score(g, bw);
  for (std::ptrdiff_t k : complement(data.m, g)) {
    Cols gk = g;
    gk.push_back(k);
    std::sort(gk.begin(), gk.end());
    VariabilityRow row;
    row.column = k;
    row.bandwidth = bw;
    // When the move would make every column global there is no bandwidth left to search, and
    // select_mixed would throw, so that row keeps the given one.
    if (research && static_cast<std::ptrdiff_t>(gk.size()) < data.m)
      row.bandwidth = best(gk);
    row.score = score(gk, row.bandwidth);
    row.difference = row.score - t.score;
    t.rows.push_back(row);
  }
  return t;
}

// Greedy selection at a fixed bandwidth: a round scores all single moves away from the starting
// side and takes the best. Columns do not move back, so it ends after at most m moves. With m = 4
// that is at most 1 + 4 + 3 + 2 + 1 = 11 scores.
VariableSelection selection_with(const Data &data, const Bandwidth &bw,
                                 Criterion criterion, bool from_global,
                                 const ScoreOf &score) {
  validate(data);
  VariableSelection sel;
  sel.from_global = from_global;
  sel.criterion = criterion;
  sel.bandwidth = bw;
  Cols g;
  if (from_global)
    for (std::ptrdiff_t k = 0; k < data.m; ++k) g.push_back(k);
  double best = score(g, bw);
  sel.path.push_back({-1, g, best});
  for (;;) {
    std::ptrdiff_t move = -1;
    double lowest = best;
    Cols chosen;
    for (std::ptrdiff_t k = 0; k < data.m; ++k) {
      const bool is_global = std::find(g.begin(), g.end(), k) != g.end();
      // Only columns still on the starting side are candidates: global ones when starting from all
      // global, local ones otherwise.
      if (is_global != from_global) continue;
      Cols gk;
      for (std::ptrdiff_t e : g)
        if (e != k) gk.push_back(e);
      if (!from_global) gk.push_back(k);
      std::sort(gk.begin(), gk.end());
      const double s = score(gk, bw);
      // The strict comparison means a move must improve the criterion. Among equal scores the
      // lowest column wins, and a NaN score is not chosen.
      if (s < lowest) {
        lowest = s;
        move = k;
        chosen = gk;
      }
    }
    if (move < 0) break;
    g = chosen;
    best = lowest;
    sel.path.push_back({move, g, best});
  }
  return sel;
}

}  // namespace

VariabilityTest variability_test(const Data &data, const Cols &global,
                                 const Bandwidth &bw, Criterion criterion,
                                 bool research, const Settings &settings,
                                 const Bracket *bracket) {
  return variability_with(
      data, global, bw, criterion, research,
      [&](const Cols &g, const Bandwidth &b) {
        return mixed_score(data, g, b, criterion, settings);
      },
      [&](const Cols &g) {
        return select_mixed(data, g, bw.kind, criterion, settings, {}, 1e-4,
                            bracket)
            .best;
      });
}

VariableSelection select_variables(const Data &data, const Bandwidth &bw,
                                   Criterion criterion, bool from_global,
                                   const Settings &settings) {
  return selection_with(data, bw, criterion, from_global,
                        [&](const Cols &g, const Bandwidth &b) {
                          return mixed_score(data, g, b, criterion, settings);
                        });
}

// ---- Poisson and binomial ----

MixedGlm calibrate_mixed_glm(const Data &data, const Cols &global,
                             const Bandwidth &bandwidth, const GlmOptions &o,
                             const Settings &settings) {
  validate_glm(data, o);
  const Cols g = checked(data, global);
  const std::ptrdiff_t n = data.n, m = data.m,
                       mg = static_cast<std::ptrdiff_t>(g.size()),
                       ml = m - mg;
  // The purely global fit supplies the starting coefficients and later the null deviance.
  const GlmGlobal start = fit_global_glm(data, o);
  std::vector<double> off(n, 0.0), eta(n);
  // The offset enters multiplicatively on the mean, hence its logarithm in the linear predictor.
  if (!o.offset.empty())
    for (std::ptrdiff_t j = 0; j < n; ++j) off[j] = std::log(o.offset[j]);
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double lin = off[j];
    for (std::ptrdiff_t k = 0; k < m; ++k)
      lin = data.at(j, k) * start.b[k] + lin;
    eta[j] = lin;
  }
  Data work = data;
  std::vector<double> var(n), old, now;
  Mixed fit;
  bool met = false;
  int it = 1;
  for (;; ++it) {
    if (it > o.max_iterations)
      throw Error(
          "the mixed " +
          std::string(o.family == Family::poisson ? "Poisson" : "binomial") +
          " fit did not converge in " + std::to_string(o.max_iterations) +
          " iterations with " + describe(bandwidth) +
          " (a response separated by the covariates?)");
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      double mu, a;
      detail::mean_weight(o.family, eta[j], mu, a);
      // The offset is taken out of the working response and added back to eta after the fit, so
      // the coefficients do not absorb it. With eta 0, offset term 0, y 1, mu 0.5, a 0.25 and
      // prior weight 1, the response is 0.5 / 0.25 = 2, the weight 0.25 and the variance 4.
      work.y[j] = (eta[j] - off[j]) + (data.y[j] - mu) / a;
      // Starts from the prior weights in data, not from those in work, or the factors of
      // successive rounds would multiply up.
      work.wt2[j] = data.wt2[j] * a;
      var[j] = 1.0 / work.wt2[j];
      if (!std::isfinite(work.y[j]) || !(work.wt2[j] > 0) ||
          !std::isfinite(var[j]))
        throw Error(
            "the mixed GLM's working weights left the range of a "
            "double at observation " +
            std::to_string(j + 1) + " with " + describe(bandwidth));
    }
    // The working response has unequal variances, so var is passed on for the variance factors.
    // The local R^2 pass is skipped because the result has no use for it.
    fit = fit_mixed(work, g, bandwidth, settings, &var, false);
    now = fit.a;
    now.insert(now.end(), fit.fit.b.begin(), fit.fit.b.end());
    for (std::ptrdiff_t j = 0; j < n; ++j) eta[j] = off[j] + fit.fit.yhat[j];
    // After the test passes one more round runs with weights taken at the settled predictor, and
    // the loop leaves here with that fit. If the test passes in round 5, the loop ends in round 6
    // and 6 is reported.
    if (met) break;
    // In the first round old is still empty and must not be indexed.
    if (it > 1 && converged_all(old, now, o.tolerance)) met = true;
    old = now;
  }
  MixedGlm r;
  r.family = o.family;
  r.global = fit.global;
  r.local = fit.local;
  r.bandwidth = bandwidth;
  r.bw = fit.fit.bw;
  r.iterations = it;
  r.a = fit.a;
  for (std::ptrdiff_t k = 0; k < mg; ++k) {
    // var already holds the full variance of the working response, so the factors are variances as
    // they stand and no estimated sigma is multiplied in. The p-value is accordingly the two-sided
    // normal one: |t| = 1.96 gives about 0.05.
    r.a_se.push_back(std::sqrt(fit.a_seb[k]));
    r.a_t.push_back(r.a[k] / r.a_se[k]);
    r.a_p.push_back(std::erfc(std::fabs(r.a_t[k]) / std::sqrt(2.0)));
  }
  r.b = fit.fit.b;
  r.se.resize(n * ml);
  r.t.resize(n * ml);
  for (std::ptrdiff_t e = 0; e < n * ml; ++e) {
    // Taken from the variance factor and not from the assembled standard error, which is scaled by
    // sigma.
    r.se[e] = std::sqrt(fit.fit.seb[e]);
    r.t[e] = r.b[e] / r.se[e];
  }
  r.influence = fit.fit.influence;
  r.mu.resize(n);
  double dev = 0;
  // The means and the deviance are evaluated at the final predictor, with the prior weights and
  // the observed response rather than the working ones.
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double a;
    detail::mean_weight(o.family, eta[j], r.mu[j], a);
    dev = data.wt2[j] *
              detail::unit_deviance(o.family, data.y[j], r.mu[j], eta[j]) +
          dev;
  }
  r.deviance = dev;
  r.null_deviance = start.null_deviance;
  r.pct_deviance = 1.0 - r.deviance / r.null_deviance;
  r.tr_s = fit.fit.tr_s;
  r.aic = r.deviance + 2.0 * r.tr_s;
  const double nn = static_cast<double>(n);
  // For n = 100 and a trace of 9 the correction is 2 * 9 * 10 / 90 = 2 on top of the 18 in the
  // AIC. At a trace of n - 1 or more the formula breaks down and the score is infinite.
  r.aicc = nn - r.tr_s - 1.0 > 0
               ? r.deviance + 2.0 * r.tr_s +
                     2.0 * r.tr_s * (r.tr_s + 1.0) / (nn - r.tr_s - 1.0)
               : kInf;
  return r;
}

double mixed_glm_score(const Data &data, const Cols &global,
                       const Bandwidth &bw, const GlmOptions &options,
                       const Settings &settings) {
  try {
    return calibrate_mixed_glm(data, global, bw, options, settings).aicc;
  } catch (const Interrupted &) {
    // An interruption has to stop the whole search, so it is passed on and not scored.
    throw;
  } catch (const Error &) {
    // Any other library error, such as a singular local fit, a collinear global column or no
    // convergence, counts as the worst score, which lets a search go on to other bandwidths.
    return kInf;
  }
}

Selection select_mixed_glm(const Data &data, const Cols &global, Kind kind,
                           const GlmOptions &options,
                           const Settings &settings, const SearchHooks &hooks,
                           double tol, const Bracket *bracket) {
  const Prepared pr = prepare(data, global);
  if (pr.local.empty())
    throw Error(
        "every column is global: the model has no local part and no "
        "bandwidth to search");
  const Data &dl = pr.dl;
  const std::ptrdiff_t n = data.n;
  Range range;
  if (bracket) {
    range = bracket_range(*bracket, kind, n);
  } else {
    const Index index(dl);
    // The check uses the local design with the prior weights only. A bandwidth that passes can
    // still fail under the working weights, and the trial then scores it as infinite.
    const FitsOk ok = [&](const Bandwidth &b) {
      const std::vector<double> bw =
          block_bandwidths(dl, index, b, 0, n, settings);
      return fits_ok_block(dl, index, bw, 0, n, settings);
    };
    range = default_range(dl, index, kind, ok, settings);
  }
  Selection sel;
  // The trial is recorded before its hook runs, so the hook receives the stored entry. The hooks
  // may be empty and are tested before use.
  auto trial = [&](const Bandwidth &bw) {
    if (hooks.begin) hooks.begin(bw);
    const double s = mixed_glm_score(data, global, bw, options, settings);
    sel.trials.push_back({bw, s});
    if (hooks.trial) hooks.trial(sel.trials.back());
    return s;
  };
  // The limits are stored and reported before the golden-section search, which works on this same
  // selection.
  sel.lower = range.lower;
  sel.upper = range.upper;
  sel.capped = range.capped;
  if (hooks.range) hooks.range(sel.lower, sel.upper);
  golden_between(sel, kind, tol, trial);
  return sel;
}

// Uses AICc throughout because it is the value mixed_glm_score returns. A reduced model that fails
// to fit gets an infinite score instead of ending the test.
VariabilityTest variability_test_glm(const Data &data, const Cols &global,
                                     const Bandwidth &bw,
                                     const GlmOptions &options, bool research,
                                     const Settings &settings,
                                     const Bracket *bracket) {
  return variability_with(
      data, global, bw, Criterion::aicc, research,
      [&](const Cols &g, const Bandwidth &b) {
        return mixed_glm_score(data, g, b, options, settings);
      },
      [&](const Cols &g) {
        return select_mixed_glm(data, g, bw.kind, options, settings, {}, 1e-4,
                                bracket)
            .best;
      });
}

// Here too a candidate that cannot be fitted scores infinite and so loses to any finite score. If
// the starting model itself fails, the first round accepts the best model that does fit.
VariableSelection select_variables_glm(const Data &data, const Bandwidth &bw,
                                       const GlmOptions &options,
                                       bool from_global,
                                       const Settings &settings) {
  return selection_with(data, bw, Criterion::aicc, from_global,
                        [&](const Cols &g, const Bandwidth &b) {
                          return mixed_glm_score(data, g, b, options,
                                                 settings);
                        });
}

}  // namespace zelvan::gwr
