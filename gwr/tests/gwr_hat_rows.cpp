// The rows of S and the variance factors that the host forms from each
// fit's inverse are the module's own: gwregse_ at one fit point over all n,
// S's row taken from the response-to-coefficient matrix it leaves, bit for
// bit, for widths unrolled and not; trials scored together are the same
// trials scored one by one, failures included, at any thread count; and a
// search that scores in batches makes the same trials in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;

bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

enum class Layout { uniform, lattice, clustered };

// n observations, an intercept and m - 1 covariates; the lattice takes
// every site three times, the clustered table has zero prior weights.
gwr::Data table(Layout layout, std::ptrdiff_t n, std::ptrdiff_t m,
                unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> g(0, 1);
  gwr::Data d;
  d.n = n;
  d.m = m;
  d.names.push_back("Intercept");
  for (std::ptrdiff_t k = 1; k < m; ++k) {
    std::string name = "x";
    name += std::to_string(k);
    d.names.push_back(name);
  }
  d.x.resize(n * m);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double u = 10 * unit(rng), v = 10 * unit(rng);
    if (layout == Layout::lattice) {
      u = static_cast<double>((i / 3) % 13);
      v = static_cast<double>((i / 3) / 13);
    } else if (layout == Layout::clustered) {
      const std::ptrdiff_t c = i % 4;
      u = 20.0 * static_cast<double>(c % 2) + 0.7 * g(rng);
      v = 20.0 * static_cast<double>(c / 2) + 0.7 * g(rng);
    }
    d.u.push_back(u);
    d.v.push_back(v);
    double y = 0.3 * g(rng) + 1;
    d.x[i] = 1;
    for (std::ptrdiff_t k = 1; k < m; ++k) {
      const double xk = g(rng);
      d.x[k * n + i] = xk;
      y += xk * (0.5 + 0.1 * static_cast<double>(k) * u);
    }
    d.y.push_back(y);
    d.wt2.push_back(
        layout == Layout::clustered && i % 5 == 2 ? 0.0 : 0.5 + unit(rng));
  }
  return d;
}

// What the module itself gives at observation i with bandwidth bw: its
// coefficients and variance factors, and S's row from its xtxinvx.
struct Module {
  std::vector<double> b, seb;
  double fit = 0, sq = 0, diag = 0;
  bool ok = false;
};

Module module_fit(const gwr::Data &d, std::ptrdiff_t i, double bw) {
  const std::ptrdiff_t n = d.n, m = d.m;
  const int n1 = static_cast<int>(n), n2 = 1, m32 = static_cast<int>(m);
  std::vector<double> wt(n), xtx(m * m), xty(m), rx(m * m), inv(m * m),
      xinv(m * n), btmp(m), sebtmp(m);
  std::vector<int> lw(m), mw(m);
  Module r;
  r.b.resize(m);
  r.seb.resize(m);
  int ok = 0;
  gwregse_(d.x.data(), d.y.data(), d.u.data(), d.v.data(), &d.u[i], &d.v[i],
           &bw, wt.data(), d.wt2.data(), xtx.data(), xty.data(), rx.data(),
           inv.data(), xinv.data(), r.b.data(), r.seb.data(), btmp.data(),
           sebtmp.data(), &n1, &n2, &m32, lw.data(), mw.data(), &ok);
  r.ok = ok == 1;
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double s = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k)
      s = d.x[k * n + i] * xinv[j * m + k] + s;
    r.fit = s * d.y[j] + r.fit;
    r.sq = s * s + r.sq;
    if (j == i) r.diag = s;
  }
  return r;
}

struct RowCase {
  const char *name;
  Layout layout;
  std::ptrdiff_t m;
  gwr::Bandwidth bw;
};

TEST(HatRows, AreTheModulesOwn) {
  using B = gwr::Bandwidth;
  // Widths 1 to 8 are unrolled at compile time, 9 is not; 70 observations
  // and more span several stretches of lanes and a partial last one.
  const RowCase cases[] = {
      {"uniform, m = 1", Layout::uniform, 1, B::adaptive(25)},
      {"uniform, m = 4", Layout::uniform, 4, B::adaptive(90)},
      {"uniform, m = 9", Layout::uniform, 9, B::adaptive(150)},
      {"lattice, m = 3", Layout::lattice, 3, B::fixed(3.0)},
      {"lattice, m = 8", Layout::lattice, 8, B::adaptive(131)},
      {"clustered, zero weights, m = 5", Layout::clustered, 5, B::fixed(2.5)},
      {"uniform, m = 2, whole data", Layout::uniform, 2, B::fixed(1e6)},
  };
  for (const RowCase &c : cases) {
    const gwr::Data d = table(c.layout, 240, c.m, 3);
    for (const bool full : {false, true}) {
      gwr::Settings s;
      s.full = full;
      s.threads = 3;
      const gwr::Local l = gwr::calibrate(d, c.bw, s);
      const std::string what =
          std::string(c.name) + (full ? ", full calls" : ", gathered");
      double tr_sts = 0;
      int differ = 0;
      for (std::ptrdiff_t i = 0; i < d.n; ++i) {
        const Module r = module_fit(d, i, l.bw[i]);
        ASSERT_TRUE(r.ok) << what;
        for (std::ptrdiff_t k = 0; k < d.m; ++k)
          differ += !same(l.b[k * d.n + i], r.b[k]) +
                    !same(l.seb[k * d.n + i], r.seb[k]);
        differ += !same(l.yhat[i], r.fit) + !same(l.influence[i], r.diag);
        tr_sts = r.sq + tr_sts;
      }
      EXPECT_EQ(differ, 0) << what;
      EXPECT_TRUE(same(l.tr_sts, tr_sts)) << what;
    }
  }
}

