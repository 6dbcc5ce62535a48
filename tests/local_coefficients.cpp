// Local coefficients with and without variance factors: one hand-checked
// local regression, the rows that a failed fit carries over, the global fit
// at infinite bandwidths, and gwregse_ agreeing with gwreg_ to the bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"
#include "models/long_double.h"

namespace {

using Vec = std::vector<double>;
using Ints = std::vector<int>;
const double inf = std::numeric_limits<double>::infinity();
const double tol = 1e-11;

std::size_t count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// One call of gwreg_ or gwregse_: its inputs, and every array it may write,
// each one element longer than its size and filled with sentinels, so that
// writes past the end and writes where nothing may be written both show.
struct Gw : host::Local {
  Gw(int n1_, int m_, Vec x_, Vec y_, Vec u_, Vec v_, Vec wt2_, Vec uout_,
     Vec vout_, Vec bw_) {
    n1 = n1_;
    n2 = static_cast<int>(uout_.size());
    m = m_;
    x = x_;
    y = y_;
    u = u_;
    v = v_;
    uout = uout_;
    vout = vout_;
    bw = bw_;
    wt2 = wt2_;
    size_outputs(1, false);
  }
  // Sizes b, seb and ok for n2 fit points (n2 may be 0 or negative).
  void set_fit_points(int n2_) {
    n2 = n2_;
    b = host::sentinels(count(n2) * count(m) + 1);
    seb = host::sentinels(count(n2) * count(m) + 1);
    ok = host::int_sentinels(count(n2) + 1);
  }

  void run_gwreg() {
    const Gw before = *this;
    host::call_gwreg(host::lib(), *this);
    check_reads_only(before);
    EXPECT_TRUE(host::agree(before.xtxinvx, xtxinvx)) << "gwreg_ wrote it";
    EXPECT_TRUE(host::agree(before.seb, seb)) << "gwreg_ wrote it";
    EXPECT_TRUE(host::agree(before.sebtmp, sebtmp)) << "gwreg_ wrote it";
  }
  void run_gwregse() {
    const Gw before = *this;
    host::call_gwregse(host::lib(), *this);
    check_reads_only(before);
  }
  void check_reads_only(const Gw &before) const {
    EXPECT_TRUE(host::agree(before.x, x));
    EXPECT_TRUE(host::agree(before.y, y));
    EXPECT_TRUE(host::agree(before.u, u));
    EXPECT_TRUE(host::agree(before.v, v));
    EXPECT_TRUE(host::agree(before.uout, uout));
    EXPECT_TRUE(host::agree(before.vout, vout));
    EXPECT_TRUE(host::agree(before.bw, bw));
    EXPECT_TRUE(host::agree(before.wt2, wt2));
    for (const Vec *a :
         {&wt, &xtx, &xty, &rx, &xtxinv, &xtxinvx, &b, &seb, &btmp, &sebtmp})
      EXPECT_EQ(host::bits(a->back()), host::bits(host::sentinel()))
          << "wrote past the end";
    for (const Ints *a : {&lw, &mw, &ok})
      EXPECT_EQ(a->back(), host::kIntSentinel) << "wrote past the end";
  }

