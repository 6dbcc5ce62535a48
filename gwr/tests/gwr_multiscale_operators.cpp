// Multiscale inference formed a block of columns at a time, against the
// operators held whole: C_k n by n, every row of every fit over all n
// observations (gwregse_), each update's sums in increasing index order
// with the zeros of the fit's row skipped. The blocks keep that order, so
// every figure but tr(S'S) (summed row by row) has its bits; over block
// widths and thread counts every figure has the same bits; and the default
// size limit of inference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/multiscale.h"

namespace {

namespace gwr = zelvan::gwr;
using support::threads;

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(double a, double b) {
  return same_bits(std::vector<double>{a}, std::vector<double>{b});
}

// The rows of the local fits at one bandwidth over all n observations.
class FullFits {
 public:
  explicit FullFits(const gwr::Data &d)
      : d_(d),
        wt_(d.n),
        xtx_(d.m * d.m),
        xty_(d.m),
        rx_(d.m * d.m),
        xtxinv_(d.m * d.m),
        xtxinvx_(d.m * d.n),
        b_(d.m),
        seb_(d.m),
        btmp_(d.m),
        sebtmp_(d.m),
        lw_(d.m),
        mw_(d.m) {}

  // (X'WX)^-1 X'W of the fit at observation i: entry (k, j) at j m + k.
  const std::vector<double> &row(std::ptrdiff_t i, double bw) {
    const int n = static_cast<int>(d_.n), m = static_cast<int>(d_.m), one = 1;
    int ok = 0;
    gwregse_(d_.x.data(), d_.y.data(), d_.u.data(), d_.v.data(), &d_.u[i],
             &d_.v[i], &bw, wt_.data(), d_.wt2.data(), xtx_.data(),
             xty_.data(), rx_.data(), xtxinv_.data(), xtxinvx_.data(),
             b_.data(), seb_.data(), btmp_.data(), sebtmp_.data(), &n, &one,
             &m, lw_.data(), mw_.data(), &ok);
    EXPECT_EQ(ok, 1) << "fit at " << i;
    return xtxinvx_;
  }

 private:
  const gwr::Data &d_;
  std::vector<double> wt_, xtx_, xty_, rx_, xtxinv_, xtxinvx_, b_, seb_,
      btmp_, sebtmp_;
  std::vector<int> lw_, mw_;
};

struct Step {
  std::ptrdiff_t column;
  gwr::Bandwidth bw;
};

// The figures of inference from the operators held whole, on the data the
// backfitting saw (xs, the scale of the fit) with its coefficients b.
struct Dense {
  std::vector<double> enp, se, se_original;
  double tr_s = 0, tr_sts = 0, adj_r2 = 0;
};

Dense dense_inference(const gwr::Data &input, const gwr::Data &xs,
                      const gwr::Multiscale &got,
                      const std::vector<Step> &steps, std::ptrdiff_t c0) {
  const std::ptrdiff_t n = xs.n, m = xs.m;
  std::vector<std::vector<double>> c(m, std::vector<double>(n * n));
  std::vector<double> s(n * n);
  const auto sum_s = [&]() {
    for (std::ptrdiff_t e = 0; e < n * n; ++e) {
      double v = 0;
      for (std::ptrdiff_t k = 0; k < m; ++k)
        v = xs.x[k * n + e / n] * c[k][e] + v;
      s[e] = v;
    }
  };
  {
    FullFits fits(xs);
    const std::vector<double> bw = gwr::bandwidths(xs, got.start);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::vector<double> &r = fits.row(i, bw[i]);
      for (std::ptrdiff_t k = 0; k < m; ++k)
        for (std::ptrdiff_t j = 0; j < n; ++j) c[k][i * n + j] = r[j * m + k];
    }
  }
  sum_s();
  for (const Step &st : steps) {
    const std::ptrdiff_t k = st.column;
    gwr::Data dk = xs;
    dk.m = 1;
    dk.x.assign(xs.x.begin() + k * n, xs.x.begin() + (k + 1) * n);
    FullFits fits(dk);
    const std::vector<double> bw = gwr::bandwidths(dk, st.bw);
    std::vector<double> next(n * n, 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::vector<double> &r = fits.row(i, bw[i]);
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        if (r[j] == 0) continue;
        for (std::ptrdiff_t p = 0; p < n; ++p) {
          const double mjp = ((j == p ? 1.0 : 0.0) - s[j * n + p]) +
                             dk.x[j] * c[k][j * n + p];
          next[i * n + p] = r[j] * mjp + next[i * n + p];
        }
      }
    }
    c[k] = next;
    sum_s();
  }
  Dense out;
  const double nn = static_cast<double>(n);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    double tr = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i)
      tr = xs.x[k * n + i] * c[k][i * n + i] + tr;
    out.enp.push_back(tr);
    out.tr_s = tr + out.tr_s;
  }
  for (double e : s) out.tr_sts = e * e + out.tr_sts;
  double rss = 0;  // on the scale of the fit
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double yh = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k)
      yh = xs.x[k * n + i] * got.b[k * n + i] + yh;
    const double e = xs.y[i] - yh;
    rss = e * e + rss;
  }
  const double sigma2 = rss / (nn - out.tr_s);
  out.se.resize(n * m);
  out.se_original.resize(n * m);
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double q = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j)
        q = c[k][i * n + j] * c[k][i * n + j] + q;
      out.se[k * n + i] = std::sqrt(sigma2 * q);
      out.se_original[k * n + i] =
          c0 < 0 || k == c0 ? out.se[k * n + i]
                            : got.y_sd * out.se[k * n + i] / got.sd[k];
    }
  if (c0 >= 0)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      double q = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        double g = c[c0][i * n + j];
        for (std::ptrdiff_t k = 0; k < m; ++k)
          if (k != c0) g = g - (got.mean[k] / got.sd[k]) * c[k][i * n + j];
        const double gs = got.y_sd * g;
        q = gs * gs + q;
      }
      out.se_original[c0 * n + i] = std::sqrt(sigma2 * q);
    }
  double ys = 0;
  for (double y : input.y) ys = y + ys;
  double tss = 0;
  for (double y : input.y) tss = (y - ys / nn) * (y - ys / nn) + tss;
  const double r2 = 1.0 - got.rss / tss;
  out.adj_r2 =
      1.0 - (1.0 - r2) * (nn - 1.0) / (nn - 2.0 * out.tr_s + out.tr_sts);
  return out;
}

