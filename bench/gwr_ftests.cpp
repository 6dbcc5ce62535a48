// The F tests of Leung, Mei and Zhang at scale: one adaptive calibration
// on make(n) (n points uniform in the unit square, an intercept and three
// covariates), then the tests, each timed; prints the traces so that runs
// can be compared bit for bit (with --full, or other thread counts).
//
//   zelvan_gwr_ftests N [K] [--full] [--threads T]
//   zelvan_gwr_ftests           n = 10^5, K = 100; with
//                               ZELVAN_BENCH_LARGE=1, n = 10^6
//
// Peak memory: run it under /usr/bin/time -v.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gwr_data.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"

namespace {

namespace gwr = zelvan::gwr;
namespace bench = zelvan::bench;
using bench::Clock;
using bench::since;

int run(std::ptrdiff_t n, std::ptrdiff_t k, const gwr::Settings &s) {
  const gwr::Data data = bench::make(n);
  const int cores =
      s.threads > 0 ? s.threads
                    : static_cast<int>(std::thread::hardware_concurrency());
  auto t = Clock::now();
  const gwr::Global global = gwr::fit_global(data);
  const gwr::Local local =
      gwr::calibrate(data, gwr::Bandwidth::adaptive(k), s);
  const double fit = since(t);
  t = Clock::now();
  const gwr::StationarityTests f =
      gwr::stationarity_tests(data, global, local, s);
  const double tests = since(t);
  std::printf(
      "F tests n = %td, K = %td, %s, %d threads: calibration %.2f s, "
      "F tests %.2f s\n",
      n, k, s.full ? "full calls" : "gathered", cores, fit, tests);
  if (!f.computed) {
    std::printf("  %s\n", f.reason.c_str());
    return 1;
  }
  std::printf(
      "  delta1 %.17g delta2 %.17g\n  nu1 %.17g nu2 %.17g tr(R0) %.17g\n"
      "  F1 %.10g (p %.6g) F2 %.10g (p %.6g)\n",
      f.delta1, f.delta2, f.nu1, f.nu2, f.tr_r0, f.f1.f, f.f1.p, f.f2.f,
      f.f2.p);
  for (std::size_t c = 0; c < f.f3.size(); ++c)
    std::printf("  F3 %s %.10g (p %.6g) gamma1 %.17g gamma2 %.17g\n",
                data.names[c].c_str(), f.f3[c].f, f.f3[c].p, f.gamma1[c],
                f.gamma2[c]);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  gwr::Settings s;
  const std::vector<std::string> pos = bench::arguments(argc, argv, s);
  if (pos.size() > 2) {
    std::fprintf(stderr,
                 "usage: zelvan_gwr_ftests [N [K]] [--full] [--threads T]\n");
    return 2;
  }
  const char *large = std::getenv("ZELVAN_BENCH_LARGE");
  const bool big = large && *large && std::strcmp(large, "0");
  const std::ptrdiff_t n = !pos.empty() ? std::atoll(pos[0].c_str())
                           : big        ? 1000000
                                        : 100000;
  const std::ptrdiff_t k = pos.size() > 1 ? std::atoll(pos[1].c_str()) : 100;
  try {
    return run(n, k, s);
  } catch (const gwr::Error &e) {
    std::fprintf(stderr, "zelvan_gwr_ftests: %s\n", e.what());
    return 2;
  }
}
