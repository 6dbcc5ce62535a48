// The coefficient operators of the backfitting, a block of columns at a
// time (see operators.h).
//
// Within a block every operator is n by ws, row-major (w the block's width,
// ws rounded up to whole panels of kPanel columns), the rows in the index's
// cell order, so that neighbouring rows lie together: the row at position
// q holds C_k[order[q]][p0 .. p0 + w). mat, the right-hand side of a step,
// is held in panels by observation: entry (j, p) at (p / kPanel) n kPanel +
// j kPanel + p % kPanel, a panel's row one cache line.
//
// A step's product B_k mat multiplies a sparse matrix by a dense one. The
// rows of B_k are held in batches of rows neighbouring in the cell order,
// each batch's coefficients packed over the union of its rows'
// observations (0 where a row has no entry). The product runs in tiles of
// a few batches by a few dozen columns, taken from one counter in
// increasing order by every thread, columns outer: the threads work on the
// same columns of mat at once, which stay in the shared cache. A tile takes
// the observations a piece at a time, so that the rows of mat they pick, by
// the tile's columns, stay in the core's cache while every batch of the
// tile sums its terms there, R rows by P panels in registers. When a tile
// ends, its rows and columns of S and of the next step's mat are formed
// from it while they are in cache. Every sum runs over a row's union in
// increasing order, as the dense update's: the tiles change no bit.
//
// B_k depends on the column, its bandwidths and the coordinates, not on
// the block or the response: the batches of a step are formed once and
// kept, up to kKeptBytes, for every later block and for every later step
// with the same column and bandwidths; past that they are formed anew.
#include "models/operators.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fit/gather.h"
#include "fit/index.h"
#include "fit/simd.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"

