// The Monte Carlo test of non-stationarity: it finds a varying coefficient,
// leaves constant ones alone, and gives the same result on any number of
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
using support::threads;

// y = 1 + 2 x1 - x2 + e everywhere: no coefficient varies.
gwr::Data constant(std::ptrdiff_t n, unsigned seed) {
  gwr::Data d = dense::sample(n, seed, false);
  std::mt19937_64 rng(seed + 1);
  std::normal_distribution<double> g(0, 0.5);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    d.y[i] = 1 + 2 * d.x[n + i] - d.x[2 * n + i] + g(rng);
  return d;
}

TEST(Permutation, IsAPermutationFixedBySeedAndReplicate) {
  const std::vector<std::ptrdiff_t> a = gwr::permutation(1000, 7, 3);
  std::vector<std::ptrdiff_t> sorted = a, iota(1000);
  std::sort(sorted.begin(), sorted.end());
  std::iota(iota.begin(), iota.end(), 0);
  EXPECT_EQ(sorted, iota);
  EXPECT_NE(a, iota);
  EXPECT_EQ(a, gwr::permutation(1000, 7, 3));
  EXPECT_NE(a, gwr::permutation(1000, 7, 4));
  EXPECT_NE(a, gwr::permutation(1000, 8, 3));
  // Every position receives every value about equally often.
  std::vector<int> first(5, 0);
  for (int r = 0; r < 5000; ++r) ++first[gwr::permutation(5, 1, r)[0]];
  for (int c : first) EXPECT_NEAR(c, 1000, 150);
}

TEST(MonteCarlo, FindsTheVaryingSlopeAndLeavesTheConstantOnes) {
  gwr::MonteCarloOptions o;
  o.replicates = 39;  // the smallest p is 1/40
  // dense::sample: the slope on x1 is u/5, from 0 to 2 across the map.
  const gwr::Data varying = dense::sample(120, 12, false);
  const gwr::Bandwidth bw =
      gwr::select(varying, gwr::Kind::adaptive, gwr::Criterion::aicc).best;
  const gwr::MonteCarlo v =
      gwr::monte_carlo(varying, gwr::calibrate(varying, bw), o);
  EXPECT_LE(v.p[1], 0.05);
  EXPECT_EQ(v.exceed[1], 0);

  const gwr::Data flat = constant(120, 30);
  const gwr::Bandwidth fbw =
      gwr::select(flat, gwr::Kind::adaptive, gwr::Criterion::aicc).best;
  for (bool reselect : {true, false}) {
    o.reselect = reselect;
    const gwr::MonteCarlo c =
        gwr::monte_carlo(flat, gwr::calibrate(flat, fbw), o);
    for (std::ptrdiff_t k = 0; k < 3; ++k) {
      EXPECT_GT(c.p[k], 0.1) << k << " reselect " << reselect;
      EXPECT_DOUBLE_EQ(c.p[k], (c.exceed[k] + 1) / 40.0);
    }
  }
}

TEST(ThreadsMonteCarlo, SameResultForOneThreadAndFour) {
  const gwr::Data d = dense::sample(90, 4, true);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(30));
  gwr::MonteCarloOptions o;
  o.replicates = 9;
  o.seed = 42;
  const gwr::MonteCarlo one = gwr::monte_carlo(d, l, o, threads(1));
  const gwr::MonteCarlo four = gwr::monte_carlo(d, l, o, threads(4));
  ASSERT_EQ(one.replicate.size(), 27u);
  for (std::size_t e = 0; e < one.replicate.size(); ++e)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.replicate[e]),
              std::bit_cast<std::uint64_t>(four.replicate[e]))
        << e;
  EXPECT_EQ(gwr::report_montecarlo(d, one), gwr::report_montecarlo(d, four));
  // Every replicate's search and calibration over all n: the same bits.
  gwr::Settings full = threads(4);
  full.full = true;
  const gwr::MonteCarlo over_all = gwr::monte_carlo(d, l, o, full);
  for (std::size_t e = 0; e < one.replicate.size(); ++e)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(one.replicate[e]),
              std::bit_cast<std::uint64_t>(over_all.replicate[e]))
        << e;
  // Replicate r of a longer run is replicate r of a shorter one.
  o.replicates = 4;
  const gwr::MonteCarlo part = gwr::monte_carlo(d, l, o, threads(3));
  for (std::ptrdiff_t k = 0; k < 3; ++k)
    for (std::ptrdiff_t r = 0; r < 4; ++r)
      EXPECT_EQ(part.replicate[k * 4 + r], one.replicate[k * 9 + r]);
}

TEST(MonteCarlo, ObservedStatisticIsTheVarianceOfTheEstimates) {
  const gwr::Data d = dense::sample(45, 11, false);
  const dense::Model want = dense::gwr(d, gwr::Bandwidth::adaptive(17));
  const gwr::Local got = gwr::calibrate(d, gwr::Bandwidth::adaptive(17));
  const std::vector<double> v = gwr::estimate_variance(got, 45, 3);
  for (std::ptrdiff_t k = 0; k < 3; ++k) {
    long double mean = 0, ss = 0;
    for (std::ptrdiff_t i = 0; i < 45; ++i) mean += want.b[i][k] / 45;
    for (std::ptrdiff_t i = 0; i < 45; ++i)
      ss += (want.b[i][k] - mean) * (want.b[i][k] - mean);
    EXPECT_NEAR(v[k], static_cast<double>(ss / 45),
                1e-10 * static_cast<double>(ss / 45));
  }
}

TEST(MonteCarlo, AStopRequestInterruptsAndIsNoReplicateFailure) {
  const gwr::Data d = dense::sample(90, 4, false);
  const gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(30));
  gwr::MonteCarloOptions o;
  o.replicates = 8;
  // The first poll, before any replicate, lets the run begin.
  // The request is polled on the calling thread alone, as Settings says,
  // though the replicates run on others.
  std::atomic<int> polls{0}, elsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();
  gwr::Settings s = threads(2);
  s.stop = [&] {
    elsewhere += std::this_thread::get_id() != caller;
    return polls++ > 0;
  };
  EXPECT_THROW(gwr::monte_carlo(d, l, o, s), gwr::Interrupted);
  EXPECT_GT(polls.load(), 1);
  EXPECT_EQ(elsewhere.load(), 0);
  // A request that never comes is read on that thread too, throughout.
  polls = 0;
  s.stop = [&] {
    elsewhere += std::this_thread::get_id() != caller;
    ++polls;
    return false;
  };
  o.replicates = 4;
  EXPECT_NO_THROW(gwr::monte_carlo(d, l, o, s));
  EXPECT_GT(polls.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(MonteCarlo, AFailingReplicateIsReported) {
  // The observed bandwidth K = 2 kept: every fit has one positive weight.
  const gwr::Data d = dense::sample(40, 2, false);
  gwr::Local l = gwr::calibrate(d, gwr::Bandwidth::adaptive(20));
  l.bandwidth = gwr::Bandwidth::adaptive(2);
  gwr::MonteCarloOptions o;
  o.replicates = 3;
  o.reselect = false;
  try {
    gwr::monte_carlo(d, l, o);
    FAIL() << "no error";
  } catch (const gwr::Error &e) {
    EXPECT_EQ(
        std::string(e.what()).rfind(
            "Monte Carlo replicate 1: the local fit at observation ", 0),
        0u)
        << e.what();
  }
  o.replicates = 0;
  EXPECT_THROW(gwr::monte_carlo(d, l, o), gwr::Error);
}

}  // namespace
