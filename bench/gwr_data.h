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
#include <random>

#include "zelvan_gwr/data.h"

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

}  // namespace zelvan::bench

#endif
