// Hat-matrix trace and hat values matrix: the state a singular fit leaves,
// n1 <= 0 writing nothing, the fits checked against gwreg_ to the bit, the
// ordinary hat matrix at infinite bandwidths, and zero prior weights.
#include <gtest/gtest.h>

#include <cmath>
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

// One call of trhat_ or hatmat_: its inputs and every array it may write,
// each one element longer than its size and filled with sentinels.
struct Hat : host::Local {
  Hat(int n1_, int m_, Vec x_, Vec u_, Vec v_, Vec bw_, Vec wt2_) {
    n1 = n1_;
    m = m_;
    x = x_;
    u = u_;
    v = v_;
    bw = bw_;
    wt2 = wt2_;
    size_outputs(1, true);
  }

  void run_trhat() {
    const Hat before = *this;
    host::call_trhat(host::lib(), *this);
    check_reads_only(before);
    EXPECT_TRUE(host::agree(before.h, h)) << "trhat_ wrote h";
  }
  void run_hatmat() {
    const Hat before = *this;
    host::call_hatmat(host::lib(), *this);
    check_reads_only(before);
    EXPECT_EQ(host::bits(before.trace), host::bits(trace))
        << "hatmat_ wrote it";
  }
  void run(bool hat) { hat ? run_hatmat() : run_trhat(); }
  void check_reads_only(const Hat &before) const {
    EXPECT_TRUE(host::agree(before.x, x));
    EXPECT_TRUE(host::agree(before.u, u));
    EXPECT_TRUE(host::agree(before.v, v));
    EXPECT_TRUE(host::agree(before.bw, bw));
    EXPECT_TRUE(host::agree(before.wt2, wt2));
    for (const Vec *a : {&y, &wt, &h, &xtx, &xty, &rx, &xtxinv, &btmp})
      EXPECT_EQ(host::bits(a->back()), host::bits(host::sentinel()))
          << "wrote past the end";
    for (const Ints *a : {&lw, &mw})
      EXPECT_EQ(a->back(), host::kIntSentinel) << "wrote past the end";
  }

  double X(int k, int j) const {
    return x[(j - 1) * std::size_t(n1) + k - 1];
  }
  double H(int i, int j) const {
    return h[(j - 1) * std::size_t(n1) + i - 1];
  }
  Vec row(int i) const {
    Vec r;
    for (int j = 1; j <= n1; ++j) r.push_back(H(i, j));
    return r;
  }
  Vec unit(int i) const {
    Vec e(count(n1), 0.0);
    e[i - 1] = 1;
    return e;
  }
  static Vec head(const Vec &a) { return Vec(a.begin(), a.end() - 1); }
  static Ints head(const Ints &a) { return Ints(a.begin(), a.end() - 1); }
};

// The workspace-only arrays that both drivers leave in the same state.
void expect_same_workspace(const Hat &a, const Hat &b) {
  EXPECT_EQ(a.okflag, b.okflag);
  for (const auto p : {&Hat::y, &Hat::wt, &Hat::xtx, &Hat::xty, &Hat::rx,
                       &Hat::xtxinv, &Hat::btmp})
    EXPECT_TRUE(host::agree(a.*p, b.*p));
  for (const auto p : {&Hat::lw, &Hat::mw})
    EXPECT_TRUE(host::agree(a.*p, b.*p));
}

TEST(LocalHat, NoObservationsWritesNothing) {
  for (const int n1 : {0, -1, -2, -4}) {
    for (const bool hat : {false, true}) {
      SCOPED_TRACE((hat ? "hatmat_, n1 = " : "trhat_, n1 = ") +
                   std::to_string(n1));
      // Arrays sized for four observations, so that a count such as
      // n1 * n1 or |n1| would write into them.
      Hat g(4, 2, Vec(8, 1), {0, 1, 2, 3}, {0, 0, 0, 0}, {2, 2, 2, 2},
            {1, 1, 1, 1});
      g.n1 = n1;
      g.run(hat);
      for (const Vec *a :
           {&g.y, &g.wt, &g.h, &g.xtx, &g.xty, &g.rx, &g.xtxinv, &g.btmp})
        EXPECT_TRUE(host::untouched(*a));
      EXPECT_TRUE(host::untouched(g.lw));
      EXPECT_TRUE(host::untouched(g.mw));
      EXPECT_EQ(g.okflag, host::kIntSentinel) << "ok was written";
      if (hat)
        EXPECT_EQ(host::bits(g.trace), host::bits(host::sentinel()));
      else
        EXPECT_EQ(host::bits(g.trace), host::bits(0.0));
    }
  }
}

