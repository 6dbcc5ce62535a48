// Prediction at scale: one calibration on n observations (those of
// zelvan_gwr_scale: uniform in the unit square, an intercept and three
// covariates), then the prediction at np new points uniform in the square,
// with the calibration's adaptive bandwidth. Prints both times.
//
//   zelvan_gwr_predict N NP [K] [--full] [--threads T]
//   zelvan_gwr_predict       the table: 10^4 points over 10^4
//                            observations; with ZELVAN_BENCH_LARGE=1,
//                            10^5 over 10^5 and 10^6 over 10^6
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gwr_data.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"

namespace {

namespace gwr = zelvan::gwr;
namespace bench = zelvan::bench;
using bench::Clock;
using bench::make;
using bench::since;

gwr::Points points(std::ptrdiff_t np) {
  gwr::Points p;
  p.n = np;
  p.x.resize(4 * np);
  std::mt19937_64 rng(20240602);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> g(0, 1);
  for (std::ptrdiff_t i = 0; i < np; ++i) {
    p.u.push_back(unit(rng));
    p.v.push_back(unit(rng));
    p.x[i] = 1;
    for (int k = 1; k < 4; ++k) p.x[k * np + i] = g(rng);
  }
  return p;
}

int cores(const gwr::Settings &s) {
  return s.threads > 0
             ? s.threads
             : static_cast<int>(std::thread::hardware_concurrency());
}

void run(std::ptrdiff_t n, std::ptrdiff_t np, std::ptrdiff_t k,
         const gwr::Settings &s) {
  const gwr::Data data = make(n);
  const gwr::Points at = points(np);
  auto t = Clock::now();
  const gwr::Local l = gwr::calibrate(data, gwr::Bandwidth::adaptive(k), s);
  const double cal = since(t);
  t = Clock::now();
  const gwr::Prediction p = gwr::predict(data, l, at, s);
  const double pred = since(t);
  double sum = 0;
  for (double y : p.yhat) sum += y;
  std::printf(
      "n = %td, %td new points, K = %td, %s, %d threads: calibration "
      "%.3f s, prediction %.3f s (%.2f us per point and thread); "
      "sum of y0 %.17g\n",
      n, np, k, s.full ? "full calls" : "gathered", cores(s), cal, pred,
      1e6 * pred * cores(s) / static_cast<double>(np), sum);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  gwr::Settings s;
  const std::vector<std::string> pos = bench::arguments(argc, argv, s);
  try {
    if (pos.size() >= 2) {
      run(std::atoll(pos[0].c_str()), std::atoll(pos[1].c_str()),
          pos.size() > 2 ? std::atoll(pos[2].c_str()) : 100, s);
      return 0;
    }
    if (!pos.empty()) {
      std::fprintf(stderr,
                   "usage: zelvan_gwr_predict [N NP [K]] [--full] "
                   "[--threads T]\n");
      return 2;
    }
    const char *large = std::getenv("ZELVAN_BENCH_LARGE");
    const bool big = large && *large && std::strcmp(large, "0");
    run(10000, 10000, 100, s);
    if (big) {
      run(100000, 100000, 100, s);
      run(1000000, 1000000, 100, s);
    }
  } catch (const gwr::Error &e) {
    std::fprintf(stderr, "zelvan_gwr_predict: %s\n", e.what());
    return 2;
  }
  return 0;
}
