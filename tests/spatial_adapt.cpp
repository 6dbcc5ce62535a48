// adapt_: the hand-derived bandwidths, the rank clamped for q outside
// [0, 1], the empty cases, and a randomized check against a full sort and,
// with NaN coordinates, against the literal model wherever its sorts stay
// inside their array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"
#include "models/literal_spatial.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct Points {
  std::vector<double> u, v;
  int size() const { return static_cast<int>(u.size()); }
};

// Observations (0, 0), (3, 4), (6, 8), (1, 0); fit points (0, 0), (6, 8).
// The squared distances are (0, 25, 100, 1) and (100, 25, 0, 89).
const Points kObs = {{0, 3, 6, 1}, {0, 4, 8, 0}};
const Points kFit = {{0, 6}, {0, 8}};

struct Outcome {
  std::vector<double> bw, d;
};

// bw and d sized exactly and filled with sentinels.
Outcome run_adapt(const Points &obs, const Points &fit, double q, int n1,
                  int n2) {
  Outcome r{host::sentinels(fit.u.size()), host::sentinels(obs.u.size())};
  host::lib().adapt(obs.u.data(), obs.v.data(), fit.u.data(), fit.v.data(),
                    r.bw.data(), r.d.data(), &q, &n1, &n2);
  return r;
}
Outcome run_adapt(const Points &obs, const Points &fit, double q) {
  return run_adapt(obs, fit, q, obs.size(), fit.size());
}

struct Proportion {
  const char *name;
  double q;
  std::vector<double> bw;
  std::vector<double> d;  // fit point 2's squared distances on return
};

TEST(Adapt, BandwidthsOfTheFourObservations) {
  const double root89 = 9.433981132056603;
  // d for rank 1 or 2 and for rank 3 or 4, derived by hand from the
  // partition of (100, 25, 0, 89) about 25 and what follows it.
  const std::vector<double> low = {0, 25, 89, 100};
  const std::vector<double> high = {25, 0, 89, 100};
  const std::vector<Proportion> cases = {
      {"q = 0, rank 1", 0.0, {0, 0}, low},
      {"q = 1/6, 3q + 0.5 is 1.0, rank 2", 1.0 / 6.0, {1, 5}, low},
      {"q = 0.34, rank 2", 0.34, {1, 5}, low},
      {"q = 0.5, rank 3", 0.5, {5, root89}, high},
      {"q = 1, rank 4", 1.0, {10, 10}, high},
      // Beyond [0, 1] the rank is clamped; unclamped, these would read
      // d(5), d(0) or d(-1), or convert a huge real to an integer.
      {"q = 1.2, rank 5 clamped to 4", 1.2, {10, 10}, high},
      {"q = 1.5, rank 5 clamped to 4", 1.5, {10, 10}, high},
      {"q = +inf, clamped to 4", kInf, {10, 10}, high},
      {"q = -0.2, rank 1", -0.2, {0, 0}, low},
      {"q = -0.5, rank 0 clamped to 1", -0.5, {0, 0}, low},
      {"q = -1, rank -1 clamped to 1", -1.0, {0, 0}, low},
      {"q = -inf, clamped to 1", -kInf, {0, 0}, low},
  };
  for (const Proportion &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run_adapt(kObs, kFit, c.q);
    EXPECT_TRUE(host::agree(c.bw, r.bw));
    EXPECT_TRUE(host::agree(c.d, r.d));
  }
}

TEST(Adapt, NoRankGivesNanAndLeavesTheWorkspace) {
  const Outcome nan_q = run_adapt(kObs, kFit, kNan);
  EXPECT_TRUE(std::isnan(nan_q.bw[0]) && std::isnan(nan_q.bw[1]));
  EXPECT_TRUE(host::untouched(nan_q.d));
  for (const int n1 : {0, -3}) {
    const Outcome none = run_adapt(kObs, kFit, 0.5, n1, 2);
    EXPECT_TRUE(std::isnan(none.bw[0]) && std::isnan(none.bw[1]))
        << "n1 = " << n1;
    EXPECT_TRUE(host::untouched(none.d)) << "n1 = " << n1;
  }
  for (const int n2 : {0, -1}) {
    const Outcome none = run_adapt(kObs, kFit, 0.5, 4, n2);
    EXPECT_TRUE(host::untouched(none.bw)) << "n2 = " << n2;
    EXPECT_TRUE(host::untouched(none.d)) << "n2 = " << n2;
  }
}