// What the backfitting sees: the columns but the intercept and the
// response as (value - mean) / sd, the moments the fit reports.
gwr::Data fit_scale(const gwr::Data &d, const gwr::Multiscale &got,
                    std::ptrdiff_t c0) {
  gwr::Data xs = d;
  if (!got.standardised) return xs;
  for (std::ptrdiff_t k = 0; k < d.m; ++k)
    if (k != c0)
      for (std::ptrdiff_t i = 0; i < d.n; ++i)
        xs.x[k * d.n + i] = (d.x[k * d.n + i] - got.mean[k]) / got.sd[k];
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    xs.y[i] = (d.y[i] - got.y_mean) / got.y_sd;
  return xs;
}

struct OperatorCase {
  const char *name;
  std::ptrdiff_t n;
  gwr::Kind kind;
  // The start and one per column; none: every bandwidth searched.
  std::vector<gwr::Bandwidth> bws;
  bool standardise, dummy, weighted;
  std::ptrdiff_t block;
  int iterations;
};

void PrintTo(const OperatorCase &c, std::ostream *os) { *os << c.name; }

gwr::Data case_data(const OperatorCase &c) {
  gwr::Data d = dense::sample(c.n, 23, c.weighted);
  if (c.dummy) {
    std::mt19937_64 rng(3);
    for (std::ptrdiff_t i = 0; i < d.n; ++i) {
      d.x[2 * d.n + i] = static_cast<double>(rng() % 2);
      d.y[i] += d.x[2 * d.n + i] * (1 + d.u[i] / 10);
    }
  }
  return d;
}

gwr::Multiscale run_case(const OperatorCase &c, const gwr::Data &d,
                         std::ptrdiff_t block, const gwr::Settings &settings,
                         std::vector<Step> *steps = nullptr,
                         const gwr::InferenceTiles &tiles = {}) {
  gwr::MultiscaleOptions o;
  o.kind = c.kind;
  o.standardise = c.standardise;
  o.inference = 1;
  o.inference_block = block;
  o.inference_tiles = tiles;
  o.max_iterations = c.iterations;
  if (!c.bws.empty()) {
    o.start = c.bws[0];
    o.bandwidths.assign(c.bws.begin() + 1, c.bws.end());
  }
  gwr::MultiscaleHooks hooks;
  if (steps)
    hooks.step = [steps](int, std::ptrdiff_t k, const gwr::Bandwidth &b) {
      steps->push_back({k, b});
    };
  return gwr::multiscale(d, o, settings, hooks);
}

