// The coefficient operators of the backfitting, a block of columns at a
// time (see operators.h).
//
// Within a block every operator is n by w, row-major (w the block's
// width, rows ws apart, ws rounded up to whole panels of kChunk columns),
// row i holding C_k[i][p0 .. p0 + w). A pass over the rows is split over
// threads, the rows visited in the index's cell order so that neighbouring
// fits share their gathered observations. A step's product B_k mat is a
// product of a sparse matrix and a dense one: a thread fits a batch of
// rows, takes the union of their observations (rows that share most of
// them share one union), and sums kRows rows by kChunk columns at a time in
// registers, a piece of the union at a time, so that the piece of a panel
// of mat stays in cache for every group of rows and the coefficients for
// every panel. The order of every sum stays that of the dense update.
#include "models/operators.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fit/gather.h"
#include "fit/index.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"

namespace zelvan::gwr::detail {

namespace {

constexpr std::ptrdiff_t kRows = 4;     // rows of B_k summed at once
constexpr std::ptrdiff_t kChunk = 8;    // by columns at once
constexpr std::ptrdiff_t kBatch = 32;   // rows whose fits a thread holds
constexpr std::ptrdiff_t kSpan = 2048;  // terms of the union at a time
// Rows of B_k with fewer entries than this go kRows at a time.
constexpr std::ptrdiff_t kWideRow = 512;

// The non-zero entries of a row of B_k, in increasing observation order.
struct Row {
  std::vector<std::ptrdiff_t> j;
  std::vector<double> c;
};

// The observations of a model, their index and each thread's buffers for
// the fits over them.
struct Fits {
  Data data;
  Index index;
  PassBuffers buffers;
  Fits(Data d, const Settings &settings, int count)
      : data(std::move(d)),
        index(data),
        buffers(data, index, settings, count) {}
};

[[noreturn]] void singular(std::ptrdiff_t i, const std::string &where) {
  throw Error("the local fit at observation " + std::to_string(i + 1) +
              " is singular" + where + "; a larger bandwidth is needed");
}

// The fit of f's model at observation i with bandwidth bw on thread t;
// returns the observations it saw and the workspace holding its rows.
PassBuffers::View fit_at(Fits &f, int t, std::ptrdiff_t i, double bw) {
  const Data &d = f.data;
  const PassBuffers::View view = f.buffers.at(t, d.u[i], d.v[i], bw);
  const Data &g = *view.d;
  Workspace &w = *view.w;
  const int c = count32(g.n), m = count32(g.m), one = 1;
  gwregse_(g.x.data(), g.y.data(), g.u.data(), g.v.data(), &d.u[i], &d.v[i],
           &bw, w.wt.data(), g.wt2.data(), w.xtx.data(), w.xty.data(),
           w.rx.data(), w.xtxinv.data(), w.xtxinvx.data(), w.b.data(),
           w.seb.data(), w.btmp.data(), w.sebtmp.data(), &c, &one, &m,
           w.lw.data(), w.mw.data(), &w.ok);
  return view;
}

// The rows of B_k one thread sums at once: their fits, and the union of
// their observations with each row's coefficients on it, packed kRows rows
// a time (c[(r / kRows) * len * kRows + u * kRows + r % kRows]; 0 where a
// row has no entry).
struct Batch {
  std::ptrdiff_t rows = 0;
  std::vector<std::ptrdiff_t> i;  // the rows of next
  std::vector<Row> row;
  std::vector<std::ptrdiff_t> j;  // the union, increasing
  std::vector<double> c;
  Batch() : i(kBatch), row(kBatch) {}
};

bool all_finite(const std::vector<double> &a) {
  for (double e : a)
    if (!std::isfinite(e)) return false;
  return true;
}

// mat holds I - S + diag(x_k) C_k in panels of kChunk columns: entry (j, p)
// at (p / kChunk) n kChunk + j kChunk + p % kChunk, so that the kernel reads
// a panel's rows in sequence.
inline std::ptrdiff_t panel_at(std::ptrdiff_t n, std::ptrdiff_t j,
                               std::ptrdiff_t p) {
  return (p / kChunk) * n * kChunk + j * kChunk + p % kChunk;
}

// Row i of next (stride ws) as the sum over the row's entries, in their
// order, of c_ij mat[j], each zero of B_k skipped as the dense update
// skips it: the way for a mat with a value that is not finite.
void apply_rows(const Batch &g, const double *mat, std::ptrdiff_t n,
                std::ptrdiff_t w, std::ptrdiff_t ws, double *next) {
  for (std::ptrdiff_t r = 0; r < g.rows; ++r) {
    const Row &row = g.row[r];
    double *out = next + g.i[r] * ws;
    std::fill_n(out, ws, 0.0);
    const std::ptrdiff_t terms = static_cast<std::ptrdiff_t>(row.j.size());
    for (std::ptrdiff_t e = 0; e < terms; ++e) {
      const double cij = row.c[e];
      for (std::ptrdiff_t p = 0; p < w; ++p)
        out[p] = cij * mat[panel_at(n, row.j[e], p)] + out[p];
    }
  }
}

// kRows rows by kChunk columns of next: out[r] (kChunk each) continues
// from what it holds with the terms u = 0 .. len - 1 of the union, in
// increasing u: out[r][l] = c[u][r] panel[j[u]][l] + out[r][l]. Where a row
// has no entry its coefficient is +0 and the term +-0, added to a sum that
// started at +0 and so is never -0: with mat finite, every sum is the one
// that skips the zeros. Multiplications and additions one at a time, in
// lanes of independent sums: the bits of the scalar loop.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
typedef double Lanes __attribute__((vector_size(32), aligned(8)));

#define ZELVAN_TILE_BODY                                       \
  Lanes acc[kRows][2];                                         \
  for (std::ptrdiff_t r = 0; r < kRows; ++r) {                 \
    acc[r][0] = *reinterpret_cast<const Lanes *>(out[r]);      \
    acc[r][1] = *reinterpret_cast<const Lanes *>(out[r] + 4);  \
  }                                                            \
  for (std::ptrdiff_t u = 0; u < len; ++u) {                   \
    const double *mj = panel + j[u] * kChunk;                  \
    const Lanes m0 = *reinterpret_cast<const Lanes *>(mj);     \
    const Lanes m1 = *reinterpret_cast<const Lanes *>(mj + 4); \
    const double *cu = c + u * kRows;                          \
    for (std::ptrdiff_t r = 0; r < kRows; ++r) {               \
      const Lanes cr = Lanes{cu[r], cu[r], cu[r], cu[r]};      \
      acc[r][0] = cr * m0 + acc[r][0];                         \
      acc[r][1] = cr * m1 + acc[r][1];                         \
    }                                                          \
  }                                                            \
  for (std::ptrdiff_t r = 0; r < kRows; ++r) {                 \
    *reinterpret_cast<Lanes *>(out[r]) = acc[r][0];            \
    *reinterpret_cast<Lanes *>(out[r] + 4) = acc[r][1];        \
  }

__attribute__((target("avx2"))) void tile_avx2(const std::ptrdiff_t *j,
                                               const double *c,
                                               std::ptrdiff_t len,
                                               const double *panel,
                                               double *const *out) {
  ZELVAN_TILE_BODY
}

void tile_plain(const std::ptrdiff_t *j, const double *c, std::ptrdiff_t len,
                const double *panel, double *const *out) {
  ZELVAN_TILE_BODY
}
#undef ZELVAN_TILE_BODY

void tile(const std::ptrdiff_t *j, const double *c, std::ptrdiff_t len,
          const double *panel, double *const *out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    tile_avx2(j, c, len, panel, out);
  else
    tile_plain(j, c, len, panel, out);
}
#else
void tile(const std::ptrdiff_t *j, const double *c, std::ptrdiff_t len,
          const double *panel, double *const *out) {
  for (std::ptrdiff_t u = 0; u < len; ++u)
    for (std::ptrdiff_t r = 0; r < kRows; ++r)
      for (std::ptrdiff_t l = 0; l < kChunk; ++l)
        out[r][l] = c[u * kRows + r] * panel[j[u] * kChunk + l] + out[r][l];
}
#endif

// The batch's rows of next = B_k mat (mat finite) over the union of their
// entries, in pieces of kSpan terms of the union: a piece of a panel and
// the batch's coefficients on it stay in cache while every group of kRows
// rows takes its terms, for every panel in turn. Each sum still runs over
// the union in increasing order. spare holds kChunk reals for the rows of
// a last group past the batch.
void apply_batch(Batch &g, const double *mat, std::ptrdiff_t n,
                 std::ptrdiff_t ws, double *next, double *spare) {
  g.j.clear();
  for (std::ptrdiff_t r = 0; r < g.rows; ++r)
    g.j.insert(g.j.end(), g.row[r].j.begin(), g.row[r].j.end());
  std::sort(g.j.begin(), g.j.end());
  g.j.erase(std::unique(g.j.begin(), g.j.end()), g.j.end());
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(g.j.size());
  const std::ptrdiff_t groups = (g.rows + kRows - 1) / kRows;
  g.c.assign(groups * len * kRows, 0.0);
  for (std::ptrdiff_t r = 0; r < g.rows; ++r) {
    const Row &row = g.row[r];
    double *cg = g.c.data() + (r / kRows) * len * kRows + r % kRows;
    std::ptrdiff_t u = 0;
    for (std::size_t e = 0; e < row.j.size(); ++e) {
      while (g.j[u] != row.j[e]) ++u;
      cg[u * kRows] = row.c[e];
    }
  }
  for (std::ptrdiff_t r = 0; r < g.rows; ++r)
    std::fill_n(next + g.i[r] * ws, ws, 0.0);
  double *out[kRows];
  for (std::ptrdiff_t u0 = 0; u0 < len; u0 += kSpan) {
    const std::ptrdiff_t span = std::min(kSpan, len - u0);
    for (std::ptrdiff_t a = 0; a < ws / kChunk; ++a) {
      const double *panel = mat + a * n * kChunk;
      for (std::ptrdiff_t q = 0; q < groups; ++q) {
        for (std::ptrdiff_t r = 0; r < kRows; ++r) {
          const std::ptrdiff_t rr = q * kRows + r;
          out[r] = rr < g.rows ? next + g.i[rr] * ws + a * kChunk
                               : spare + r * kChunk;
        }
        tile(g.j.data() + u0, g.c.data() + q * len * kRows + u0 * kRows, span,
             panel, out);
      }
    }
  }
}

// One pass over the rows in the order given, split over threads.
template <class W>
void over_rows(const std::vector<std::ptrdiff_t> &order, int count,
               const Settings &settings, const W &work) {
  run_blocks(static_cast<std::ptrdiff_t>(order.size()), count, settings,
             [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                 std::atomic<std::ptrdiff_t> &done) { work(t, b, e, done); });
}

}  // namespace

Data one_column(const Data &data, std::ptrdiff_t k) {
  Data d;
  d.n = data.n;
  d.m = 1;
  d.names = {data.names[k]};
  d.x.assign(data.x.begin() + k * data.n, data.x.begin() + (k + 1) * data.n);
  d.y = data.y;
  d.u = data.u;
  d.v = data.v;
  d.wt2 = data.wt2;
  return d;
}

std::ptrdiff_t operator_block(std::ptrdiff_t n, std::ptrdiff_t m,
                              std::ptrdiff_t asked) {
  if (asked > 0) return std::min(asked, n);
  const double per_column =
      8.0 * static_cast<double>(m + 3) * static_cast<double>(n);
  // A quarter of the columns at most, so that a block holds less than
  // half the (m + 1) n^2 reals of the whole operators.
  const std::ptrdiff_t quarter = (n / 4 + kChunk - 1) / kChunk * kChunk;
  const std::ptrdiff_t b = std::min(
      quarter, static_cast<std::ptrdiff_t>(kOperatorBytes / per_column));
  return std::min(n, std::max<std::ptrdiff_t>(kChunk, b));
}

OperatorSums operator_sums(const Data &data,
                           const std::vector<double> &start_bw,
                           const std::vector<OperatorStep> &steps,
                           const OriginalScale &original,
                           std::ptrdiff_t block, const Settings &settings) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const std::ptrdiff_t width = operator_block(n, m, block);
  const int count = thread_count(settings, n);
  const double *x = data.x.data();

