// What the host library's benchmarks share: a clock, and the data of
// make(n): n points uniform in the unit square, an intercept and three
// standard normal covariates whose coefficients vary over a twentieth of
// the square, so that at n = 10^6 the criterion has its minimum at a few
// hundred neighbours.
#ifndef ZELVAN_BENCH_GWR_DATA_H
#define ZELVAN_BENCH_GWR_DATA_H

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/search.h"

namespace zelvan::bench {

constexpr double kTwoPi = 6.283185307179586;

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

inline zelvan::gwr::Data make(std::ptrdiff_t n) {
  zelvan::gwr::Data d;
  d.n = n;
  d.m = 4;
  d.names = {"Intercept", "x1", "x2", "x3"};
  d.x.resize(4 * n);
  std::mt19937_64 rng(20240601);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> g(0, 1);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double u = unit(rng), v = unit(rng);
    const double x1 = g(rng), x2 = g(rng), x3 = g(rng);
    d.u.push_back(u);
    d.v.push_back(v);
    d.x[i] = 1;
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    d.x[3 * n + i] = x3;
    const double s = std::sin(kTwoPi * 10 * u), c = std::cos(kTwoPi * 10 * v);
    d.y.push_back(1 + u + (1 + s) * x1 + (1 + c) * x2 + (s * c) * x3 +
                  0.5 * g(rng));
    d.wt2.push_back(1);
  }
  return d;
}

// The options every benchmark takes, --full and --threads T, into s; the
// other arguments in order.
inline std::vector<std::string> arguments(int argc, char **argv,
                                          zelvan::gwr::Settings &s) {
  std::vector<std::string> pos;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--full"))
      s.full = true;
    else if (!std::strcmp(argv[a], "--threads") && a + 1 < argc)
      s.threads = std::atoi(argv[++a]);
    else
      pos.push_back(argv[a]);
  }
  return pos;
}

// Hooks that print an adaptive search's bracket and each trial with the
// seconds since t.
inline zelvan::gwr::SearchHooks printing_hooks(const Clock::time_point &t) {
  zelvan::gwr::SearchHooks hooks;
  hooks.range = [&t](const zelvan::gwr::Bandwidth &lo,
                     const zelvan::gwr::Bandwidth &hi) {
    std::printf("  %.1f s: bracket K = %td .. %td\n", since(t), lo.neighbours,
                hi.neighbours);
    std::fflush(stdout);
  };
  hooks.trial = [&t](const zelvan::gwr::Trial &tr) {
    std::printf("  %.1f s: K = %td, AICc %.10g\n", since(t),
                tr.bandwidth.neighbours, tr.score);
    std::fflush(stdout);
  };
  return hooks;
}

}  // namespace zelvan::bench

#endif