  // Row i (1-based) of b or seb.
  Vec row(const Vec &a, int i) const {
    Vec r;
    for (int j = 1; j <= m; ++j)
      r.push_back(a[(j - 1) * std::size_t(n2) + i - 1]);
    return r;
  }
  static Vec head(const Vec &a) { return Vec(a.begin(), a.end() - 1); }
  static Ints head(const Ints &a) { return Ints(a.begin(), a.end() - 1); }
};

// Five observations on the line u = v at (k, k), k = 0..4; columns 1 and
// k - 2; prior weights 1, 2, 1, 2, 1.
Gw line(Vec uout, Vec bw) {
  const Vec t = {0, 1, 2, 3, 4};
  return Gw(5, 2, {1, 1, 1, 1, 1, -2, -1, 0, 1, 2}, {100, 3, 4, 8, -50}, t, t,
            {1, 2, 1, 2, 1}, uout, uout, bw);
}

// At (2, 2) with bandwidth 2 (bw2 = 4) the neighbours (1, 1) and (3, 3) lie
// at squared distance 2 and get (1 - 2/4)^2 * 2 = 0.5, the observation on
// the location its prior weight 1, the two ends (squared distance 8) 0. So
// X'WX = diag(2, 1), X'Wy = (0.5*3 + 4 + 0.5*8, -0.5*3 + 0.5*8) = (9.5, 2.5)
// and b = (4.75, 2.5): the weighted mean and slope. (X'WX)^-1 X'W has rows
// 0.5 * wt = (0, 0.25, 0.5, 0.25, 0) and (k - 2) * wt = (0, -0.5, 0, 0.5, 0),
// whose sums of squares are 0.375 and 0.5. Every value is exact.
TEST(LocalCoefficients, HandCheckedLocalRegression) {
  for (const bool se : {false, true}) {
    SCOPED_TRACE(se ? "gwregse_" : "gwreg_");
    Gw g = line({2}, {2});
    se ? g.run_gwregse() : g.run_gwreg();
    EXPECT_TRUE(host::agree({1}, Gw::head(g.ok)));
    EXPECT_TRUE(host::agree({0, 0.5, 1, 0.5, 0}, Gw::head(g.wt)));
    EXPECT_TRUE(host::agree({4.75, 2.5}, Gw::head(g.b)));
    EXPECT_TRUE(host::agree({4.75, 2.5}, Gw::head(g.btmp)));
    EXPECT_TRUE(host::agree({2, 0, 0, 1}, Gw::head(g.xtx)));
    EXPECT_TRUE(host::agree({9.5, 2.5}, Gw::head(g.xty)));
    EXPECT_TRUE(host::agree({0.5, -0.0, -0.0, 1}, Gw::head(g.xtxinv)));
    if (se) {
      EXPECT_TRUE(host::agree({0.375, 0.5}, Gw::head(g.seb)));
      EXPECT_TRUE(host::agree({0.375, 0.5}, Gw::head(g.sebtmp)));
      EXPECT_TRUE(host::agree({0, 0, 0.25, -0.5, 0.5, 0, 0.25, 0.5, 0, 0},
                              Gw::head(g.xtxinvx)));
    }
  }
}

TEST(LocalCoefficients, NoFitPointsWritesNothing) {
  for (const int n2 : {0, -1, -3}) {
    for (const bool se : {false, true}) {
      SCOPED_TRACE((se ? "gwregse_, n2 = " : "gwreg_, n2 = ") +
                   std::to_string(n2));
      Gw g = line({2, 3, 4}, {2, 2, 2});
      g.set_fit_points(n2);
      se ? g.run_gwregse() : g.run_gwreg();
      for (const Vec *a : {&g.wt, &g.xtx, &g.xty, &g.rx, &g.xtxinv,
                           &g.xtxinvx, &g.b, &g.seb, &g.btmp, &g.sebtmp})
        EXPECT_TRUE(host::untouched(*a));
      for (const Ints *a : {&g.lw, &g.mw, &g.ok})
        EXPECT_TRUE(host::untouched(*a));
    }
  }
}

// Without observations every cross-product is 0: every fit fails at the
// first pivot, and every row repeats the entry content of btmp and sebtmp.
TEST(LocalCoefficients, NoObservationsFailsEveryFit) {
  for (const bool se : {false, true}) {
    SCOPED_TRACE(se ? "gwregse_" : "gwreg_");
    Gw g(0, 2, {}, {}, {}, {}, {}, {0, 1, 2}, {0, 1, 2}, {1, 1, inf});
    g.btmp = {7.5, -0.0, host::sentinel()};
    g.sebtmp = {0.125, -3, host::sentinel()};
    se ? g.run_gwregse() : g.run_gwreg();
    EXPECT_TRUE(host::agree({0, 0, 0}, Gw::head(g.ok)));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(host::agree({7.5, -0.0}, g.row(g.b, i))) << "row " << i;
      if (se) EXPECT_TRUE(host::agree({0.125, -3}, g.row(g.seb, i)));
    }
    EXPECT_TRUE(host::agree({7.5, -0.0}, Gw::head(g.btmp)));
    EXPECT_TRUE(host::untouched(g.wt));
    EXPECT_TRUE(host::untouched(g.xtxinv));
    EXPECT_TRUE(host::untouched(g.xtxinvx));
    // The fit's own workspace comes back as the last fit left it: zero
    // sums, and the pivot of the one step the inversion made.
    EXPECT_TRUE(host::agree({0, 0, 0, 0}, Gw::head(g.xtx)));
    EXPECT_TRUE(host::agree({0, 0}, Gw::head(g.xty)));
    EXPECT_TRUE(host::agree({0, 0, 0, 0}, Gw::head(g.rx)));
    EXPECT_TRUE(host::agree({1, host::kIntSentinel}, Gw::head(g.lw)));
    EXPECT_TRUE(host::agree({1, host::kIntSentinel}, Gw::head(g.mw)));
  }
}

// Fit points on the line u = v; a fit point at 50, 60 or -7 has no
// observation within its bandwidth, so its fit fails.
struct CarryCase {
  std::string name;
  Vec uout, bw;
  Ints ok;
  // Where row i of b (and seb) comes from: 0 the entry content of btmp
  // (sebtmp), k > 0 the same bits as row k, -1 the fit at fit point i.
  Ints from;
};