  Fits start(data, settings, count);
  std::vector<std::unique_ptr<Fits>> column;
  for (std::ptrdiff_t k = 0; k < m; ++k)
    column.push_back(
        std::make_unique<Fits>(one_column(data, k), settings, count));

  // The rows in the index's cell order (any order gives the same bits).
  std::vector<std::ptrdiff_t> order(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) order[i] = i;
  if (const Index::Impl *g = start.buffers.grid()) {
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> key(n);
    for (std::ptrdiff_t i = 0; i < n; ++i)
      key[i] = {g->visit_key(data.u[i], data.v[i]), i};
    std::sort(key.begin(), key.end());
    for (std::ptrdiff_t i = 0; i < n; ++i) order[i] = key[i].second;
  }
  std::vector<std::ptrdiff_t> rows(n);  // 0 .. n - 1 for the plain passes
  for (std::ptrdiff_t i = 0; i < n; ++i) rows[i] = i;

  OperatorSums out;
  out.diagonal.assign(m, std::vector<double>(n, 0.0));
  out.squares.assign(m, std::vector<double>(n, 0.0));
  const bool intercept = original.constant >= 0;
  if (intercept) out.intercept_squares.assign(n, 0.0);
  std::vector<double> s_squares(n, 0.0);

  // Every array of a block holds its rows ws apart, ws the width rounded
  // up to whole panels; the columns past the width stay 0.
  const std::ptrdiff_t wide = (width + kChunk - 1) / kChunk * kChunk;
  std::vector<std::vector<double>> c(m, std::vector<double>(n * wide));
  std::vector<double> s(n * wide), mat(n * wide), next(n * wide);
  std::vector<Batch> batches(count);
  std::vector<std::vector<double>> spare(count,
                                         std::vector<double>(kRows * kChunk));