// Six observations along a line, columns 1 and u, bandwidths 3.5. The
// observation k that is to fail gets prior weight 0 and a bandwidth too
// small to reach any other observation, so every weight of its fit is 0.
// With bandwidth 10 instead the same observation's fit succeeds, and the
// fits before it are the same.
Hat line6(int k, double bwk) {
  Vec bw(6, 3.5), wt2 = {1, 1.5, 0.75, 2, 1.25, 1};
  bw[k - 1] = bwk;
  wt2[k - 1] = 0;
  return Hat(6, 2, {1, 1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5},
             {0, 0, 0.5, 0, 1, 0}, bw, wt2);
}

// The term of observation i, and the coefficients fitted to its unit
// response, from the long-double model.
ld::LVec model_coefficients(const Hat &g, int i) {
  const ld::LVec w =
      ld::kernel(g.u[i - 1], g.v[i - 1], g.bw[i - 1], g.u, g.v, g.wt2);
  return ld::coefficients(g.x, g.n1, g.m, g.unit(i), w);
}
long double model_term(const Hat &g, int i) {
  const ld::LVec b = model_coefficients(g, i);
  long double t = 0;
  for (int j = 1; j <= g.m; ++j) t += b[j - 1] * g.X(i, j);
  return t;
}

class SingularFit : public ::testing::TestWithParam<int> {};

TEST_P(SingularFit, StopsWithTheStateItLeaves) {
  const int k = GetParam();
  Hat tr = line6(k, 0.01), hm = tr;
  tr.run_trhat();
  hm.run_hatmat();
  Hat full = line6(k, 10);
  full.run_hatmat();
  ASSERT_EQ(full.okflag, 1);

  for (const Hat *g : {&tr, &hm}) {
    SCOPED_TRACE(g == &tr ? "trhat_" : "hatmat_");
    EXPECT_EQ(g->okflag, 0);
    EXPECT_TRUE(host::agree(g->unit(k), Hat::head(g->y)));
    EXPECT_TRUE(host::agree(Vec(6, 0.0), Hat::head(g->wt)));
    // The failed fit's own workspace: zero sums, one inversion step.
    EXPECT_TRUE(host::agree(Vec(4, 0.0), Hat::head(g->xtx)));
    EXPECT_TRUE(host::agree(Vec(2, 0.0), Hat::head(g->xty)));
    EXPECT_TRUE(host::agree(Vec(4, 0.0), Hat::head(g->rx)));
    const int l2 = k == 1 ? host::kIntSentinel : 2;
    EXPECT_TRUE(host::agree({1, l2}, Hat::head(g->lw)));
    EXPECT_TRUE(host::agree({1, l2}, Hat::head(g->mw)));
    if (k == 1) {
      EXPECT_TRUE(host::untouched(g->btmp));
      EXPECT_TRUE(host::untouched(g->xtxinv));
    } else {
      const ld::LVec b = model_coefficients(*g, k - 1);
      for (int j = 1; j <= 2; ++j)
        EXPECT_TRUE(ld::near(b[j - 1], g->btmp[j - 1], tol));
    }
  }
  expect_same_workspace(tr, hm);

  // trace: the terms of the observations before k, 0 if there are none.
  long double want = 0;
  for (int i = 1; i < k; ++i) want += model_term(tr, i);
  EXPECT_TRUE(ld::near(want, tr.trace, tol));
  if (k == 1) EXPECT_EQ(host::bits(tr.trace), host::bits(0.0));
  // Observation k carries no weight where it succeeds, so when it is the
  // last one the complete run adds exactly 0 to the same running total.
  if (k == 6) {
    Hat t = line6(k, 10);
    t.run_trhat();
    ASSERT_EQ(t.okflag, 1);
    EXPECT_EQ(host::bits(t.trace), host::bits(tr.trace));
  }

  // h: the rows before k as in the complete run, the others 0.
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    if (i < k)
      EXPECT_TRUE(host::agree(full.row(i), hm.row(i)));
    else
      EXPECT_TRUE(host::agree(Vec(6, 0.0), hm.row(i)));
  }
}

INSTANTIATE_TEST_SUITE_P(Local, SingularFit, ::testing::Values(1, 3, 6),
                         [](const auto &info) {
                           return "observation_" + std::to_string(info.param);
                         });

// n1 observations scattered over [0, 10]^2, columns 1, u and v; bandwidths
// drawn from [lo, hi], prior weights from [0.5, 2] (or all 1).
Hat scattered(int n1, std::uint64_t seed, double lo, double hi,
              bool unit_weights) {
  host::Lcg r{seed};
  Vec u(n1), v(n1), bw(n1), wt2(n1), x(3 * std::size_t(n1));
  for (int k = 0; k < n1; ++k) {
    u[k] = r.next(0, 10);
    v[k] = r.next(0, 10);
    bw[k] = lo == hi ? lo : r.next(lo, hi);
    wt2[k] = unit_weights ? 1 : r.next(0.5, 2);
    x[k] = 1;
    x[n1 + k] = u[k];
    x[2 * n1 + k] = v[k];
  }
  return Hat(n1, 3, x, u, v, bw, wt2);
}

