// Matrix inversion: pivot order, interchange signs, the 32-bit determinant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"

namespace {

const double nz = -0.0;
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct Result {
  std::vector<double> a;
  float d;
  std::vector<int> l, m;
};

// Runs minv_ on a copy of `a` with one sentinel beyond each array.
Result invert(std::vector<double> a, int n) {
  const std::size_t nn = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::vector<int> l = host::int_sentinels(nn + 1),
                   m = host::int_sentinels(nn + 1);
  a.push_back(host::sentinel());
  float d = -7.0f;
  host::lib().minv(a.data(), &n, &d, l.data(), m.data());
  EXPECT_EQ(host::bits(a.back()), host::bits(host::sentinel()))
      << "wrote past a";
  EXPECT_EQ(l.back(), host::kIntSentinel) << "wrote past l";
  EXPECT_EQ(m.back(), host::kIntSentinel) << "wrote past m";
  a.pop_back();
  l.pop_back();
  m.pop_back();
  return {a, d, l, m};
}

struct InvCase {
  std::string name;
  int n;
  std::vector<double> a;    // column-major
  std::vector<double> inv;  // expected bits; empty: compare values below
  float d;                  // expected determinant (bits)
  std::vector<int> l, m;
};

// Expected results derived by hand from the elimination steps.
std::vector<InvCase> inversion_cases() {
  // clang-format off
  return {
      {"one_by_one", 1, {4}, {0.25}, 4.0f, {1}, {1}},
      // No interchange; the zeros divided by the pivot and the reduced ones
      // come out negative, the others stay positive.
      {"identity3", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1},
       {1, nz, 0, 0, 1, nz, nz, nz, 1}, 1.0f, {1, 2, 3}, {1, 2, 3}},
      // a(2,1) is met before a(1,2) of equal magnitude and keeps its place.
      {"exchange", 2, {0, 1, 1, 0}, {nz, 1, 1, nz}, -1.0f, {2, 2}, {1, 2}},
      // [[1,2],[3,4]]: pivot 4 at (2,2), then -0.5; determinant -2.
      {"negative_det", 2, {1, 3, 2, 4}, {-2, 1.5, 1, -0.5}, -2.0f, {2, 2},
       {2, 2}},
      // Equal magnitudes of opposite sign: the first met, -3 at (1,1), stays.
      {"opposite_signs", 2, {-3, 0, 0, 3}, {-1.0 / 3, 0, 0, 1.0 / 3}, -9.0f,
       {1, 2}, {1, 2}},
      // The running product overflows 32 bits; the inverse is unaffected.
      {"det_overflow", 3, {1e20, 0, 0, 0, 1e20, 0, 0, 0, 1e20},
       {1 / 1e20, nz, 0, 0, 1 / 1e20, nz, nz, nz, 1 / 1e20},
       std::numeric_limits<float>::infinity(), {1, 2, 3}, {1, 2, 3}},
      // ... and to -infinity when the first pivot is negative.
      {"det_overflow_negative", 2, {-1e20, 0, 0, 1e20}, {-1 / 1e20, 0, 0, 1 / 1e20},
       -std::numeric_limits<float>::infinity(), {1, 2}, {1, 2}},
      // 1e-20 * 1e-20 is a 32-bit subnormal, * 1e-20 underflows to zero and
      // stays there; the inversion still runs to its end.
      {"det_underflow", 4,
       {1e-20, 0, 0, 0, 0, 1e-20, 0, 0, 0, 0, 1e-20, 0, 0, 0, 0, 1e-20},
       {1 / 1e-20, nz, 0, 0, 0, 1 / 1e-20, nz, 0, 0, 0, 1 / 1e-20, nz, nz, nz,
        nz, 1 / 1e-20},
       0.0f, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  // clang-format on
}

void PrintTo(const InvCase &c, std::ostream *os) { *os << c.name; }

class Inversion : public ::testing::TestWithParam<InvCase> {};

TEST_P(Inversion, MatchesHandDerivation) {
  const InvCase &c = GetParam();
  Result r = invert(c.a, c.n);
  EXPECT_TRUE(host::agree(c.inv, r.a));
  EXPECT_EQ(host::bits(c.d), host::bits(r.d)) << host::hex(r.d);
  EXPECT_TRUE(host::agree(c.l, r.l));
  EXPECT_TRUE(host::agree(c.m, r.m));
}

INSTANTIATE_TEST_SUITE_P(Cases, Inversion,
                         ::testing::ValuesIn(inversion_cases()),
                         [](const auto &info) { return info.param.name; });

TEST(Inversion, DeterminantIsRoundedTo32BitsAfterEveryPivot) {
  // The first pivot is stored as a float before the second multiplies it;
  // for 1.3 * 1.3 that differs from rounding the double product once.
  const double p = 1.3;
  Result r = invert({p, 0, 0, p}, 2);
  const float want =
      static_cast<float>(static_cast<double>(static_cast<float>(p)) * p);
  EXPECT_EQ(host::bits(want), host::bits(r.d)) << host::hex(r.d);
  EXPECT_NE(host::bits(want), host::bits(static_cast<float>(p * p)));
}

TEST(Inversion, SubnormalDeterminantKeepsFewerBits) {
  // 1e-19 * 1e-21 = 1e-40 is held as a 32-bit subnormal.
  Result r = invert({1e-19, 0, 0, 1e-21}, 2);
  const float want = static_cast<float>(
      static_cast<double>(static_cast<float>(1e-19)) * 1e-21);
  EXPECT_EQ(host::bits(want), host::bits(r.d));
  EXPECT_TRUE(std::fpclassify(r.d) == FP_SUBNORMAL);
}

TEST(Inversion, NonPositiveOrderTouchesNothingButTheDeterminant) {
  for (int n : {0, -1, -1000}) {
    std::vector<double> a = host::sentinels(4);
    std::vector<int> l = host::int_sentinels(4), m = host::int_sentinels(4);
    float d = -7.0f;
    host::lib().minv(a.data(), &n, &d, l.data(), m.data());
    EXPECT_EQ(d, 1.0f) << n;
    EXPECT_TRUE(host::untouched(a));
    EXPECT_TRUE(host::untouched(l));
    EXPECT_TRUE(host::untouched(m));
  }
}

TEST(Inversion, ZeroPivotReturnsAtOnceWithItsPartialState) {
  // 1 by 1 zero: nothing is touched but l(1), m(1) and d.
  {
    Result r = invert({-0.0}, 1);
    EXPECT_EQ(host::bits(r.d), host::bits(0.0f));
    EXPECT_EQ(host::bits(r.a[0]), host::bits(-0.0));
    EXPECT_EQ(r.l[0], 1);
    EXPECT_EQ(r.m[0], 1);
  }
  // [[2,4,0],[1,2,0],[0,0,0]]: step 1 pivots on 4 at (1,2); after it the
  // trailing block is zero, so step 2 stops with l(2) = m(2) = 2 and step 3's
  // entries are never written.
  {
    std::vector<int> l = host::int_sentinels(3), m = host::int_sentinels(3);
    std::vector<double> a = {2, 1, 0, 4, 2, 0, 0, 0, 0};
    int n = 3;
    float d = -7.0f;
    host::lib().minv(a.data(), &n, &d, l.data(), m.data());
    EXPECT_EQ(host::bits(d), host::bits(0.0f));
    EXPECT_EQ(l[0], 1);
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(l[1], 2);
    EXPECT_EQ(m[1], 2);
    EXPECT_EQ(l[2], host::kIntSentinel);
    EXPECT_EQ(m[2], host::kIntSentinel);
    // The state after the first pivot: columns 1 and 2 exchanged (the old
    // column 1 negated), a(2,2) = (-0.5)(-2) + (-1) = +0 and
    // a(3,1) = 0 / -4 = -0.
    const std::vector<double> want = {0.25, -0.5, nz, -0.5, 0, 0, 0, 0, 0};
    EXPECT_TRUE(host::agree(want, a));
  }
}

TEST(Inversion, NaNAlwaysWinsThePivotSearch) {
  // NaN at (2,1) replaces the 5 at (1,1); the 9 at (1,2) then replaces the
  // NaN pivot, since |NaN| - |9| is NaN. The NaN, reduced into (2,2),
  // becomes the second pivot and spreads everywhere.
  Result r = invert({5, nan, 9, 1}, 2);
  EXPECT_EQ(r.l[0], 1);
  EXPECT_EQ(r.m[0], 2);
  EXPECT_EQ(r.l[1], 2);
  EXPECT_EQ(r.m[1], 2);
  EXPECT_TRUE(std::isnan(r.d));
  for (double e : r.a) EXPECT_TRUE(std::isnan(e));

  // A NaN pivot is not a zero pivot: all steps run.
  Result s = invert({nan}, 1);
  EXPECT_TRUE(std::isnan(s.d));
  EXPECT_TRUE(std::isnan(s.a[0]));
}

TEST(Inversion, LaterInfinityReplacesEarlierOne) {
  // |inf| - |inf| is NaN, so the infinity at (1,2) replaces that at (1,1).
  Result r = invert({inf, 0, -inf, 1}, 2);
  EXPECT_EQ(r.l[0], 1);
  EXPECT_EQ(r.m[0], 2);
}

}  // namespace
