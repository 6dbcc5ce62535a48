// psort_: the hand-derived arrangements, a differential check against a
// literal model of the method and against a full sort, the stack depth beyond
// 2^17 positions, and NaN input kept inside the array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"
#include "models/literal_spatial.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> run_psort(std::vector<double> a,
                              const std::vector<int> &ind) {
  const int n = static_cast<int>(a.size());
  const int ni = static_cast<int>(ind.size());
  host::lib().psort(a.data(), &n, ind.data(), &ni);
  return a;
}

// The values as a multiset of bit patterns: a moved -0.0 or NaN payload
// still counts, an altered one does not.
std::vector<std::uint64_t> bag(const double *a, std::size_t n) {
  std::vector<std::uint64_t> b(n);
  for (std::size_t r = 0; r < n; ++r) b[r] = host::bits(a[r]);
  std::sort(b.begin(), b.end());
  return b;
}
std::vector<std::uint64_t> bag(const std::vector<double> &a) {
  return bag(a.data(), a.size());
}

const std::vector<double> kTwenty = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3,
                                     5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
std::vector<int> every_position(int n) {
  std::vector<int> ind(n);
  for (int r = 0; r < n; ++r) ind[r] = r + 1;
  return ind;
}

struct Arrangement {
  const char *name;
  std::vector<double> a;
  std::vector<int> ind;
  std::vector<double> want;
};

TEST(Psort, HandDerivedArrangements) {
  const std::vector<double> by10 = {3, 1, 3, 1, 2, 3, 2, 3, 4, 4,
                                    5, 5, 9, 8, 9, 9, 5, 6, 8, 7};
  const std::vector<double> none = {3, 1, 3, 1, 2, 3, 2, 3, 5, 6,
                                    5, 8, 9, 7, 9, 9, 5, 4, 8, 4};
  const std::vector<double> by1 = {1, 1, 2, 3, 2, 3, 3, 3, 5, 6,
                                   5, 8, 9, 7, 9, 9, 5, 4, 8, 4};
  const std::vector<double> by20 = {3, 1, 3, 1, 2, 3, 2, 3, 4, 4,
                                    5, 5, 5, 6, 7, 8, 8, 9, 9, 9};
  const std::vector<double> sorted = {1, 1, 2, 2, 3, 3, 3, 3, 4, 4,
                                      5, 5, 5, 6, 7, 8, 8, 9, 9, 9};
  const std::vector<Arrangement> cases = {
      {"pair, no targets", {2, 1}, {}, {1, 2}},
      {"pair, target 1", {2, 1}, {1}, {1, 2}},
      {"pair, target far out", {2, 1}, {7}, {1, 2}},
      {"pair, target below 1", {2, 1}, {-3}, {1, 2}},
      {"pair in order", {1, 2}, {1, 2}, {1, 2}},
      {"five, no targets", {5, 3, 9, 1, 7}, {}, {5, 3, 1, 7, 9}},
      {"three, no targets", {3, 1, 2}, {}, {1, 2, 3}},
      {"five, target 3", {5, 3, 9, 1, 7}, {3}, {1, 3, 5, 7, 9}},
      {"twenty, target 10", kTwenty, {10}, by10},
      {"twenty, target 10 twice", kTwenty, {10, 10}, by10},
      {"twenty, no targets", kTwenty, {}, none},
      {"twenty, target 1", kTwenty, {1}, by1},
      {"twenty, target 0", kTwenty, {0}, by1},
      {"twenty, target 20", kTwenty, {20}, by20},
      {"twenty, target 21", kTwenty, {21}, by20},
      {"twenty, every position", kTwenty, every_position(20), sorted},
  };
  for (const Arrangement &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> ind = c.ind;
    EXPECT_TRUE(host::agree(c.want, run_psort(c.a, ind)));
    EXPECT_TRUE(host::agree(c.ind, ind)) << "the target list was written";
    // The model reproduces the same arrangements, which is what lets the
    // randomized checks below lean on it.
    const literal::LiteralRun model = literal::literal_psort(c.a, c.ind);
    EXPECT_FALSE(model.left_array);
    EXPECT_TRUE(host::agree(c.want, model.a));
  }
}

TEST(Psort, AtMostOneValueIsLeftAlone) {
  const std::vector<std::vector<int>> lists = {{}, {0}, {1}, {5}, {-2, 9}};
  for (const std::vector<int> &ind : lists) {
    const int ni = static_cast<int>(ind.size());
    double one = -0.0;
    const int n1 = 1;
    host::lib().psort(&one, &n1, ind.data(), &ni);
    EXPECT_EQ(host::bits(one), host::bits(-0.0));
    for (const int n : {0, -4}) {
      std::vector<double> a = host::sentinels(3);
      host::lib().psort(a.data(), &n, ind.data(), &ni);
      EXPECT_TRUE(host::untouched(a)) << "n = " << n;
    }
  }
}