namespace zelvan::gwr::detail {

namespace {

constexpr std::ptrdiff_t kPanel = 8;      // columns of a panel of mat
constexpr std::ptrdiff_t kBatch = 32;     // rows of a batch of wide rows
constexpr std::ptrdiff_t kWideGroup = 8;  // packed together
constexpr std::ptrdiff_t kNarrow = 4;     // rows of a batch of narrow rows
constexpr std::ptrdiff_t kWideRow = 512;  // entries of a wide row
// Where none are asked for: a tile's columns (whole panels), its rows (at
// least, whole batches), and the terms of a batch's union in a piece.
constexpr std::ptrdiff_t kTilePanels = 24;
constexpr std::ptrdiff_t kTileRows = 64;
constexpr std::ptrdiff_t kTileTerms = 256;
// The bytes of a step's rows formed at a time, about, when not kept.
constexpr double kRunBytes = 64.0 * 1024.0 * 1024.0;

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

// Rows of B_k: their observations (rows of the operators), the union of
// their entries in increasing order, and their coefficients on it in groups
// of height rows, c[(r / height) len height + u height + r % height], 0
// where a row has no entry (every entry of a row is non-zero).
struct Batch {
  std::ptrdiff_t rows = 0, height = 0;
  std::ptrdiff_t at = 0;  // where the first row lies in the cell order
  std::vector<std::ptrdiff_t> i, j;
  std::vector<double> c;
  std::ptrdiff_t len() const { return static_cast<std::ptrdiff_t>(j.size()); }
  double bytes() const {
    return 8.0 * static_cast<double>(i.size() + j.size() + c.size());
  }
};

// The non-zero entries of a row of B_k, in increasing observation order.
struct Row {
  std::vector<std::ptrdiff_t> j;
  std::vector<double> c;
};

// One thread's buffers for forming batches.
struct Former {
  std::vector<Row> row;
  std::vector<std::ptrdiff_t> all;
  std::vector<unsigned char> seen;  // n, all 0 between uses
  explicit Former(std::ptrdiff_t n) : row(kBatch), seen(n, 0) {}
};

// The union of rows [r0, r1) of f.row into g, and their coefficients.
void pack(Former &f, std::ptrdiff_t r0, std::ptrdiff_t r1,
          std::ptrdiff_t height, Batch &g) {
  std::ptrdiff_t terms = 0;
  for (std::ptrdiff_t r = r0; r < r1; ++r)
    terms += static_cast<std::ptrdiff_t>(f.row[r].j.size());
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(f.seen.size());
  g.j.clear();
  if (terms * 8 > n) {
    // Many entries: marked, then read off in order.
    for (std::ptrdiff_t r = r0; r < r1; ++r)
      for (std::ptrdiff_t j : f.row[r].j) f.seen[j] = 1;
    for (std::ptrdiff_t j = 0; j < n; ++j)
      if (f.seen[j]) {
        g.j.push_back(j);
        f.seen[j] = 0;
      }
  } else {
    f.all.clear();
    for (std::ptrdiff_t r = r0; r < r1; ++r)
      f.all.insert(f.all.end(), f.row[r].j.begin(), f.row[r].j.end());
    std::sort(f.all.begin(), f.all.end());
    f.all.erase(std::unique(f.all.begin(), f.all.end()), f.all.end());
    g.j = f.all;
  }
  g.rows = r1 - r0;
  g.height = height;
  const std::ptrdiff_t len = g.len(), groups = (g.rows + height - 1) / height;
  g.c.assign(groups * len * height, 0.0);
  for (std::ptrdiff_t r = 0; r < g.rows; ++r) {
    const Row &row = f.row[r0 + r];
    double *cg = g.c.data() + (r / height) * len * height + r % height;
    std::ptrdiff_t u = 0;
    for (std::size_t e = 0; e < row.j.size(); ++e) {
      while (g.j[u] != row.j[e]) ++u;
      cg[u * height] = row.c[e];
    }
  }
}

// Runs work(t, q) for q = 0 .. total - 1, taken in increasing order from
// one counter by every thread, so that a thread that runs slower takes
// fewer. Each piece of a thread's share takes at most twice its length, so
// the pass still stops between pieces when asked to, and the pieces of all
// threads can take every unit.
template <class W>
void over_units(std::ptrdiff_t total, int count, const Settings &settings,
                const W &work) {
  std::atomic<std::ptrdiff_t> next{0};
  run_blocks(total, count, settings,
             [&](int t, std::ptrdiff_t b, std::ptrdiff_t e,
                 std::atomic<std::ptrdiff_t> &done) {
               for (std::ptrdiff_t taken = 0; taken < 2 * (e - b); ++taken) {
                 const std::ptrdiff_t q = next.fetch_add(1);
                 if (q >= total) return;
                 work(t, q);
                 ++done;
               }
             });
}

// The batches of B_k for column k's fits at bandwidths bw, of the rows at
// positions from .. to of the order (from a whole number of kBatch): kBatch
// rows at a time, and narrow ones kNarrow at a time (they share few
// observations). The first singular fit in the order is the one reported.
std::vector<Batch> form_fits(Fits &fk, const std::vector<double> &bw,
                             const std::vector<std::ptrdiff_t> &order,
                             std::ptrdiff_t from, std::ptrdiff_t to,
                             const std::string &name,
                             std::vector<Former> &formers, int count,
                             const Settings &settings) {
  const std::ptrdiff_t segments = (to - from + kBatch - 1) / kBatch;
  std::vector<std::vector<Batch>> out(segments);
  std::atomic<std::ptrdiff_t> failed{to};  // the first singular row, in order
  over_units(segments, count, settings, [&](int t, std::ptrdiff_t q) {
    Former &f = formers[t];
    const std::ptrdiff_t q0 = from + q * kBatch,
                         rows = std::min(kBatch, to - q0);
    if (q0 > failed.load()) return;
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
      const std::ptrdiff_t i = order[q0 + r];
      const PassBuffers::View v = fit_at(fk, t, i, bw[i]);
      if (!v.w->ok || !enough_weights(v.w->wt.data(), v.d->n, 1)) {
        first_failure(failed, q0 + r);
        return;
      }
      Row &row = f.row[r];
      row.j.clear();
      row.c.clear();
      for (std::ptrdiff_t s = 0; s < v.d->n; ++s) {
        const double cij = v.w->xtxinvx[s];
        if (cij == 0) continue;
        row.j.push_back(fk.buffers.id(t, s));
        row.c.push_back(cij);
      }
    }
    const bool wide =
        static_cast<std::ptrdiff_t>(f.row[0].j.size()) >= kWideRow;
    const std::ptrdiff_t each = wide ? rows : kNarrow;
    std::vector<Batch> &b = out[q];
    b.resize((rows + each - 1) / each);
    for (std::ptrdiff_t a = 0; a < static_cast<std::ptrdiff_t>(b.size());
         ++a) {
      const std::ptrdiff_t r0 = a * each, r1 = std::min(rows, r0 + each);
      pack(f, r0, r1, wide ? kWideGroup : kNarrow, b[a]);
      b[a].i.assign(order.begin() + q0 + r0, order.begin() + q0 + r1);
      b[a].at = q0 + r0;
    }
  });
  if (failed.load() < to)
    singular(order[failed.load()], " of column " + name);
  std::vector<Batch> fits;
  for (std::vector<Batch> &b : out)
    for (Batch &g : b) fits.push_back(std::move(g));
  return fits;
}

// The kernel: R rows by P panels of next, out[r] (P kPanel each, the
// panels kPanel apart) continued from what they hold with the terms u = 0
// .. len - 1 of the union, in increasing u: out[r][l] = c[u cs + r]
// mat[j[u]][l] + out[r][l]. Where a row has no entry its coefficient is +0
// and the term +-0, added to a sum that started at +0 and so is never -0:
// with mat finite, every sum is the one that skips the zeros.
// Multiplications and additions one at a time, in lanes of independent
// sums: the bits of the scalar loop.
typedef double Lanes __attribute__((vector_size(8 * kPanel), aligned(8)));

template <int R, int P>
inline __attribute__((always_inline)) void kernel(
    const std::ptrdiff_t *j, const double *c, std::ptrdiff_t cs,
    std::ptrdiff_t len, const double *panel, std::ptrdiff_t pstride,
    double *const *out, bool fresh) {
  Lanes acc[R][P];
  for (int r = 0; r < R; ++r)
    for (int a = 0; a < P; ++a)
      acc[r][a] = fresh
                      ? Lanes{}
                      : *reinterpret_cast<const Lanes *>(out[r] + a * kPanel);
  for (std::ptrdiff_t u = 0; u < len; ++u) {
    const double *mj = panel + j[u] * kPanel;
    Lanes mv[P];
    for (int a = 0; a < P; ++a)
      mv[a] = *reinterpret_cast<const Lanes *>(mj + a * pstride);
    const double *cu = c + u * cs;
    for (int r = 0; r < R; ++r) {
      const double cr = cu[r];
      for (int a = 0; a < P; ++a) acc[r][a] = cr * mv[a] + acc[r][a];
    }
  }
  for (int r = 0; r < R; ++r)
    for (int a = 0; a < P; ++a)
      *reinterpret_cast<Lanes *>(out[r] + a * kPanel) = acc[r][a];
}

// Where a tile's sums go: rows of next ws apart; a last group's rows past
// a batch go to spare (kBatch rows of the tile's columns, never read).
struct Target {
  double *next;
  std::ptrdiff_t ws;
  double *spare;
};

// A tile of next = B_k mat (mat finite, n rows a panel): batches [g, g +
// count), all of one height, by panels [a0, a1). The observations are
// taken jspan at a time (each batch's terms among them lie in sequence in
// its union), so that the rows of mat they pick, by the tile's columns,
// stay in cache while every batch takes its terms there; within such a
// piece the panels go P at a time, R rows a kernel (R dividing the
// batch's height). A batch's first terms start its sums at +0, later ones
// continue them: each sum still runs over the union in increasing order.
// cursor holds count places.
template <int R, int P>
inline __attribute__((always_inline)) void tile_rows(
    const Batch *g, std::ptrdiff_t count, const double *mat, std::ptrdiff_t n,
    std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t jspan,
    const Target &to, std::ptrdiff_t *cursor) {
  const std::ptrdiff_t sw = (a1 - a0) * kPanel;  // the spare's row stride
  const std::ptrdiff_t pstride = n * kPanel;
  for (std::ptrdiff_t b = 0; b < count; ++b) {
    cursor[b] = 0;
    if (g[b].len() == 0)
      for (std::ptrdiff_t r = 0; r < g[b].rows; ++r)
        std::fill(to.next + (g[b].at + r) * to.ws + a0 * kPanel,
                  to.next + (g[b].at + r) * to.ws + a1 * kPanel, 0.0);
  }
  double *out[R];
  for (std::ptrdiff_t j0 = 0; j0 < n; j0 += jspan) {
    const std::ptrdiff_t j1 = j0 + jspan;
    for (std::ptrdiff_t b = 0; b < count; ++b) {
      const Batch &gb = g[b];
      const std::ptrdiff_t len = gb.len(), h = gb.height;
      const std::ptrdiff_t u0 = cursor[b];
      std::ptrdiff_t u1 = u0;
      while (u1 < len && gb.j[u1] < j1) ++u1;
      cursor[b] = u1;
      if (u1 == u0) continue;
      const std::ptrdiff_t groups = (gb.rows + h - 1) / h;
      for (std::ptrdiff_t a = a0; a < a1; a += P) {
        const std::ptrdiff_t pp = std::min<std::ptrdiff_t>(P, a1 - a);
        const double *panel = mat + a * pstride;
        for (std::ptrdiff_t q = 0; q < groups; ++q)
          for (std::ptrdiff_t s = 0; s < h; s += R) {
            for (int r = 0; r < R; ++r) {
              const std::ptrdiff_t rr = q * h + s + r;
              out[r] = rr < gb.rows
                           ? to.next + (gb.at + rr) * to.ws + a * kPanel
                           : to.spare + rr * sw + (a - a0) * kPanel;
            }
            const std::ptrdiff_t *j = gb.j.data() + u0;
            const double *c = gb.c.data() + q * len * h + u0 * h + s;
            const bool fresh = u0 == 0;
            if (pp == P)
              kernel<R, P>(j, c, h, u1 - u0, panel, pstride, out, fresh);
            else if (P > 2 && pp == 2)
              kernel<R, (P > 2 ? 2 : 1)>(j, c, h, u1 - u0, panel, pstride,
                                         out, fresh);
            else
              for (std::ptrdiff_t e = 0; e < pp; ++e) {
                double *one[R];
                for (int r = 0; r < R; ++r) one[r] = out[r] + e * kPanel;
                kernel<R, 1>(j, c, h, u1 - u0, panel + e * pstride, pstride,
                             one, fresh);
              }
          }
      }
    }
  }
}

#define ZELVAN_TILE_ARGS                                                     \
  const Batch *g, std::ptrdiff_t count, const double *mat, std::ptrdiff_t n, \
      std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t jspan,            \
      const Target &to, std::ptrdiff_t *cursor
#define ZELVAN_TILE_PASS g, count, mat, n, a0, a1, jspan, to, cursor

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// 32 vector registers: 8 rows by 3 panels of sums.
__attribute__((target("avx512f"))) void tile_avx512(ZELVAN_TILE_ARGS) {
  static_assert(kWideGroup % 8 == 0 && kNarrow % 4 == 0);
  if (g[0].height % 8 == 0)
    tile_rows<8, 3>(ZELVAN_TILE_PASS);
  else
    tile_rows<4, 3>(ZELVAN_TILE_PASS);
}

// 16: 4 rows by 1 panel (two registers each); R = 4 divides every height.
__attribute__((target("avx2"))) void tile_avx2(ZELVAN_TILE_ARGS) {
  tile_rows<4, 1>(ZELVAN_TILE_PASS);
}
#endif

void tile_plain(ZELVAN_TILE_ARGS) { tile_rows<4, 1>(ZELVAN_TILE_PASS); }

void tile(bool narrow, ZELVAN_TILE_ARGS) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  const Simd has = simd();
  if (has == Simd::avx512 && !narrow) return tile_avx512(ZELVAN_TILE_PASS);
  if (has >= Simd::avx2) return tile_avx2(ZELVAN_TILE_PASS);
#endif
  tile_plain(ZELVAN_TILE_PASS);
}
#undef ZELVAN_TILE_ARGS
#undef ZELVAN_TILE_PASS