class MultiscaleOperators : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(MultiscaleOperators, BlocksKeepTheBitsOfTheWholeOperators) {
  const OperatorCase &c = GetParam();
  const gwr::Data d = case_data(c);
  std::vector<Step> steps;
  const gwr::Multiscale got = run_case(c, d, c.block, threads(3), &steps);
  ASSERT_TRUE(got.inference);
  ASSERT_EQ(static_cast<int>(steps.size()), got.iterations * d.m);
  const std::ptrdiff_t c0 = c.standardise ? 0 : -1;
  const gwr::Data xs = fit_scale(d, got, c0);
  const Dense want = dense_inference(d, xs, got, steps, c0);
  EXPECT_TRUE(same_bits(got.enp, want.enp));
  EXPECT_TRUE(same_bits(got.tr_s, want.tr_s));
  EXPECT_TRUE(same_bits(got.se, want.se));
  EXPECT_TRUE(same_bits(got.se_original, want.se_original));
  for (std::ptrdiff_t e = 0; e < d.n * d.m; ++e)
    ASSERT_TRUE(same_bits(got.t[e], got.b[e] / want.se[e])) << e;
  // tr(S'S) is summed row by row, the whole operator's sum in one run.
  EXPECT_NEAR(got.tr_sts, want.tr_sts, 1e-10 * want.tr_sts);
  EXPECT_NEAR(got.adj_r2, want.adj_r2, 1e-10 * std::fabs(want.adj_r2));
  EXPECT_GT(want.tr_s, 0);
}

using B = gwr::Bandwidth;

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiscaleOperators,
    ::testing::Values(OperatorCase{"searched_standardised",
                                   50,
                                   gwr::Kind::adaptive,
                                   {},
                                   true,
                                   false,
                                   true,
                                   7,
                                   4},
                      OperatorCase{"given_raw_dummy",
                                   50,
                                   gwr::Kind::adaptive,
                                   {B::adaptive(20), B::adaptive(30),
                                    B::adaptive(15), B::adaptive(45)},
                                   false,
                                   true,
                                   false,
                                   3,
                                   5},
                      OperatorCase{"fixed_standardised",
                                   50,
                                   gwr::Kind::fixed,
                                   {B::fixed(6), B::fixed(9), B::fixed(4),
                                    B::fixed(12)},
                                   true,
                                   false,
                                   true,
                                   1,
                                   4},
                      // Rows of B_k with hundreds of entries, summed in
                      // batches of rows over the union of their observations.
                      OperatorCase{"wide_rows",
                                   600,
                                   gwr::Kind::adaptive,
                                   {B::adaptive(100), B::adaptive(600),
                                    B::adaptive(560), B::adaptive(40)},
                                   true,
                                   false,
                                   false,
                                   77,
                                   2}),
    [](const ::testing::TestParamInfo<OperatorCase> &i) {
      return std::string(i.param.name);
    });

// The t values, critical t and the model's scalars of got are ref's.
void expect_same_figures(const gwr::Multiscale &got,
                         const gwr::Multiscale &ref) {
  EXPECT_TRUE(same_bits(got.t, ref.t));
  EXPECT_TRUE(same_bits(got.critical_t, ref.critical_t));
  EXPECT_TRUE(same_bits({got.tr_s, got.tr_sts, got.sigma, got.aicc, got.aic,
                         got.bic, got.adj_r2},
                        {ref.tr_s, ref.tr_sts, ref.sigma, ref.aicc, ref.aic,
                         ref.bic, ref.adj_r2}));
}

// Every figure, whatever the block width (one column, a few with a short
// last block, all at once, the default) and the thread count.
TEST(MultiscaleOperators, BlockWidthsAndThreadCountsChangeNoBit) {
  const OperatorCase c{
      "searched", 50, gwr::Kind::adaptive, {}, true, true, false, 0, 4};
  const gwr::Data d = case_data(c);
  const gwr::Multiscale ref = run_case(c, d, 0, threads(1));
  ASSERT_TRUE(ref.inference);
  struct Way {
    std::ptrdiff_t block;
    int threads;
    bool full;
  };
  for (const Way &w : {Way{1, 1, false}, Way{3, 3, false}, Way{7, 8, false},
                       Way{7, 1, false}, Way{16, 3, false}, Way{50, 8, false},
                       Way{0, 8, false}, Way{7, 3, true}}) {
    const gwr::Multiscale got =
        run_case(c, d, w.block, threads(w.threads, w.full));
    SCOPED_TRACE("block " + std::to_string(w.block) + ", " +
                 std::to_string(w.threads) + " threads" +
                 (w.full ? ", full calls" : ""));
    EXPECT_TRUE(same_bits(got.enp, ref.enp));
    EXPECT_TRUE(same_bits(got.se, ref.se));
    EXPECT_TRUE(same_bits(got.se_original, ref.se_original));
    expect_same_figures(got, ref);
  }
}