// Values with many ties, both zeros and both infinities.
std::vector<double> tied_values(std::mt19937_64 &gen, std::size_t n) {
  const double pool[] = {-0.0, 0.0, 1.0, -1.0, 2.5, kInf, -kInf, 1e-300};
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<double> real(-100.0, 100.0);
  std::vector<double> a(n);
  for (double &x : a) {
    const int c = pick(gen);
    x = c < 8 ? pool[c] : real(gen);
  }
  return a;
}

// Ascending targets, repeats allowed, sometimes outside 1 .. n.
std::vector<int> sorted_targets(std::mt19937_64 &gen, int n) {
  std::uniform_int_distribution<int> count(0, 6);
  std::uniform_int_distribution<int> pos(-1, n + 2);
  std::vector<int> ind(count(gen));
  for (int &p : ind) p = pos(gen);
  std::sort(ind.begin(), ind.end());
  return ind;
}

TEST(Psort, AgreesWithTheModelAndAFullSort) {
  std::mt19937_64 gen(20240611);
  std::uniform_int_distribution<int> size(2, 400);
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = trial < 2900 ? size(gen) : 20000;
    const std::vector<double> a0 =
        trial % 3 == 0 ? tied_values(gen, n) : [&] {
          std::uniform_real_distribution<double> real(-1.0, 1.0);
          std::vector<double> a(n);
          for (double &x : a) x = real(gen);
          return a;
        }();
    const std::vector<int> ind =
        trial % 50 == 0 ? every_position(n) : sorted_targets(gen, n);
    SCOPED_TRACE("trial " + std::to_string(trial) +
                 ", n = " + std::to_string(n));

    const std::vector<double> a = run_psort(a0, ind);
    const literal::LiteralRun model = literal::literal_psort(a0, ind);
    ASSERT_FALSE(model.left_array);
    ASSERT_TRUE(host::agree(model.a, a));
    ASSERT_EQ(bag(a0), bag(a));

    std::vector<double> full = a0;
    std::sort(full.begin(), full.end());
    std::vector<double> most(n), least(n);  // of a(1 .. r) and a(r .. n)
    std::partial_sum(a.begin(), a.end(), most.begin(),
                     [](double x, double y) { return std::max(x, y); });
    std::partial_sum(a.rbegin(), a.rend(), least.rbegin(),
                     [](double x, double y) { return std::min(x, y); });
    for (const int p : ind) {
      if (p < 1 || p > n) continue;
      ASSERT_EQ(full[p - 1], a[p - 1]) << "target " << p;
      ASSERT_LE(most[p - 1], a[p - 1]) << "a greater value before " << p;
      ASSERT_GE(least[p - 1], a[p - 1]) << "a smaller value after " << p;
    }
  }
}

TEST(Psort, StacksHoldEveryCount) {
  // Equal values split every segment evenly, and target 1 keeps the left
  // part current, so each partition defers one more segment. The zeros of
  // both signs compare equal but show where every value went.
  const int n = 200000;
  std::vector<double> a0(n);
  for (int r = 0; r < n; ++r) a0[r] = (r % 3 == 1) ? -0.0 : 0.0;
  const std::vector<int> ind = {1};
  const literal::LiteralRun model = literal::literal_psort(a0, ind);
  ASSERT_FALSE(model.left_array);
  EXPECT_GT(model.depth, 16u) << "the input no longer drives the stack deep";
  const std::vector<double> a = run_psort(a0, ind);
  EXPECT_TRUE(host::agree(model.a, a));
  EXPECT_EQ(bag(a0), bag(a));
}

// NaNs with distinct payloads sprinkled among ties, zeros and infinities.
std::vector<double> with_nans(std::mt19937_64 &gen, std::size_t n) {
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<std::uint64_t> payload(1, 0xfffff);
  std::vector<double> a(n);
  for (double &x : a) {
    switch (pick(gen)) {
      case 0:
      case 1:
        x = std::bit_cast<double>(0x7ff8000000000000ULL | payload(gen));
        break;
      case 2: x = -0.0; break;
      case 3: x = kInf; break;
      default: x = static_cast<double>(pick(gen)) - 2.0;
    }
  }
  return a;
}