// Each fit of trhat_ and hatmat_ is the fit gwreg_ makes at a fit point on
// observation i with the unit response of i. From gwreg_'s coefficients b_i
// the entries h(i, j) = sum over k of b_i(k) * x(j, k) and the running
// trace follow in one fixed order, so both drivers must match to the bit.
TEST(LocalHat, FitsAreTheLocalFitsAtTheObservations) {
  Hat tr = scattered(16, 5, 5.5, 8, false);
  for (int i = 0; i < 16; i += 3) tr.bw[i] = -tr.bw[i];
  Hat hm = tr;
  tr.run_trhat();
  hm.run_hatmat();
  ASSERT_EQ(tr.okflag, 1);
  expect_same_workspace(tr, hm);

  const int n1 = tr.n1, m = tr.m;
  double trace = 0;
  Vec gw_wt, gw_b;
  for (int i = 1; i <= n1; ++i) {
    const Vec y = tr.unit(i);
    int n2 = 1, ok = -1;
    Vec wt(n1), xtx(9), xty(3), rx(9), xtxinv(9), b(3), btmp(3);
    Ints lw(3), mw(3);
    host::lib().gwreg(tr.x.data(), y.data(), tr.u.data(), tr.v.data(),
                      &tr.u[i - 1], &tr.v[i - 1], &tr.bw[i - 1], wt.data(),
                      tr.wt2.data(), xtx.data(), xty.data(), rx.data(),
                      xtxinv.data(), b.data(), btmp.data(), &tr.n1, &n2,
                      &tr.m, lw.data(), mw.data(), &ok);
    ASSERT_EQ(ok, 1);
    for (int j = 1; j <= n1; ++j) {
      double hij = 0;
      for (int k = 1; k <= m; ++k) hij = hij + b[k - 1] * tr.X(j, k);
      EXPECT_EQ(host::bits(hij), host::bits(hm.H(i, j))) << i << ", " << j;
    }
    for (int k = 1; k <= m; ++k) trace = trace + b[k - 1] * tr.X(i, k);
    gw_wt = wt;
    gw_b = b;
  }
  EXPECT_EQ(host::bits(trace), host::bits(tr.trace));
  // A complete run leaves the unit response, weights and coefficients of
  // the last observation.
  EXPECT_TRUE(host::agree(tr.unit(n1), Hat::head(tr.y)));
  EXPECT_TRUE(host::agree(gw_wt, Hat::head(tr.wt)));
  EXPECT_TRUE(host::agree(gw_b, Hat::head(tr.btmp)));

  // The diagonal sums to the trace up to rounding, and both agree with the
  // model.
  double diag = 0;
  long double want = 0;
  for (int i = 1; i <= n1; ++i) {
    diag += hm.H(i, i);
    want += model_term(tr, i);
  }
  EXPECT_NEAR(diag, tr.trace, 1e-12);
  EXPECT_TRUE(ld::near(want, tr.trace, tol));

  // Where observation j lies outside observation i's bandwidth its weight
  // is 0, yet h(i, j) is the fit of i evaluated at j, not 0.
  int outside = 0;
  for (int i = 1; i <= n1; ++i) {
    const ld::LVec b = model_coefficients(tr, i);
    for (int j = 1; j <= n1; ++j) {
      const double du = tr.u[j - 1] - tr.u[i - 1],
                   dv = tr.v[j - 1] - tr.v[i - 1];
      if (du * du + dv * dv <= tr.bw[i - 1] * tr.bw[i - 1]) continue;
      ++outside;
      long double hij = 0;
      for (int k = 1; k <= m; ++k) hij += b[k - 1] * tr.X(j, k);
      EXPECT_NE(hm.H(i, j), 0.0) << i << ", " << j;
      EXPECT_TRUE(ld::near(hij, hm.H(i, j), tol)) << i << ", " << j;
    }
  }
  EXPECT_GT(outside, 20);
}