  for (std::ptrdiff_t p0 = 0; p0 < n; p0 += width) {
    const std::ptrdiff_t w = std::min(width, n - p0);
    const std::ptrdiff_t ws = (w + kChunk - 1) / kChunk * kChunk;

    // The start: column p of C_k^0 is entry p of row i of the GWR's
    // response-to-coefficient matrix, for every row i.
    over_rows(order, count, settings,
              [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                  std::atomic<std::ptrdiff_t> &done) {
                for (std::ptrdiff_t q = b; q < e; ++q, ++done) {
                  const std::ptrdiff_t i = order[q];
                  for (std::ptrdiff_t k = 0; k < m; ++k)
                    std::fill_n(&c[k][i * ws], ws, 0.0);
                  const PassBuffers::View f =
                      fit_at(start, t, i, start_bw[i]);
                  if (!fit_holds(f.w->ok, *f.w, f.d->n, m))
                    singular(i, " in the multiscale model");
                  for (std::ptrdiff_t r = 0; r < f.d->n; ++r) {
                    const std::ptrdiff_t j = start.buffers.id(t, r);
                    if (j < p0 || j >= p0 + w) continue;
                    for (std::ptrdiff_t k = 0; k < m; ++k)
                      c[k][i * ws + (j - p0)] = f.w->xtxinvx[r * m + k];
                  }
                }
              });

    // S = sum_k diag(x_k) C_k, over the rows.
    const auto sum_s = [&]() {
      over_rows(rows, count, settings,
                [&](int, std::ptrdiff_t b, std::ptrdiff_t e,
                    std::atomic<std::ptrdiff_t> &done) {
                  for (std::ptrdiff_t i = b; i < e; ++i, ++done)
                    for (std::ptrdiff_t p = 0; p < ws; ++p) {
                      double v = 0;
                      for (std::ptrdiff_t k = 0; k < m; ++k)
                        v = x[k * n + i] * c[k][i * ws + p] + v;
                      s[i * ws + p] = v;
                    }
                });
    };
    sum_s();

    for (const OperatorStep &step : steps) {
      const std::ptrdiff_t k = step.column;
      const std::vector<double> &bw = *step.bw;
      Fits &fk = *column[k];
      const std::vector<double> &ck = c[k];
      // mat = I - S + diag(x_k) C_k on the block's columns, in panels.
      over_rows(rows, count, settings,
                [&](int, std::ptrdiff_t b, std::ptrdiff_t e,
                    std::atomic<std::ptrdiff_t> &done) {
                  for (std::ptrdiff_t j = b; j < e; ++j, ++done) {
                    const double xjk = x[k * n + j];
                    for (std::ptrdiff_t p = 0; p < ws; ++p) {
                      const std::ptrdiff_t e2 = j * ws + p;
                      mat[panel_at(n, j, p)] =
                          p < w ? ((j == p0 + p ? 1.0 : 0.0) - s[e2]) +
                                      xjk * ck[e2]
                                : 0.0;
                    }
                  }
                });
      // next = B_k mat: row i sums c_ij mat[j] in increasing j.
      const bool finite = all_finite(mat);
      over_rows(
          order, count, settings,
          [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
              std::atomic<std::ptrdiff_t> &done) {
            Batch &g = batches[t];
            for (std::ptrdiff_t q = b; q < e;) {
              // Wide rows share most of their observations and fill a
              // batch; narrow ones share few, and go kRows at a time.
              std::ptrdiff_t limit = kBatch;
              g.rows = 0;
              for (; q < e && g.rows < limit; ++q) {
                const std::ptrdiff_t i = order[q];
                const PassBuffers::View f = fit_at(fk, t, i, bw[i]);
                if (!f.w->ok || !enough_weights(f.w->wt.data(), f.d->n, 1))
                  singular(i, " of column " + data.names[k]);
                Row &row = g.row[g.rows];
                row.j.clear();
                row.c.clear();
                for (std::ptrdiff_t r = 0; r < f.d->n; ++r) {
                  const double cij = f.w->xtxinvx[r];
                  if (cij == 0) continue;
                  row.j.push_back(fk.buffers.id(t, r));
                  row.c.push_back(cij);
                }
                if (g.rows == 0 &&
                    static_cast<std::ptrdiff_t>(row.j.size()) < kWideRow)
                  limit = kRows;
                g.i[g.rows++] = i;
              }
              if (finite)
                apply_batch(g, mat.data(), n, ws, next.data(),
                            spare[t].data());
              else
                apply_rows(g, mat.data(), n, w, ws, next.data());
              done += g.rows;
            }
          });
      std::swap(c[k], next);
      sum_s();
    }

    // The block's share of every sum, in increasing column order.
    over_rows(rows, count, settings,
              [&](int, std::ptrdiff_t b, std::ptrdiff_t e,
                  std::atomic<std::ptrdiff_t> &done) {
                for (std::ptrdiff_t i = b; i < e; ++i, ++done) {
                  for (std::ptrdiff_t k = 0; k < m; ++k) {
                    const double *row = &c[k][i * ws];
                    if (i >= p0 && i < p0 + w)
                      out.diagonal[k][i] = row[i - p0];
                    double q = out.squares[k][i];
                    for (std::ptrdiff_t p = 0; p < w; ++p)
                      q = row[p] * row[p] + q;
                    out.squares[k][i] = q;
                  }
                  if (intercept) {
                    const std::ptrdiff_t c0 = original.constant;
                    double q = out.intercept_squares[i];
                    for (std::ptrdiff_t p = 0; p < w; ++p) {
                      double g = c[c0][i * ws + p];
                      for (std::ptrdiff_t k = 0; k < m; ++k) {
                        if (k == c0) continue;
                        g = g - ((*original.mean)[k] / (*original.sd)[k]) *
                                    c[k][i * ws + p];
                      }
                      const double gs = original.y_sd * g;
                      q = gs * gs + q;
                    }
                    out.intercept_squares[i] = q;
                  }
                  double q = s_squares[i];
                  for (std::ptrdiff_t p = 0; p < w; ++p) {
                    const double v = s[i * ws + p];
                    q = v * v + q;
                  }
                  s_squares[i] = q;
                }
              });
  }
  double tr = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) tr = s_squares[i] + tr;
  out.tr_sts = tr;
  return out;
}

}  // namespace zelvan::gwr::detail