// The tile's rows of next as the sum over each row's entries, in their
// order, of c_ij mat[j], each zero of B_k skipped as the dense update skips
// it: the way for a mat with a value that is not finite. Columns [p0, p1).
void tile_skipping(const Batch &g, const double *mat, std::ptrdiff_t n,
                   std::ptrdiff_t p0, std::ptrdiff_t p1, const Target &to) {
  const std::ptrdiff_t len = g.len(), h = g.height;
  for (std::ptrdiff_t r = 0; r < g.rows; ++r) {
    double *out = to.next + (g.at + r) * to.ws;
    std::fill(out + p0, out + p1, 0.0);
    const double *c = g.c.data() + (r / h) * len * h + r % h;
    for (std::ptrdiff_t u = 0; u < len; ++u) {
      const double cij = c[u * h];
      if (cij == 0) continue;
      for (std::ptrdiff_t p = p0; p < p1; ++p)
        out[p] = cij * mat[(p / kPanel) * n * kPanel + g.j[u] * kPanel +
                           p % kPanel] +
                 out[p];
    }
  }
}

// Whole cache lines for the panels' rows and the operators' rows.
template <class T>
struct LineAllocator {
  using value_type = T;
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U> &) {}
  T *allocate(std::size_t count) {
    return static_cast<T *>(
        ::operator new(count * sizeof(T), std::align_val_t(64)));
  }
  void deallocate(T *p, std::size_t) {
    ::operator delete(p, std::align_val_t(64));
  }
  template <class U>
  bool operator==(const LineAllocator<U> &) const {
    return true;
  }
  template <class U>
  bool operator!=(const LineAllocator<U> &) const {
    return false;
  }
};
using Reals = std::vector<double, LineAllocator<double>>;