TEST(Adapt, RankCountsObservations) {
  const Points origin = {{0}, {0}};
  // Distances 1, 2, 3, 4: the bandwidth is the rank.
  const Points line = {{1, 0, 3, 0}, {0, 2, 0, 4}};
  const Points three = {{1, 0, 3}, {0, 2, 0}};
  EXPECT_EQ(2.0, run_adapt(three, origin, 0.5).bw[0])
      << "(3 - 1) * 0.5 + 0.5";
  EXPECT_EQ(3.0, run_adapt(line, origin, 0.5).bw[0]) << "(4 - 1) * 0.5 + 0.5";

  // Equal distances take consecutive ranks.
  const Points twins = {{1, 1, 4}, {0, 0, 4}};
  EXPECT_EQ(1.0, run_adapt(twins, origin, 0.5).bw[0]);

  // One observation is the only rank, also for an infinite q, where
  // (1 - 1) * q is NaN.
  const Points single = {{2}, {2}};
  const Points fit = {{0, 5}, {0, 6}};
  for (const double q : {0.0, 0.5, 1.0, 7.0, -3.0, kInf, -kInf}) {
    EXPECT_TRUE(
        host::agree({2.8284271247461903, 5.0}, run_adapt(single, fit, q).bw))
        << "q = " << q;
  }
}

TEST(Adapt, AgreesWithAFullSort) {
  std::mt19937_64 gen(4242);
  std::uniform_int_distribution<int> size(1, 120);
  std::uniform_real_distribution<double> coord(-50.0, 50.0);
  std::uniform_int_distribution<int> grid(-3, 3), rare(0, 14);
  const double qs[] = {0.0, 0.1, 0.25, 1.0 / 3.0, 0.5, 0.75, 0.9, 1.0};
  int nan_compared = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int n1 = size(gen), n2 = size(gen);
    const bool nans = trial % 3 == 0;
    // Grid coordinates for ties, reals otherwise; a NaN now and then.
    auto draw = [&] {
      if (nans && rare(gen) == 0) return kNan;
      return trial % 2 ? coord(gen) : static_cast<double>(grid(gen));
    };
    Points obs, fit;
    for (int j = 0; j < n1; ++j) {
      obs.u.push_back(draw());
      obs.v.push_back(draw());
    }
    for (int i = 0; i < n2; ++i) {
      fit.u.push_back(draw());
      fit.v.push_back(draw());
    }
    const double q = qs[trial % 8];
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Outcome r = run_adapt(obs, fit, q);

    const int index = static_cast<int>((n1 - 1) * q + 0.5) + 1;
    std::vector<double> d2(n1);
    for (int i = 0; i < n2; ++i) {
      bool any_nan = false;
      for (int j = 0; j < n1; ++j) {
        const double du = obs.u[j] - fit.u[i], dv = obs.v[j] - fit.v[i];
        d2[j] = du * du + dv * dv;
        any_nan = any_nan || std::isnan(d2[j]);
      }
      if (std::isnan(fit.u[i]) || std::isnan(fit.v[i])) {
        EXPECT_TRUE(std::isnan(r.bw[i])) << "fit point " << i;
      } else if (!any_nan) {
        std::vector<double> sorted = d2;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(host::bits(std::sqrt(sorted[index - 1])),
                  host::bits(r.bw[i]))
            << "fit point " << i;
      }
    }
    // d holds the last fit point's squared distances, only moved.
    std::vector<std::uint64_t> want(n1), got(n1);
    for (int j = 0; j < n1; ++j) {
      want[j] = host::bits(d2[j]);
      got[j] = host::bits(r.d[j]);
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);

    if (nans) {
      Outcome m{host::sentinels(n2), host::sentinels(n1)};
      if (literal::adapt(obs.u.data(), obs.v.data(), fit.u.data(),
                         fit.v.data(), m.bw.data(), m.d.data(), q, n1, n2)) {
        ++nan_compared;
        // A NaN distance may carry either operand's NaN.
        EXPECT_TRUE(host::agree(m.bw, r.bw, host::Rule::nan_aware, "bw"));
        EXPECT_TRUE(host::agree(m.d, r.d, host::Rule::nan_aware, "d"));
      }
    }
  }
  EXPECT_GT(nan_compared, 50);
}

}  // namespace
