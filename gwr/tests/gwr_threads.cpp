// The outputs do not change by a single bit with the number of threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
using support::threads;

::testing::AssertionResult same_bits(const std::vector<double> &a,
                                     const std::vector<double> &b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes";
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) !=
        std::bit_cast<std::uint64_t>(b[i]))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << a[i] << " and " << b[i];
  return ::testing::AssertionSuccess();
}

std::vector<double> scalars(const gwr::Local &l) {
  return {l.rss, l.tr_s, l.tr_sts, l.df, l.sigma,  l.neg2_loglik,
          l.aic, l.aicc, l.bic,    l.r2, l.adj_r2, l.cv};
}

// 311 observations: blocks of unequal length for 4 and 7 threads.
class Threads : public ::testing::Test {
 protected:
  const gwr::Data data = dense::sample(311, 21, true);
};

TEST_F(Threads, CalibrationIsIdenticalForEveryThreadCount) {
  for (const bool full : {false, true})  // gathered fits, the full calls
    for (const gwr::Bandwidth bw :
         {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::fixed(2.5)}) {
      const gwr::Local one = gwr::calibrate(data, bw, threads(1, full));
      for (int t : {2, 4, 7}) {
        const gwr::Local many = gwr::calibrate(data, bw, threads(t, full));
        EXPECT_TRUE(same_bits(scalars(one), scalars(many))) << t;
        for (const auto field :
             {&gwr::Local::bw, &gwr::Local::b, &gwr::Local::seb,
              &gwr::Local::se, &gwr::Local::t, &gwr::Local::yhat,
              &gwr::Local::residual, &gwr::Local::std_residual,
              &gwr::Local::influence, &gwr::Local::cooks,
              &gwr::Local::local_r2})
          EXPECT_TRUE(same_bits(one.*field, many.*field)) << t;
        EXPECT_EQ(gwr::listwise(data, one), gwr::listwise(data, many)) << t;
      }
    }
}

TEST_F(Threads, SearchIsIdenticalForEveryThreadCount) {
  for (const gwr::Kind kind : {gwr::Kind::adaptive, gwr::Kind::fixed}) {
    const gwr::Selection one =
        gwr::select(data, kind, gwr::Criterion::cv, threads(1), {}, 1e-3);
    const gwr::Selection four =
        gwr::select(data, kind, gwr::Criterion::cv, threads(4), {}, 1e-3);
    ASSERT_EQ(one.trials.size(), four.trials.size());
    for (std::size_t i = 0; i < one.trials.size(); ++i) {
      EXPECT_EQ(one.trials[i].bandwidth.neighbours,
                four.trials[i].bandwidth.neighbours);
      EXPECT_TRUE(same_bits(
          {one.trials[i].bandwidth.distance, one.trials[i].score},
          {four.trials[i].bandwidth.distance, four.trials[i].score}));
    }
    EXPECT_EQ(one.lower.neighbours, four.lower.neighbours);
    EXPECT_EQ(one.lower.distance, four.lower.distance);
  }
}

TEST_F(Threads, ProgressReachesTheEndOnTheCallingThread) {
  gwr::Settings s = threads(4);
  std::ptrdiff_t last = -1, calls = 0;
  bool monotone = true, elsewhere = false;
  const std::thread::id caller = std::this_thread::get_id();
  s.progress = [&](std::ptrdiff_t done, std::ptrdiff_t total) {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    EXPECT_EQ(total, data.n);
    if (last == total) last = -1;  // the next pass (bandwidths, then fits)
    monotone = monotone && done >= last && done <= total;
    last = done;
    ++calls;
  };
  gwr::calibrate(data, gwr::Bandwidth::adaptive(40), s);
  EXPECT_TRUE(monotone);
  EXPECT_FALSE(elsewhere) << "progress was reported from a worker thread";
  EXPECT_EQ(last, data.n);
  EXPECT_GE(calls, 1);
}

// ZELVAN_TEST_FAIL for the life of one object (the test build's hook of
// the passes' threads).
struct Failing {
  explicit Failing(const std::string &how) {
    ::setenv("ZELVAN_TEST_FAIL", how.c_str(), 1);
  }
  ~Failing() { ::unsetenv("ZELVAN_TEST_FAIL"); }
  Failing(const Failing &) = delete;
  Failing &operator=(const Failing &) = delete;
};

// A thread that cannot be started, or one that runs out of memory, fails
// the calibration with one Error saying what could not be had and what to
// do; the threads started have ended, and the next calibration gives the
// bits of one that never failed.
TEST_F(Threads, AThreadOrMemoryThatCannotBeHadIsAnError) {
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(40);
  const gwr::Local want = gwr::calibrate(data, bw, threads(4));
  const std::string remedy =
      "; use fewer threads (--threads) or allow more memory";
  const struct {
    const char *how, *message;
  } cases[] = {
      {"thread:0",
       "cannot start thread 1 of 4 (Resource temporarily "
       "unavailable)"},
      {"thread:3",
       "cannot start thread 4 of 4 (Resource temporarily "
       "unavailable)"},
      {"alloc:0", "not enough memory in thread 1 of 4"},
      {"alloc:2", "not enough memory in thread 3 of 4"},
  };
  for (const auto &c : cases) {
    std::string got = "no failure";
    {
      const Failing failing(c.how);
      try {
        gwr::calibrate(data, bw, threads(4));
      } catch (const gwr::Interrupted &) {
        got = "interrupted";
      } catch (const gwr::Error &e) {
        got = e.what();
      }
    }
    EXPECT_EQ(got, c.message + remedy) << c.how;
    const gwr::Local again = gwr::calibrate(data, bw, threads(4));
    EXPECT_TRUE(same_bits(want.b, again.b)) << c.how;
    EXPECT_TRUE(same_bits(scalars(want), scalars(again))) << c.how;
  }
}

}  // namespace