// What forming rows of the next step's mat reads and writes: the operators
// c (n rows ws apart in the cell order), the columns x, and mat in panels
// (to), whose step refits column k; the block is columns p0 .. p0 + w.
struct Finish {
  double *const *c;
  double *to;
  const double *x;
  std::ptrdiff_t n, m, ws, w, p0, k;
};

// Rows at .. at + count of mat (the observations rows) at columns [b, e),
// whole panels: mat = I - S + diag(x_k) C_k, 0 past the block's width, S =
// sum_l diag(x_l) C_l summed in increasing l (S itself is not kept: the
// block's end forms it again, by the same sums). Returns whether mat's
// entries are finite.
inline __attribute__((always_inline)) bool finish_body(
    const Finish &f, const std::ptrdiff_t *rows, std::ptrdiff_t count,
    std::ptrdiff_t at, std::ptrdiff_t b, std::ptrdiff_t e) {
  Lanes zero{};  // +-0 while every entry of mat is finite, else NaN
  const std::ptrdiff_t live = std::min(e, f.w);
  for (std::ptrdiff_t r = 0; r < count; ++r) {
    const std::ptrdiff_t i = rows[r], row = (at + r) * f.ws;
    const double xik = f.x[f.k * f.n + i];
    const std::ptrdiff_t d = i - f.p0;  // the diagonal's column
    for (std::ptrdiff_t a = b; a < e; a += kPanel) {
      Lanes v{};
      for (std::ptrdiff_t l = 0; l < f.m; ++l)
        v = f.x[l * f.n + i] *
                *reinterpret_cast<const Lanes *>(f.c[l] + row + a) +
            v;
      Lanes y = (Lanes{} - v) +
                xik * *reinterpret_cast<const Lanes *>(f.c[f.k] + row + a);
      if (a <= d && d < a + kPanel && d < live)
        y[d - a] = (1.0 - v[d - a]) + xik * f.c[f.k][row + d];
      for (std::ptrdiff_t l = std::max<std::ptrdiff_t>(0, live - a);
           l < kPanel; ++l)
        y[l] = 0.0;
      *reinterpret_cast<Lanes *>(f.to + (a / kPanel) * f.n * kPanel +
                                 i * kPanel) = y;
      zero = y * 0.0 + zero;
    }
  }
  bool finite = true;
  for (std::ptrdiff_t l = 0; l < kPanel; ++l) finite = finite && zero[l] == 0;
  return finite;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx512f"))) bool finish_avx512(
    const Finish &f, const std::ptrdiff_t *rows, std::ptrdiff_t count,
    std::ptrdiff_t at, std::ptrdiff_t b, std::ptrdiff_t e) {
  return finish_body(f, rows, count, at, b, e);
}
#endif

