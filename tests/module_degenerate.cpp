// Degenerate counts at every entry point, one table in the manner of
// LAPACK's illegal-argument tests: each count that can be zero or negative
// (n, m, n1, n2, ni, npol, npt) set to 0 and to -1 while the arrays keep
// the sizes of a valid call and hold sentinels. Each row states, derived by
// hand from each routine's contract, which arrays the call must leave
// untouched and what it must report; where a literal model exists the
// library must also agree with it to the bit on everything else.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"

namespace {

using host::Fit;
using host::Local;
using host::Vec;
using Ints = std::vector<int>;

// A valid fit of 3 observations and 2 columns; the counts are then set.
Fit fit(int n, int m) {
  Fit f;
  f.n = 3;
  f.m = 2;
  f.x = {1, 1, 1, 0, 1, 2};
  f.y = {1, 2, 4};
  f.wt = {1, 1, 1};
  f.size_outputs(host::kPad);
  f.n = n;
  f.m = m;
  return f;
}

// A valid call of the drivers: 3 observations on a line, 2 columns, 2 fit
// points, bandwidth 5 everywhere; the counts are then set. At the
// observations (trhat_, hatmat_) y is workspace and holds sentinels.
Local local(int n1, int n2, int m, bool at_obs = false) {
  Local a;
  a.n1 = 3;
  a.n2 = 2;
  a.m = 2;
  a.x = {1, 1, 1, 0, 1, 2};
  a.y = {1, 2, 4};
  a.u = {0, 1, 2};
  a.v = {0, 0, 0};
  a.uout = {0, 2};
  a.vout = {0, 0};
  a.bw = {5, 5, 5};
  a.wt2 = {1, 1, 1};
  a.size_outputs(host::kPad, true);
  if (!at_obs) a.y = {1, 2, 4};
  a.n1 = n1;
  a.n2 = n2;
  a.m = m;
  return a;
}

template <class B>
::testing::AssertionResult untouched(const B &got,
                                     const std::vector<Vec B::*> &reals,
                                     const std::vector<Ints B::*> &ints) {
  for (const auto p : reals)
    if (auto r = host::untouched(got.*p); !r) return r;
  for (const auto p : ints)
    if (auto r = host::untouched(got.*p); !r) return r;
  return ::testing::AssertionSuccess();
}

const std::vector<Vec Local::*> kLocalWork = {
    &Local::xtx,     &Local::xty,  &Local::rx,    &Local::xtxinv,
    &Local::xtxinvx, &Local::btmp, &Local::sebtmp};

struct Row {
  std::string name;
  std::function<void()> check;
};

// Runs the library and the literal model on copies of a and returns the
// library's; they must agree to the bit.
template <class B>
B both(const B &a, void (*call)(const host::Module &, B &)) {
  B got = a, want = a;
  call(host::lib(), got);
  call(host::literal_model(), want);
  EXPECT_TRUE(host::agree(want, got, host::Rule::bits));
  return got;
}

std::vector<Row> rows() {
  std::vector<Row> t;
  for (const int bad : {0, -1}) {
    const std::string v = bad == 0 ? "0" : "minus1";

    t.push_back({"minv_n" + v, [bad] {
                   int n = bad;
                   Vec a = host::sentinels(4);
                   Ints l = host::int_sentinels(2), m = l;
                   float d = -7.0f;
                   host::lib().minv(a.data(), &n, &d, l.data(), m.data());
                   EXPECT_EQ(d, 1.0f);
                   EXPECT_TRUE(host::untouched(a));
                   EXPECT_TRUE(host::untouched(l));
                   EXPECT_TRUE(host::untouched(m));
                 }});

    // No observation: X'WX = 0 is singular, so the fit fails and leaves
    // its results alone.
    for (const bool se : {false, true}) {
      const std::string e = se ? "fitse" : "fitreg";
      t.push_back(
          {e + "_n" + v, [bad, se] {
             const Fit got =
                 both(fit(bad, 2), se ? host::call_fitse : host::call_fitreg);
             EXPECT_EQ(got.ifail, 1);
             EXPECT_TRUE(untouched(
                 got, {&Fit::xtxinv, &Fit::b, &Fit::xtxinvx, &Fit::seb}, {}));
           }});
      // No column: the empty determinant is 1, the fit succeeds and has
      // nothing to write.
      t.push_back({e + "_m" + v, [bad, se] {
                     const Fit got =
                         both(fit(3, bad),
                              se ? host::call_fitse : host::call_fitreg);
                     EXPECT_EQ(got.ifail, 0);
                     EXPECT_TRUE(untouched(
                         got,
                         {&Fit::xtx, &Fit::xty, &Fit::rx, &Fit::xtxinv,
                          &Fit::b, &Fit::xtxinvx, &Fit::seb},
                         {&Fit::lw, &Fit::mw}));
                   }});
    }

    for (const bool se : {false, true}) {
      const std::string e = se ? "gwregse" : "gwreg";
      auto call = se ? host::call_gwregse : host::call_gwreg;
      // No fit point: nothing at all is written.
      t.push_back(
          {e + "_n2" + v, [bad, call] {
             const Local got = both(local(3, bad, 2), call);
             std::vector<Vec Local::*> all = kLocalWork;
             all.insert(all.end(), {&Local::wt, &Local::b, &Local::seb});
             EXPECT_TRUE(
                 untouched(got, all, {&Local::lw, &Local::mw, &Local::ok}));
           }});
      // No observation: no weight is written, every fit is singular and
      // repeats the entry content of btmp.
      t.push_back(
          {e + "_n1" + v, [bad, call] {
             const Local got = both(local(bad, 2, 2), call);
             EXPECT_TRUE(host::agree(
                 Ints{0, 0}, Ints(got.ok.begin(), got.ok.begin() + 2)));
             EXPECT_TRUE(
                 untouched(got,
                           {&Local::wt, &Local::xtxinv, &Local::xtxinvx,
                            &Local::btmp, &Local::sebtmp},
                           {}));
           }});
      // No column: every fit succeeds with nothing to write but its flag;
      // the weights of the last fit point are written.
      t.push_back(
          {e + "_m" + v, [bad, call] {
             const Local got = both(local(3, 2, bad), call);
             EXPECT_TRUE(host::agree(
                 Ints{1, 1}, Ints(got.ok.begin(), got.ok.begin() + 2)));
             std::vector<Vec Local::*> all = kLocalWork;
             all.insert(all.end(), {&Local::b, &Local::seb});
             EXPECT_TRUE(untouched(got, all, {&Local::lw, &Local::mw}));
             EXPECT_FALSE(host::untouched(got.wt));
           }});
    }

    for (const bool hat : {false, true}) {
      const std::string e = hat ? "hatmat" : "trhat";
      auto call = hat ? host::call_hatmat : host::call_trhat;
      // No observation: trhat_ sets only trace = 0, hatmat_ writes nothing.
      t.push_back(
          {e + "_n1" + v, [bad, hat, call] {
             const Local got = both(local(bad, 0, 2, true), call);
             std::vector<Vec Local::*> all = kLocalWork;
             all.insert(all.end(), {&Local::y, &Local::wt, &Local::h});
             EXPECT_TRUE(untouched(got, all, {&Local::lw, &Local::mw}));
             EXPECT_EQ(got.okflag, host::kIntSentinel);
             if (hat)
               EXPECT_EQ(host::bits(got.trace), host::kSentinelBits);
             else
               EXPECT_EQ(host::bits(got.trace), host::bits(0.0));
           }});
      // No column: every fit succeeds; the trace is 0 and h all zeros.
      t.push_back(
          {e + "_m" + v, [bad, hat, call] {
             const Local got = both(local(3, 0, bad, true), call);
             EXPECT_EQ(got.okflag, 1);
             EXPECT_TRUE(
                 untouched(got, kLocalWork, {&Local::lw, &Local::mw}));
             if (hat) {
               EXPECT_TRUE(host::agree(
                   Vec(9, 0.0), Vec(got.h.begin(), got.h.begin() + 9)));
             } else {
               EXPECT_EQ(host::bits(got.trace), host::bits(0.0));
             }
           }});
    }

    // Fewer than two values: nothing moves, and the targets are not read.
    t.push_back({"psort_n" + v, [bad] {
                   const int n = bad, ni = 1;
                   Vec a = host::sentinels(3);
                   host::lib().psort(a.data(), &n, nullptr, &ni);
                   EXPECT_TRUE(host::untouched(a));
                 }});
    // No target: the whole vector is still partitioned once, and ind is
    // not read.
    t.push_back({"psort_ni" + v, [bad] {
                   const int n = 5, ni = bad;
                   Vec a = {5, 3, 9, 1, 7};
                   host::lib().psort(a.data(), &n, nullptr, &ni);
                   EXPECT_TRUE(host::agree(Vec{5, 3, 1, 7, 9}, a));
                 }});

    // No fit point: nothing is written.
    t.push_back({"adapt_n2" + v, [bad] {
                   const Vec u = {0, 1}, w = {0, 0};
                   Vec bw = host::sentinels(2), d = host::sentinels(2);
                   const double q = 0.5;
                   const int n1 = 2, n2 = bad;
                   host::lib().adapt(u.data(), w.data(), u.data(), w.data(),
                                     bw.data(), d.data(), &q, &n1, &n2);
                   EXPECT_TRUE(host::untouched(bw));
                   EXPECT_TRUE(host::untouched(d));
                 }});
    // No observation: no rank exists, every bandwidth is NaN and d is not
    // touched.
    t.push_back({"adapt_n1" + v, [bad] {
                   const Vec u = {0, 1}, w = {0, 0};
                   Vec bw = host::sentinels(2), d = host::sentinels(2);
                   const double q = 0.5;
                   const int n1 = bad, n2 = 2;
                   host::lib().adapt(u.data(), w.data(), u.data(), w.data(),
                                     bw.data(), d.data(), &q, &n1, &n2);
                   for (const double b : bw) {
                     EXPECT_TRUE(std::isnan(b));
                     EXPECT_NE(host::bits(b), host::kSentinelBits);
                   }
                   EXPECT_TRUE(host::untouched(d));
                 }});

    // No vertex: an empty polygon, every point outside, xpol and ypol not
    // read.
    t.push_back({"mpip_npol" + v, [bad] {
                   const Vec x = {0.5, 0}, y = {0.5, 0};
                   const int npol = bad, npt = 2;
                   Ints r = host::int_sentinels(2);
                   host::lib().mpip(nullptr, nullptr, &npol, x.data(),
                                    y.data(), &npt, r.data());
                   EXPECT_TRUE(host::agree(Ints{0, 0}, r));
                 }});
    // No test point: nothing is written.
    t.push_back({"mpip_npt" + v, [bad] {
                   const Vec x = {0, 1, 1, 0}, y = {0, 0, 1, 1};
                   const int npol = 4, npt = bad;
                   Ints r = host::int_sentinels(2);
                   host::lib().mpip(x.data(), y.data(), &npol, x.data(),
                                    y.data(), &npt, r.data());
                   EXPECT_TRUE(host::untouched(r));
                 }});
  }
  return t;
}

class DegenerateCounts : public ::testing::TestWithParam<Row> {};

TEST_P(DegenerateCounts, DoWhatTheContractSays) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(Module, DegenerateCounts,
                         ::testing::ValuesIn(rows()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