namespace {

// Settings::stop: asked before each pass, a pass stops and throws
// Interrupted; never asked, the results are the same bits.
TEST(Stop, APassThrowsInterruptedAndNoneRunsAfter) {
  const gwr::Data d = dense::sample(200, 3, false);
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(40);
  for (const int t : {1, 4}) {
    gwr::Settings s = threads(t);
    int passes = 0;
    bool stop = false;
    s.progress = [&](std::ptrdiff_t done, std::ptrdiff_t total) {
      if (done == total && ++passes == 1)
        stop = true;  // after the first pass
    };
    s.stop = [&] { return stop; };
    EXPECT_THROW(gwr::calibrate(d, bw, s), gwr::Interrupted);
    EXPECT_EQ(passes, 1) << "a pass ran after the stop";

    stop = true;
    passes = 0;
    EXPECT_THROW(gwr::score(d, bw, gwr::Criterion::aicc, s),
                 gwr::Interrupted);
    EXPECT_EQ(passes, 0);

    gwr::Settings never = threads(t);
    never.stop = [] { return false; };
    const gwr::Local a = gwr::calibrate(d, bw, never),
                     b = gwr::calibrate(d, bw, threads(t));
    EXPECT_TRUE(same_bits(a.yhat, b.yhat));
    EXPECT_TRUE(same_bits(a.b, b.b));
    EXPECT_TRUE(same_bits(scalars(a), scalars(b)));
  }
}

}  // namespace

namespace {

// n observations in eight tight clusters with empty land between them, one
// in ten at the coordinates of the one before: cells with many
// observations and many with none, so the threads' parts of the index and
// their shares of a pass are unequal. From 2^15 observations on, the index
// and the element-wise figures are formed on threads too.
gwr::Data clustered(std::ptrdiff_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> where(0, 100);
  std::normal_distribution<double> g(0, 1);
  double cu[8], cv[8];
  for (int c = 0; c < 8; ++c) {
    cu[c] = where(rng);
    cv[c] = where(rng);
  }
  gwr::Data d;
  d.n = n;
  d.m = 3;
  d.names = {"Intercept", "x1", "x2"};
  d.x.resize(n * 3);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const int c = static_cast<int>(rng() % 8);
    const bool twin = i > 0 && rng() % 10 == 0;
    const double u = twin ? d.u.back() : cu[c] + 0.5 * g(rng),
                 v = twin ? d.v.back() : cv[c] + (1 + c) * 0.2 * g(rng);
    const double x1 = g(rng), x2 = g(rng);
    d.u.push_back(u);
    d.v.push_back(v);
    d.x[i] = 1;
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    d.y.push_back(1 + x1 * u / 50 - x2 * (1 + v / 100) + 0.3 * g(rng));
    d.wt2.push_back(1.0);
  }
  return d;
}

TEST(ThreadsOnClusters, CalibrationAndScoreAreIdenticalAt1_2And7Threads) {
  const gwr::Data data = clustered(33000);
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(16);
  const gwr::Local one = gwr::calibrate(data, bw, threads(1));
  for (const int t : {2, 7}) {
    const gwr::Local many = gwr::calibrate(data, bw, threads(t));
    EXPECT_TRUE(same_bits(scalars(one), scalars(many))) << t;
    for (const auto field :
         {&gwr::Local::bw, &gwr::Local::b, &gwr::Local::seb, &gwr::Local::se,
          &gwr::Local::t, &gwr::Local::yhat, &gwr::Local::residual,
          &gwr::Local::std_residual, &gwr::Local::influence,
          &gwr::Local::cooks, &gwr::Local::local_r2})
      EXPECT_TRUE(same_bits(one.*field, many.*field)) << t;
  }
  EXPECT_TRUE(same_bits(
      {one.aicc}, {gwr::score(data, bw, gwr::Criterion::aicc, threads(7))}));
}

// The index built on threads answers both queries as the kernel's own test
// and a sort over every observation do, at observations and between them.
TEST(ThreadsOnClusters, TheIndexBuiltOnThreadsAnswersAsAScanOfAll) {
  const gwr::Data data = clustered(33000);
  const gwr::Index one(data), seven(data, threads(7));
  std::mt19937_64 rng(3);
  std::vector<std::ptrdiff_t> got, want;
  std::vector<double> scratch, d2(data.n);
  for (int q = 0; q < 120; ++q) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(rng() % data.n);
    const double u = data.u[i] + (q % 2 ? 0.3 : 0.0), v = data.v[i];
    const double bw = 0.05 * (1 + q % 7);
    want.clear();
    for (std::ptrdiff_t j = 0; j < data.n; ++j) {
      const double du = u - data.u[j], dv = v - data.v[j];
      const double dx = du * du, dy = dv * dv;
      if (!(dx + dy > bw * bw)) want.push_back(j);
      const double eu = data.u[j] - u, ev = data.v[j] - v;
      d2[j] = eu * eu + ev * ev;
    }
    const std::ptrdiff_t rank = 1 + q * 37 % 400;
    std::nth_element(d2.begin(), d2.begin() + (rank - 1), d2.end());
    for (const gwr::Index *index : {&one, &seven}) {
      index->within(u, v, bw, got);
      EXPECT_EQ(got, want) << q;
      EXPECT_TRUE(
          same_bits({index->ranked(u, v, rank, scratch)}, {d2[rank - 1]}))
          << q;
    }
  }
}

}  // namespace