// Tiles of any shape, whole or cut short by the block's edge: one panel or
// a few (the kernel's 3 panels with 1 or 2 left over), one batch of rows
// or many, pieces of one term up to the whole union, the fits' rows kept
// for every block, for some, or formed anew for each; every figure against
// the whole operators and against the library's own tiles. Wide rows (the
// intercept over every observation, x1 over 560) and narrow ones (x2), two
// iterations at the same bandwidths, so that kept rows serve later steps.
TEST(MultiscaleOperators, TilesChangeNoBit) {
  const OperatorCase c{
      "tiles",
      600,
      gwr::Kind::adaptive,
      {B::adaptive(100), B::adaptive(600), B::adaptive(560), B::adaptive(40)},
      true,
      false,
      true,
      77,
      2};
  const gwr::Data d = case_data(c);
  const auto run = [&](std::ptrdiff_t block, int t,
                       const gwr::InferenceTiles &tiles,
                       std::vector<Step> *steps = nullptr) {
    return run_case(c, d, block, threads(t), steps, tiles);
  };
  std::vector<Step> steps;
  const gwr::Multiscale ref = run(77, 3, {}, &steps);
  ASSERT_TRUE(ref.inference);
  ASSERT_EQ(static_cast<int>(steps.size()), 2 * d.m);
  const gwr::Data xs = fit_scale(d, ref, 0);
  const Dense want = dense_inference(d, xs, ref, steps, 0);
  EXPECT_TRUE(same_bits(ref.enp, want.enp));
  EXPECT_TRUE(same_bits(ref.se, want.se));
  EXPECT_TRUE(same_bits(ref.se_original, want.se_original));
  struct Way {
    std::ptrdiff_t block;
    int threads;
    gwr::InferenceTiles tiles;
  };
  // 77 columns are 10 panels, the last of 5; 600 are 75; 13 are 2.
  for (const Way &w :
       {Way{77, 3, {8, 1, 1, -1}}, Way{77, 8, {24, 64, 256, -1}},
        Way{77, 1, {40, 5, 7, 0}}, Way{600, 8, {56, 100, 3, 0}},
        Way{600, 3, {16, 33, 50, 4e6}}, Way{13, 8, {0, 0, 0, -1}},
        Way{13, 3, {24, 600, 100000, 0}}, Way{0, 8, {7, 200, 20, -1}},
        // The kernels of processors without AVX-512, wherever this runs.
        Way{77, 3, {8, 1, 1, -1, true}}, Way{600, 8, {56, 100, 3, 0, true}},
        Way{0, 8, {0, 0, 0, -1, true}}}) {
    const gwr::Multiscale got = run(w.block, w.threads, w.tiles);
    SCOPED_TRACE("block " + std::to_string(w.block) + ", " +
                 std::to_string(w.threads) + " threads, tiles of " +
                 std::to_string(w.tiles.columns) + " columns, " +
                 std::to_string(w.tiles.rows) + " rows, " +
                 std::to_string(w.tiles.terms) + " terms, " +
                 std::to_string(w.tiles.kept_bytes) + " bytes kept" +
                 (w.tiles.narrow ? ", narrow kernels" : ""));
    EXPECT_TRUE(same_bits(got.enp, want.enp));
    EXPECT_TRUE(same_bits(got.se, want.se));
    EXPECT_TRUE(same_bits(got.se_original, want.se_original));
    expect_same_figures(got, ref);
  }
}

// Inference by default up to kMultiscaleInferenceLimit observations (it
// was 2,000), past that only when asked for, with a notice of what it
// would cost.
TEST(MultiscaleOperators, DefaultLimitOfInference) {
  gwr::MultiscaleOptions o;
  o.start = B::adaptive(12);
  o.bandwidths = {B::adaptive(12), B::adaptive(12), B::adaptive(12)};
  o.max_iterations = 1;
  ASSERT_GT(gwr::kMultiscaleInferenceLimit, 2000);
  {
    const gwr::Data d = dense::sample(2001, 7, false);
    const gwr::Multiscale f = gwr::multiscale(d, o, threads(4));
    EXPECT_TRUE(f.inference);
    EXPECT_TRUE(f.no_inference.empty());
    for (double e : f.se) ASSERT_TRUE(std::isfinite(e) && e > 0);
  }
  const gwr::Data d =
      dense::sample(gwr::kMultiscaleInferenceLimit + 1, 7, false);
  const gwr::Multiscale off = gwr::multiscale(d, o, threads(4));
  EXPECT_FALSE(off.inference);
  EXPECT_NE(off.no_inference.find("--inference"), std::string::npos)
      << off.no_inference;
  EXPECT_TRUE(std::isnan(off.se[0]) && std::isnan(off.tr_s));
  o.inference = 0;
  EXPECT_EQ(gwr::multiscale(d, o, threads(4)).no_inference, "not asked for");
}

}  // namespace