// NaNs at a(1) and at the middle make the first partition value NaN, so
// that partition orders nothing; it leaves small values in the right part
// and larger ones in the left, which then ends sorted ahead of the right
// part's insertion. Without a bound test that insertion runs off a(1).
std::vector<double> nan_partition(std::mt19937_64 &gen) {
  std::uniform_int_distribution<int> half(3, 11), odd(0, 1), small(0, 2),
      large(5, 9), rare(0, 5);
  const int n = 2 * half(gen) + odd(gen);
  std::vector<double> a(n);
  for (int r = 1; r <= n; ++r)
    a[r - 1] = r < (n + 1) / 2 ? small(gen) : large(gen);
  a[0] = a[(n + 1) / 2 - 1] = std::numeric_limits<double>::quiet_NaN();
  for (double &x : a)
    if (rare(gen) == 0) x = -std::numeric_limits<double>::quiet_NaN();
  return a;
}

// Runs psort_ twice: on storage of exactly n values, where AddressSanitizer
// sees any access outside, and inside fences that a stray scan would read
// (+inf before keeps a downward scan or an insertion going, -inf after an
// upward scan) and a stray write would change.
// Returns the arrangement.
std::vector<double> expect_only_moved(const std::vector<double> &a0,
                                      const std::vector<int> &ind) {
  const int n = static_cast<int>(a0.size());
  const int ni = static_cast<int>(ind.size());
  const std::vector<int> ind0 = ind;

  std::vector<double> exact = a0;
  host::lib().psort(exact.data(), &n, ind.data(), &ni);
  EXPECT_EQ(bag(a0), bag(exact));

  const std::size_t f = 16;
  std::vector<double> fenced(f, kInf);
  fenced.insert(fenced.end(), a0.begin(), a0.end());
  fenced.insert(fenced.end(), f, -kInf);
  host::lib().psort(fenced.data() + f, &n, ind.data(), &ni);
  for (std::size_t r = 0; r < f; ++r) {
    EXPECT_EQ(host::bits(kInf), host::bits(fenced[r])) << "before, " << r;
    EXPECT_EQ(host::bits(-kInf), host::bits(fenced[f + n + r]))
        << "after, " << r;
  }
  EXPECT_TRUE(host::agree(exact.data(), fenced.data() + f, n))
      << "the same call gave two arrangements";
  EXPECT_TRUE(host::agree(ind0, ind));
  return exact;
}

TEST(Psort, NanStaysInsideTheArray) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> a0 = {nan, 0, nan, 1, 1, 2};
  const std::vector<int> ind = {1, 5, 6};
  // Without bound tests the insertion of a(4 .. 6) would run past a(1).
  EXPECT_TRUE(literal::literal_psort(a0, ind).left_array);
  expect_only_moved(a0, ind);
}

// A NaN breaks the order between segments, so the insertion of a short
// segment carries a value past the segment's start; the unguarded insertion
// still stops inside the array, and the library gives its arrangement (the
// literal model's). A stop at the segment's start would leave 5 at a(6).
TEST(Psort, NanInsertionCrossesItsSegmentStart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> a0 = {3, 4, 5, 3, 4, nan, 5, 2, 3, 2, nan, 1};
  const std::vector<double> want = {1, nan, 2, 3, 2, 3, 3, 4, 4, 5, 5, nan};
  const std::vector<int> ind = {7};
  const literal::LiteralRun model = literal::literal_psort(a0, ind);
  ASSERT_FALSE(model.left_array);
  EXPECT_TRUE(host::agree(want, model.a));
  EXPECT_TRUE(host::agree(want, expect_only_moved(a0, ind)));
}

// With NaN in the input every run that the unguarded literal model makes
// inside a(1 .. n) is the library's run: both work on a buffer with guard
// cells, and wherever the model touched none the arrangements agree to the
// bit (the guard cells around the library's buffer stay as they were).
TEST(Psort, RandomNansAreOnlyMoved) {
  std::mt19937_64 gen(77);
  std::uniform_int_distribution<int> size(2, 60);
  int would_leave = 0, compared = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const std::vector<double> a0 =
        trial % 2 ? nan_partition(gen)
                  : with_nans(gen, trial < 3990 ? size(gen) : 5000);
    const int n = static_cast<int>(a0.size());
    std::vector<int> ind = sorted_targets(gen, n);
    // The order of the list is the caller's promise; breaking it must still
    // only move values.
    if (trial % 4 == 0) std::shuffle(ind.begin(), ind.end(), gen);
    SCOPED_TRACE("trial " + std::to_string(trial));
    const literal::LiteralRun model = literal::literal_psort(a0, ind);
    const std::vector<double> got = expect_only_moved(a0, ind);
    if (model.left_array) {
      ++would_leave;
    } else {
      ++compared;
      EXPECT_TRUE(host::agree(model.a, got));
    }
  }
  EXPECT_GT(would_leave, 100) << "the inputs no longer break the stoppers";
  EXPECT_GT(compared, 1000) << "too few NaN runs stay inside the array";
}

}  // namespace
