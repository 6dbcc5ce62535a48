// Multiscale GWR at scale: n points uniform in a square of side sqrt(n)
// (one observation per unit area), an intercept and two standard normal
// covariates whose coefficients vary on three scales: constant (3), a
// gentle trend over the whole square (1 + (u + v) / side) and a local wave
// of period about 19 units (1 + 2 sin(u/3) cos(v/3)); noise sd 0.5. With
// --columns 4 a third standard normal covariate (its own random stream, so
// the other columns keep their values) has a coefficient of a middle scale,
// a wave of period about 63 units (1 + sin(u/10) + cos(v/10)). Every
// bandwidth is searched; prints the time, the part of it after the
// backfitting (the inference, when formed), the iterations, the bandwidths
// and the RMSE of each recovered surface.
//
//   zelvan_gwr_multiscale N [--threads T] [--inference] [--columns 3|4]
//                           [--block B]
//   zelvan_gwr_multiscale   with inference, m = 4: n = 1,000 and 4,000;
//                           with ZELVAN_BENCH_LARGE=1 also 20,000
//
// Without --inference none is formed. --block sets the columns of the
// operators formed at a time (default: the library's choice). Time it from
// outside (/usr/bin/time -v) for medians and the peak memory.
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

namespace {

void run(std::ptrdiff_t n, std::ptrdiff_t m, const gwr::MultiscaleOptions &o,
         const gwr::Settings &settings) {
  std::mt19937_64 rng(20170101), rng3(20170102);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  const double side = std::sqrt(static_cast<double>(n));
  gwr::Data d;
  d.n = n;
  d.m = m;
  d.names = {"Intercept", "x1", "x2", "x3"};
  d.names.resize(m);
  d.x.assign(m * n, 1.0);
  std::vector<double> beta(m * n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double u = unit(rng) * side, v = unit(rng) * side;
    const double x1 = g(rng), x2 = g(rng);
    const double b1 = 1 + (u + v) / side,
                 b2 = 1 + 2 * std::sin(u / 3) * std::cos(v / 3);
    double y = 3 + b1 * x1 + b2 * x2;
    if (m == 4) {
      const double x3 = g(rng3), b3 = 1 + std::sin(u / 10) + std::cos(v / 10);
      d.x[3 * n + i] = x3;
      beta[3 * n + i] = b3;
      y += b3 * x3;
    }
    d.u.push_back(u);
    d.v.push_back(v);
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    d.y.push_back(y + 0.5 * g(rng));
    d.wt2.push_back(1);
    beta[i] = 3;
    beta[n + i] = b1;
    beta[2 * n + i] = b2;
  }
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto backfitted = t0;
  gwr::MultiscaleHooks hooks;
  hooks.iteration = [&](int, double) { backfitted = Clock::now(); };
  const gwr::Multiscale f = gwr::multiscale(d, o, settings, hooks);
  const auto t1 = Clock::now();
  const double s = std::chrono::duration<double>(t1 - t0).count(),
               after = std::chrono::duration<double>(t1 - backfitted).count();
  std::printf(
      "n %td, m %td: %.2f s (%.2f s after the backfitting), start K = %td, "
      "%d iterations (%s)\n",
      n, m, s, after, f.start.neighbours, f.iterations,
      f.converged ? "converged" : "not converged");
  for (std::ptrdiff_t k = 0; k < m; ++k)
    std::printf("  %-10s K = %-6td RMSE %.4f ENP %.2f\n", d.names[k].c_str(),
                f.bandwidth[k].neighbours,
                gwr::rmse(f.b_original, beta, n, k), f.enp[k]);
  if (f.inference)
    std::printf("  tr(S) %.4f, AICc %.4f, adjusted R2 %.6f\n", f.tr_s, f.aicc,
                f.adj_r2);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  gwr::Settings settings;
  gwr::MultiscaleOptions o;
  o.inference = 0;
  std::ptrdiff_t n = 0, m = 3;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--threads") && a + 1 < argc)
      settings.threads = std::atoi(argv[++a]);
    else if (!std::strcmp(argv[a], "--inference"))
      o.inference = 1;
    else if (!std::strcmp(argv[a], "--columns") && a + 1 < argc)
      m = std::atol(argv[++a]);
    else if (!std::strcmp(argv[a], "--block") && a + 1 < argc)
      o.inference_block = std::atol(argv[++a]);
    else if (n == 0 && argv[a][0] != '-')
      n = std::atol(argv[a]);
    else
      n = -1;
  }
  if (n < 0 || (m != 3 && m != 4)) {
    std::fprintf(stderr,
                 "usage: zelvan_gwr_multiscale [N] [--threads T] "
                 "[--inference] [--columns 3|4] [--block B]\n");
    return 2;
  }
  if (n > 0) {
    run(n, m, o, settings);
    return 0;
  }
  o.inference = 1;
  const char *large = std::getenv("ZELVAN_BENCH_LARGE");
  const bool big = large && *large && std::strcmp(large, "0");
  for (std::ptrdiff_t size : {1000, 4000}) run(size, 4, o, settings);
  if (big) run(20000, 4, o, settings);
  return 0;
}