bool finish(bool narrow, const Finish &f, const std::ptrdiff_t *rows,
            std::ptrdiff_t count, std::ptrdiff_t at, std::ptrdiff_t b,
            std::ptrdiff_t e) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (simd() == Simd::avx512 && !narrow)
    return finish_avx512(f, rows, count, at, b, e);
#endif
  return finish_body(f, rows, count, at, b, e);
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
      8.0 * static_cast<double>(m + 2) * static_cast<double>(n);
  // A quarter of the columns at most, so that a block holds less than
  // half the (m + 1) n^2 reals of the whole operators.
  const std::ptrdiff_t quarter = (n / 4 + kPanel - 1) / kPanel * kPanel;
  const std::ptrdiff_t b = std::min(
      quarter, static_cast<std::ptrdiff_t>(kOperatorBytes / per_column));
  return std::min(n, std::max<std::ptrdiff_t>(kPanel, b));
}

OperatorSums operator_sums(const Data &data,
                           const std::vector<double> &start_bw,
                           const std::vector<OperatorStep> &steps,
                           const OriginalScale &original,
                           std::ptrdiff_t block, const Settings &settings,
                           const OperatorTiles &tiles) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const std::ptrdiff_t width = operator_block(n, m, block);
  const int count = thread_count(settings, n);
  const double *x = data.x.data();
  const std::ptrdiff_t tile_panels =
      tiles.columns > 0 ? (tiles.columns + kPanel - 1) / kPanel : kTilePanels;
  const std::ptrdiff_t span = tiles.terms > 0 ? tiles.terms : kTileTerms;
  const std::ptrdiff_t tile_rows = tiles.rows > 0 ? tiles.rows : kTileRows;
  const double kept_bytes =
      tiles.kept_bytes >= 0 ? tiles.kept_bytes : kKeptBytes;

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

  OperatorSums out;
  out.diagonal.assign(m, std::vector<double>(n, 0.0));
  out.squares.assign(m, std::vector<double>(n, 0.0));
  const bool intercept = original.constant >= 0;
  if (intercept) out.intercept_squares.assign(n, 0.0);
  std::vector<double> s_squares(n, 0.0);

  // Every array of a block holds its rows ws apart, ws the width rounded
  // up to whole panels; the columns past the width stay 0 in mat.
  const std::ptrdiff_t wide = (width + kPanel - 1) / kPanel * kPanel;
  std::vector<Reals> c(m, Reals(n * wide));
  Reals mat(n * wide), mat_next(n * wide);
  std::vector<double *> cp(m);
  for (std::ptrdiff_t k = 0; k < m; ++k) cp[k] = c[k].data();
  std::vector<Former> formers(count, Former(n));
  std::vector<std::vector<double>> spare(
      count, std::vector<double>(kBatch * tile_panels * kPanel));
  std::vector<std::vector<std::ptrdiff_t>> cursor(count);
  // The batches kept for later blocks and steps, by column and bandwidths,
  // and those that did not fit.
  using Key = std::pair<std::ptrdiff_t, const std::vector<double> *>;
  std::map<Key, std::vector<Batch>> kept;
  std::set<Key> dropped;
  double kept_size = 0;

  for (std::ptrdiff_t p0 = 0; p0 < n; p0 += width) {
    const std::ptrdiff_t w = std::min(width, n - p0);
    const std::ptrdiff_t ws = (w + kPanel - 1) / kPanel * kPanel;
    const std::ptrdiff_t panels = ws / kPanel;

    // finish() on rows at .. at + count_rows (the observations rows) at
    // columns [b, e), the mat being that of step (none past the last).
    const auto finish_rows = [&](const std::ptrdiff_t *rows,
                                 std::ptrdiff_t count_rows, std::ptrdiff_t at,
                                 std::ptrdiff_t b, std::ptrdiff_t e,
                                 std::size_t step, Reals &to) {
      if (step >= steps.size()) return true;
      Finish f;
      f.c = cp.data();
      f.x = x;
      f.n = n;
      f.m = m;
      f.ws = ws;
      f.w = w;
      f.p0 = p0;
      f.to = to.data();
      f.k = steps[step].column;
      return finish(tiles.narrow, f, rows, count_rows, at, b, e);
    };

    // The start: column p of C_k^0 is entry p of row i of the GWR's
    // response-to-coefficient matrix, for every row i.
    std::atomic<bool> finite{true};
    std::atomic<std::ptrdiff_t> failed{
        n};  // the first singular row, in order
    over_units(n, count, settings, [&](int t, std::ptrdiff_t q) {
      if (q > failed.load()) return;
      const std::ptrdiff_t i = order[q];
      for (std::ptrdiff_t k = 0; k < m; ++k)
        std::fill_n(&c[k][q * ws], ws, 0.0);
      const PassBuffers::View f = fit_at(start, t, i, start_bw[i]);
      if (!fit_holds(f.w->ok, *f.w, f.d->n, m)) {
        first_failure(failed, q);
        return;
      }
      for (std::ptrdiff_t r = 0; r < f.d->n; ++r) {
        const std::ptrdiff_t j = start.buffers.id(t, r);
        if (j < p0 || j >= p0 + w) continue;
        for (std::ptrdiff_t k = 0; k < m; ++k)
          c[k][q * ws + (j - p0)] = f.w->xtxinvx[r * m + k];
      }
      if (!finish_rows(&i, 1, q, 0, ws, 0, mat)) finite = false;
    });
    if (failed.load() < n)
      singular(order[failed.load()], " in the multiscale model");

    for (std::size_t e = 0; e < steps.size(); ++e) {
      const OperatorStep &step = steps[e];
      const std::ptrdiff_t k = step.column;
      const auto key = std::make_pair(k, step.bw);
      // c[k] = B_k mat, tile by tile, columns outer; then S and the next
      // mat on the tile.
      const bool dense = finite;
      finite = true;
      const auto product = [&](const std::vector<Batch> &batch) {
        // The tiles' rows: runs of batches of one height, tile_rows rows
        // or more; the observations a piece, so that a batch's piece holds
        // about span terms.
        std::vector<std::ptrdiff_t> first{0};
        double terms = 0;
        const std::ptrdiff_t batches =
            static_cast<std::ptrdiff_t>(batch.size());
        for (std::ptrdiff_t b = 0, rows = 0; b < batches; ++b) {
          terms += static_cast<double>(batch[b].len());
          rows += batch[b].rows;
          if (b + 1 == batches || rows >= tile_rows ||
              batch[b + 1].height != batch[b].height) {
            first.push_back(b + 1);
            rows = 0;
          }
        }
        const double per_batch = terms / static_cast<double>(batches);
        const std::ptrdiff_t jspan = std::max<std::ptrdiff_t>(
            1, static_cast<std::ptrdiff_t>(static_cast<double>(span) *
                                           static_cast<double>(n) /
                                           std::max(1.0, per_batch)));
        const std::ptrdiff_t groups =
            static_cast<std::ptrdiff_t>(first.size()) - 1;
        const std::ptrdiff_t strips =
            (panels + tile_panels - 1) / tile_panels;
        over_units(
            strips * groups, count, settings, [&](int t, std::ptrdiff_t q) {
              const std::ptrdiff_t b0 = first[q % groups],
                                   b1 = first[q % groups + 1];
              const std::ptrdiff_t a0 = (q / groups) * tile_panels,
                                   a1 = std::min(panels, a0 + tile_panels);
              const Target to{c[k].data(), ws, spare[t].data()};
              if (static_cast<std::ptrdiff_t>(cursor[t].size()) < b1 - b0)
                cursor[t].resize(b1 - b0);
              if (dense)
                tile(tiles.narrow, &batch[b0], b1 - b0, mat.data(), n, a0, a1,
                     jspan, to, cursor[t].data());
              for (std::ptrdiff_t b = b0; b < b1; ++b) {
                const Batch &g = batch[b];
                if (!dense) {
                  tile_skipping(g, mat.data(), n, a0 * kPanel,
                                std::min(w, a1 * kPanel), to);
                  for (std::ptrdiff_t r = 0; r < g.rows; ++r)
                    std::fill(c[k].data() + (g.at + r) * ws +
                                  std::min(w, a1 * kPanel),
                              c[k].data() + (g.at + r) * ws + a1 * kPanel,
                              0.0);
                }
                if (!finish_rows(g.i.data(), g.rows, g.at, a0 * kPanel,
                                 a1 * kPanel, e + 1, mat_next))
                  finite = false;
              }
            });
      };
      if (const auto it = kept.find(key); it != kept.end()) {
        product(it->second);
      } else {
        // Formed a run of rows at a time, each run's product taken as it
        // is formed: a step's rows that are not kept are never held
        // whole. Kept while every run fits, else dropped for good.
        std::vector<Batch> *keep = nullptr;
        if (!dropped.count(key)) keep = &kept[key];
        double size = 0;
        std::ptrdiff_t run =
            (tile_rows * count + kBatch - 1) / kBatch * kBatch;
        for (std::ptrdiff_t r0 = 0; r0 < n;) {
          const std::ptrdiff_t r1 = std::min(n, r0 + run);
          std::vector<Batch> part =
              form_fits(*column[k], *step.bw, order, r0, r1, data.names[k],
                        formers, count, settings);
          product(part);
          double bytes = 0;
          for (const Batch &g : part) bytes += g.bytes();
          if (keep && kept_size + size + bytes <= kept_bytes) {
            size += bytes;
            for (Batch &g : part) keep->push_back(std::move(g));
          } else if (keep) {
            kept.erase(key);
            dropped.insert(key);
            keep = nullptr;
          }
          // Runs of about kRunBytes, and enough tiles for every thread.
          const double per_row = bytes / static_cast<double>(r1 - r0);
          run = std::max(run, static_cast<std::ptrdiff_t>(
                                  kRunBytes / std::max(1.0, per_row)) /
                                  kBatch * kBatch);
          r0 = r1;
        }
        if (keep) kept_size += size;
      }
      std::swap(mat, mat_next);
    }

    // The block's share of every sum, in increasing column order.
    over_units(n, count, settings, [&](int, std::ptrdiff_t at) {
      const std::ptrdiff_t i = order[at];
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        const double *row = &c[k][at * ws];
        if (i >= p0 && i < p0 + w) out.diagonal[k][i] = row[i - p0];
        double q = out.squares[k][i];
        for (std::ptrdiff_t p = 0; p < w; ++p) q = row[p] * row[p] + q;
        out.squares[k][i] = q;
      }
      if (intercept) {
        const std::ptrdiff_t c0 = original.constant;
        double q = out.intercept_squares[i];
        for (std::ptrdiff_t p = 0; p < w; ++p) {
          double g = c[c0][at * ws + p];
          for (std::ptrdiff_t k = 0; k < m; ++k) {
            if (k == c0) continue;
            g = g -
                ((*original.mean)[k] / (*original.sd)[k]) * c[k][at * ws + p];
          }
          const double gs = original.y_sd * g;
          q = gs * gs + q;
        }
        out.intercept_squares[i] = q;
      }
      // S = sum_k diag(x_k) C_k, as the steps formed it.
      double q = s_squares[i];
      for (std::ptrdiff_t p = 0; p < w; ++p) {
        double v = 0;
        for (std::ptrdiff_t k = 0; k < m; ++k)
          v = x[k * n + i] * c[k][at * ws + p] + v;
        q = v * v + q;
      }
      s_squares[i] = q;
    });
  }
  double tr = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) tr = s_squares[i] + tr;
  out.tr_sts = tr;
  return out;
}

}  // namespace zelvan::gwr::detail