std::vector<CarryCase> carry_cases() {
  return {
      {"ok_1101",
       {2, 1, 50, 3},
       {2, 2.5, 1, 2.5},
       {1, 1, 0, 1},
       {-1, -1, 2, -1}},
      {"fail_first", {50, 2}, {1, 2}, {0, 1}, {0, -1}},
      {"fail_first_two",
       {50, -7, 1.5, 60},
       {1, 1, 2, 3},
       {0, 0, 1, 0},
       {0, 0, -1, 3}},
      {"fail_last_two", {3, 50, 60}, {3, 1, 1}, {1, 0, 0}, {-1, 1, 1}},
      {"all_fail", {50, 60}, {1, 3}, {0, 0}, {0, 0}},
  };
}

class CarryOver : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CarryOver, FailedFitRepeatsTheLastSuccessfulRow) {
  const CarryCase &c = GetParam();
  const Vec entry_b = {-6.5, 0.75}, entry_seb = {1.5, -0.0};
  Gw runs[2] = {line(c.uout, c.bw), line(c.uout, c.bw)};
  for (int s = 0; s < 2; ++s) {
    const bool se = s == 1;
    SCOPED_TRACE(se ? "gwregse_" : "gwreg_");
    Gw &g = runs[s];
    g.btmp = {entry_b[0], entry_b[1], host::sentinel()};
    g.sebtmp = {entry_seb[0], entry_seb[1], host::sentinel()};
    se ? g.run_gwregse() : g.run_gwreg();
    EXPECT_TRUE(host::agree(c.ok, Gw::head(g.ok)));
    int last = 0;  // last fit point whose fit succeeded
    for (int i = 1; i <= g.n2; ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      const int from = c.from[i - 1];
      if (from == 0) {
        EXPECT_TRUE(host::agree(entry_b, g.row(g.b, i)));
        if (se) EXPECT_TRUE(host::agree(entry_seb, g.row(g.seb, i)));
      } else if (from > 0) {
        EXPECT_TRUE(host::agree(g.row(g.b, from), g.row(g.b, i)));
        if (se) EXPECT_TRUE(host::agree(g.row(g.seb, from), g.row(g.seb, i)));
      } else {
        last = i;
        const ld::LVec w = ld::kernel(g.uout[i - 1], g.vout[i - 1],
                                      g.bw[i - 1], g.u, g.v, g.wt2);
        const ld::LVec b = ld::coefficients(g.x, g.n1, g.m, g.y, w);
        const ld::LVec sf = ld::variance_factors(g.x, g.n1, g.m, w);
        for (int j = 1; j <= g.m; ++j) {
          EXPECT_TRUE(ld::near(b[j - 1], g.row(g.b, i)[j - 1], tol));
          if (se)
            EXPECT_TRUE(ld::near(sf[j - 1], g.row(g.seb, i)[j - 1], tol));
        }
      }
    }
    // What is left in the workspace: the last successful fit, or the
    // entry content if there was none.
    if (last == 0) {
      EXPECT_TRUE(host::agree(entry_b, Gw::head(g.btmp)));
      EXPECT_TRUE(host::untouched(g.xtxinv));
      if (se) EXPECT_TRUE(host::agree(entry_seb, Gw::head(g.sebtmp)));
      if (se) EXPECT_TRUE(host::untouched(g.xtxinvx));
    } else {
      EXPECT_TRUE(host::agree(g.row(g.b, last), Gw::head(g.btmp)));
      if (se)
        EXPECT_TRUE(host::agree(g.row(g.seb, last), Gw::head(g.sebtmp)));
    }
    const ld::LVec w = ld::kernel(g.uout.back(), g.vout.back(), g.bw.back(),
                                  g.u, g.v, g.wt2);
    for (int j = 1; j <= g.n1; ++j)
      EXPECT_TRUE(ld::near(w[j - 1], g.wt[j - 1], tol));
  }
  // Both drivers run the same fits on the same workspace.
  for (const auto p :
       {&Gw::wt, &Gw::xtx, &Gw::xty, &Gw::rx, &Gw::xtxinv, &Gw::b, &Gw::btmp})
    EXPECT_TRUE(host::agree(runs[0].*p, runs[1].*p));
  for (const auto p : {&Gw::lw, &Gw::mw, &Gw::ok})
    EXPECT_TRUE(host::agree(runs[0].*p, runs[1].*p));
}

INSTANTIATE_TEST_SUITE_P(Local, CarryOver, ::testing::ValuesIn(carry_cases()),
                         [](const auto &info) { return info.param.name; });