// Neither result depends on what the workspace, y or h held on entry.
TEST(LocalHat, ResultsIgnoreWorkspaceContent) {
  const Hat base = scattered(9, 21, 4, 8, false);
  Hat a = base, b = base;
  for (Vec *p :
       {&b.y, &b.wt, &b.h, &b.xtx, &b.xty, &b.rx, &b.xtxinv, &b.btmp})
    for (std::size_t e = 0; e + 1 < p->size(); ++e) (*p)[e] = 3.0 - e;
  a.run_hatmat();
  b.run_hatmat();
  EXPECT_EQ(a.okflag, b.okflag);
  EXPECT_TRUE(host::agree(a.h, b.h));
  a.run_trhat();
  b.run_trhat();
  EXPECT_EQ(a.okflag, 1);
  EXPECT_EQ(host::bits(a.trace), host::bits(b.trace));
}

// At infinite bandwidths every fit is the global one, with C = (X'WX)^-1
// and W the prior weights: h(i, j) = wt2(i) x(j)' C x(i), the transpose of
// the weighted hat matrix, whose diagonal sums to m. With unit prior
// weights it is the ordinary hat matrix, symmetric and idempotent.
TEST(LocalHat, InfiniteBandwidthsGiveTheGlobalHatMatrix) {
  for (const bool unit : {true, false}) {
    SCOPED_TRACE(unit ? "unit prior weights" : "prior weights");
    Hat hm = scattered(10, 3, inf, inf, unit), tr = hm;
    hm.bw[4] = -inf;
    tr.bw[4] = -inf;
    hm.run_hatmat();
    tr.run_trhat();
    ASSERT_EQ(hm.okflag, 1);
    ASSERT_EQ(tr.okflag, 1);
    const int n1 = hm.n1, m = hm.m;
    EXPECT_TRUE(host::agree(hm.wt2, Hat::head(hm.wt)));
    const ld::LVec w(hm.wt2.begin(), hm.wt2.end());
    const ld::LVec c = ld::inverse_xtwx(hm.x, n1, m, w);
    double diag = 0;
    for (int i = 1; i <= n1; ++i) {
      diag += hm.H(i, i);
      for (int j = 1; j <= n1; ++j) {
        long double s = 0;
        for (int p = 1; p <= m; ++p)
          for (int q = 1; q <= m; ++q)
            s += static_cast<long double>(hm.X(j, p)) *
                 c[(q - 1) * m + p - 1] * hm.X(i, q);
        EXPECT_TRUE(ld::near(hm.wt2[i - 1] * s, hm.H(i, j), tol))
            << i << ", " << j;
      }
    }
    EXPECT_NEAR(diag, 3.0, 1e-12);
    EXPECT_NEAR(tr.trace, 3.0, 1e-12);
    if (!unit) continue;
    for (int i = 1; i <= n1; ++i)
      for (int j = 1; j <= n1; ++j) {
        EXPECT_NEAR(hm.H(i, j), hm.H(j, i), 1e-13) << i << ", " << j;
        double hh = 0;
        for (int k = 1; k <= n1; ++k) hh += hm.H(i, k) * hm.H(k, j);
        EXPECT_NEAR(hh, hm.H(i, j), 1e-13) << i << ", " << j;
      }
  }
}

// An observation of prior weight 0 weighs 0 in every fit, so adding one
// changes no other fit, gives a row of exact zeros and adds exactly 0 to
// the trace, while its column holds the other fits evaluated at it.
TEST(LocalHat, ZeroPriorWeightAddsExactlyNothing) {
  const Hat b = scattered(10, 13, 6, 8, false);
  const int n = b.n1;
  Vec x;
  for (int j = 1; j <= b.m; ++j) {
    for (int k = 1; k <= n; ++k) x.push_back(b.X(k, j));
    x.push_back(j == 1 ? 1 : 5);  // the new observation sits at (5, 5)
  }
  auto with = [&](Vec a, double e) {
    a.push_back(e);
    return a;
  };
  Hat a(n + 1, b.m, x, with(b.u, 5), with(b.v, 5), with(b.bw, 5),
        with(b.wt2, 0));
  Hat bh = b, bt = b, ah = a, at = a;
  bh.run_hatmat();
  bt.run_trhat();
  ah.run_hatmat();
  at.run_trhat();
  ASSERT_EQ(bh.okflag, 1);
  ASSERT_EQ(ah.okflag, 1);
  ASSERT_EQ(at.okflag, 1);
  EXPECT_EQ(host::bits(bt.trace), host::bits(at.trace));
  EXPECT_TRUE(host::agree(Vec(n + 1, 0.0), ah.row(n + 1)));
  EXPECT_TRUE(host::agree(Vec(3, 0.0), Hat::head(ah.btmp)));
  int nonzero = 0;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j)
      EXPECT_EQ(host::bits(bh.H(i, j)), host::bits(ah.H(i, j)))
          << i << ", " << j;
    nonzero += ah.H(i, n + 1) != 0;
  }
  EXPECT_EQ(nonzero, n);
}

}  // namespace