::testing::AssertionResult same_terms(const gwr::Terms &a,
                                      const gwr::Terms &b) {
  if (a.failed != b.failed)
    return ::testing::AssertionFailure()
           << "failed at " << a.failed << " and " << b.failed;
  for (const auto f : {&gwr::Terms::bw, &gwr::Terms::yhat, &gwr::Terms::sii,
                       &gwr::Terms::sts}) {
    if ((a.*f).size() != (b.*f).size())
      return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < (a.*f).size(); ++i)
      if (!same((a.*f)[i], (b.*f)[i]))
        return ::testing::AssertionFailure()
               << "element " << i << ": " << (a.*f)[i] << " and "
               << (b.*f)[i];
  }
  return ::testing::AssertionSuccess();
}

TEST(FitBandwidths, AreTheTrialsOneByOne) {
  using B = gwr::Bandwidth;
  const gwr::Data d = table(Layout::clustered, 400, 3, 9);
  const gwr::Index index(d);
  // In no order, with a repeat, a K and a distance too small for some fit,
  // and a distance past the data.
  const std::vector<std::vector<B>> lists = {
      {B::adaptive(12), B::adaptive(11), B::adaptive(40), B::adaptive(12),
       B::adaptive(3), B::adaptive(250), B::adaptive(13)},
      {B::fixed(2.0), B::fixed(0.05), B::fixed(2.1), B::fixed(5.0),
       B::fixed(1e3)},
      {B::adaptive(60)},
  };
  for (const auto &list : lists)
    for (const int threads : {1, 2, 7}) {
      gwr::Settings s;
      s.threads = threads;
      const std::vector<gwr::Terms> many =
          gwr::fit_bandwidths(d, index, list, s);
      ASSERT_EQ(many.size(), list.size());
      int failing = 0;
      for (std::size_t a = 0; a < list.size(); ++a) {
        const std::vector<double> bw =
            gwr::block_bandwidths(d, index, list[a], 0, d.n, s);
        const gwr::Terms one = gwr::fit_block(d, index, bw, 0, d.n, false, s);
        EXPECT_TRUE(same_terms(many[a], one))
            << gwr::describe(list[a]) << ", " << threads << " threads";
        failing += one.failed >= 0;
      }
      if (list.size() > 1) {
        EXPECT_EQ(failing, 1) << "one meant to fail";
      }
    }
}

// The calls a search makes of its hooks.
struct Log {
  std::vector<std::string> begun, scored;
  gwr::SearchHooks hooks() {
    gwr::SearchHooks h;
    h.begin = [this](const gwr::Bandwidth &b) {
      begun.push_back(gwr::describe(b));
    };
    h.trial = [this](const gwr::Trial &t) {
      scored.push_back(gwr::describe(t.bandwidth) + " " +
                       std::to_string(t.score));
    };
    return h;
  }
};

TEST(SearchBatches, MakeTheSameTrialsInTheSameOrder) {
  using B = gwr::Bandwidth;
  // A jagged criterion with its least value off the golden section's path.
  const gwr::Score score = [](const B &b) {
    const double x = b.kind == gwr::Kind::adaptive
                         ? static_cast<double>(b.neighbours)
                         : 100 * b.distance;
    return (x - 373) * (x - 373) / 50 + 40 * std::sin(x / 3) +
           (b.neighbours == 17 ? NAN : 0);
  };
  struct Bracket {
    std::ptrdiff_t n;
    gwr::Range range;
  };
  const Bracket brackets[] = {
      {100000, {B::adaptive(5), B::adaptive(5000)}},  // golden, then near
      {60, {B::adaptive(4), B::adaptive(60)}},        // every K
      {5000, {B::fixed(0.1), B::fixed(40.0)}},        // golden, then grid
  };
  for (const Bracket &br : brackets)
    for (const std::ptrdiff_t size : {2, 3, 8}) {
      Log one, many;
      std::vector<std::size_t> sizes;
      gwr::Scores batch;
      batch.size = size;
      batch.score = [&](const std::vector<B> &bws) {
        sizes.push_back(bws.size());
        std::vector<double> s;
        for (const B &b : bws) s.push_back(score(b));
        return s;
      };
      const gwr::Selection a =
          gwr::search(br.n, br.range, score, one.hooks(), 1e-4);
      const gwr::Selection b =
          gwr::search(br.n, br.range, score, batch, many.hooks(), 1e-4);
      const std::string what = gwr::describe(br.range.upper) +
                               ", batches of " + std::to_string(size);
      ASSERT_EQ(a.trials.size(), b.trials.size()) << what;
      for (std::size_t t = 0; t < a.trials.size(); ++t) {
        EXPECT_EQ(gwr::describe(a.trials[t].bandwidth),
                  gwr::describe(b.trials[t].bandwidth))
            << what;
        EXPECT_TRUE(same(a.trials[t].score, b.trials[t].score)) << what;
      }
      EXPECT_EQ(one.begun, many.begun) << what;
      EXPECT_EQ(one.scored, many.scored) << what;
      EXPECT_EQ(gwr::describe(a.best), gwr::describe(b.best)) << what;
      EXPECT_TRUE(same(a.score, b.score)) << what;
      ASSERT_FALSE(sizes.empty()) << what;
      for (std::size_t s : sizes)
        EXPECT_TRUE(s >= 2 && s <= static_cast<std::size_t>(size)) << what;
    }
}

}  // namespace