// n1 observations scattered over [0, 10]^2, columns 1, u and v, response
// and prior weights drawn too; the fit points are given.
Gw scattered(int n1, std::uint64_t seed, Vec uout, Vec vout, Vec bw) {
  host::Lcg r{seed};
  Vec u(n1), v(n1), y(n1), wt2(n1), x(3 * std::size_t(n1));
  for (int k = 0; k < n1; ++k) {
    u[k] = r.next(0, 10);
    v[k] = r.next(0, 10);
    y[k] = r.next(-5, 5);
    wt2[k] = r.next(0.5, 2);
    x[k] = 1;
    x[n1 + k] = u[k];
    x[2 * n1 + k] = v[k];
  }
  return Gw(n1, 3, x, y, u, v, wt2, uout, vout, bw);
}

// Every kernel weight is the prior weight, so every fit point gets the same
// global weighted fit, whatever its coordinates and the sign of its
// bandwidth.
TEST(LocalCoefficients, InfiniteBandwidthsGiveTheGlobalFit) {
  Gw g = scattered(9, 7, {1, 5, -40, 1e6}, {2, 5, 3, -1e6},
                   {inf, -inf, 1e200, inf});
  g.run_gwregse();
  EXPECT_TRUE(host::agree({1, 1, 1, 1}, Gw::head(g.ok)));
  EXPECT_TRUE(host::agree(g.wt2, Gw::head(g.wt)));
  const ld::LVec w(g.wt2.begin(), g.wt2.end());
  const ld::LVec b = ld::coefficients(g.x, g.n1, g.m, g.y, w);
  const ld::LVec sf = ld::variance_factors(g.x, g.n1, g.m, w);
  for (int j = 1; j <= g.m; ++j) {
    EXPECT_TRUE(ld::near(b[j - 1], g.row(g.b, 1)[j - 1], tol));
    EXPECT_TRUE(ld::near(sf[j - 1], g.row(g.seb, 1)[j - 1], tol));
  }
  for (int i = 2; i <= g.n2; ++i) {
    EXPECT_TRUE(host::agree(g.row(g.b, 1), g.row(g.b, i)));
    EXPECT_TRUE(host::agree(g.row(g.seb, 1), g.row(g.seb, i)));
  }
}

// The fit with variance factors forms its coefficients and status by the
// same steps, so b, ok and the shared workspace agree to the bit; seb is
// checked against the model. Fit points 3 and 6 see no observation.
TEST(LocalCoefficients, GwregseMatchesGwreg) {
  const Vec uout = {5, 2, 40, 8, 5, 5, 0.5}, vout = {5, 3, 40, 1, 5, -30, 9};
  const Vec bw = {4, 5, 2, 6, -4, 3, 7};
  Gw a = scattered(14, 11, uout, vout, bw), b = a;
  a.btmp = b.btmp = {1, 2, 3, host::sentinel()};
  a.run_gwreg();
  b.run_gwregse();
  EXPECT_TRUE(host::agree({1, 1, 0, 1, 1, 0, 1}, Gw::head(b.ok)));
  for (const auto p :
       {&Gw::wt, &Gw::xtx, &Gw::xty, &Gw::rx, &Gw::xtxinv, &Gw::b, &Gw::btmp})
    EXPECT_TRUE(host::agree(a.*p, b.*p));
  for (const auto p : {&Gw::lw, &Gw::mw, &Gw::ok})
    EXPECT_TRUE(host::agree(a.*p, b.*p));
  // A negative bandwidth weights exactly as the positive one.
  EXPECT_TRUE(host::agree(b.row(b.b, 1), b.row(b.b, 5)));
  EXPECT_TRUE(host::agree(b.row(b.seb, 1), b.row(b.seb, 5)));
  for (int i = 1; i <= b.n2; ++i) {
    if (b.ok[i - 1] == 0) {
      EXPECT_TRUE(host::agree(b.row(b.seb, i - 1), b.row(b.seb, i)));
      continue;
    }
    const ld::LVec w =
        ld::kernel(uout[i - 1], vout[i - 1], bw[i - 1], b.u, b.v, b.wt2);
    const ld::LVec sf = ld::variance_factors(b.x, b.n1, b.m, w);
    const ld::LVec c = ld::coefficients(b.x, b.n1, b.m, b.y, w);
    for (int j = 1; j <= b.m; ++j) {
      EXPECT_TRUE(ld::near(sf[j - 1], b.row(b.seb, i)[j - 1], tol)) << i;
      EXPECT_TRUE(ld::near(c[j - 1], b.row(b.b, i)[j - 1], tol)) << i;
    }
  }
}

}  // namespace
