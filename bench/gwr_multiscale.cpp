// Multiscale GWR at scale: n points uniform in a square of side sqrt(n)
// (one observation per unit area), an intercept and two standard normal
// covariates whose coefficients vary on three scales: constant (3), a
// gentle trend over the whole square (1 + (u + v) / side) and a local wave
// of period about 19 units (1 + 2 sin(u/3) cos(v/3)); noise sd 0.5. Every
// bandwidth is searched; prints the time, the iterations, the bandwidths
// and the RMSE of each recovered surface.
//
//   zelvan_gwr_multiscale N [--threads T] [--inference]
//
// Without --inference none is formed (the hat matrices of the columns are
// O(m n^2)). Time it from outside (/usr/bin/time) for medians.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"

namespace gwr = zelvan::gwr;

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: zelvan_gwr_multiscale N [--threads T] "
                 "[--inference]\n");
    return 2;
  }
  const std::ptrdiff_t n = std::atol(argv[1]);
  gwr::Settings settings;
  gwr::MultiscaleOptions o;
  o.inference = 0;
  for (int a = 2; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--threads") && a + 1 < argc)
      settings.threads = std::atoi(argv[++a]);
    else if (!std::strcmp(argv[a], "--inference"))
      o.inference = 1;
  }
  std::mt19937_64 rng(20170101);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  const double side = std::sqrt(static_cast<double>(n));
  gwr::Data d;
  d.n = n;
  d.m = 3;
  d.names = {"Intercept", "x1", "x2"};
  d.x.assign(3 * n, 1.0);
  std::vector<double> beta(3 * n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double u = unit(rng) * side, v = unit(rng) * side;
    const double x1 = g(rng), x2 = g(rng);
    const double b1 = 1 + (u + v) / side,
                 b2 = 1 + 2 * std::sin(u / 3) * std::cos(v / 3);
    d.u.push_back(u);
    d.v.push_back(v);
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    d.y.push_back(3 + b1 * x1 + b2 * x2 + 0.5 * g(rng));
    d.wt2.push_back(1);
    beta[i] = 3;
    beta[n + i] = b1;
    beta[2 * n + i] = b2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const gwr::Multiscale f = gwr::multiscale(d, o, settings);
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  std::printf("n %td: %.2f s, start K = %td, %d iterations (%s)\n", n, s,
              f.start.neighbours, f.iterations,
              f.converged ? "converged" : "not converged");
  for (std::ptrdiff_t k = 0; k < 3; ++k)
    std::printf("  %-10s K = %-6td RMSE %.4f\n", d.names[k].c_str(),
                f.bandwidth[k].neighbours,
                gwr::rmse(f.b_original, beta, n, k));
  return 0;
}
