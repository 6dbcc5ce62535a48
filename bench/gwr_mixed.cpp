// Mixed GWR at scale on the data of gwr_data.h with a fourth column whose
// coefficient is constant: the GWR at K neighbours, the mixed model with
// x4 global, and its variability test (four more mixed scores), each timed
// side by side in one run; medians of the repeats.
//
//   zelvan_gwr_mixed N [K] [--repeats R] [--threads T] [--full]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gwr_data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/mixed.h"

namespace gwr = zelvan::gwr;
using zelvan::bench::Clock;
using zelvan::bench::since;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  gwr::Settings settings;
  std::vector<std::string> pos = zelvan::bench::arguments(argc, argv, settings);
  int repeats = 3;
  for (std::size_t a = 0; a + 1 < pos.size(); ++a)
    if (pos[a] == "--repeats") {
      repeats = std::atoi(pos[a + 1].c_str());
      pos.erase(pos.begin() + a, pos.begin() + a + 2);
      break;
    }
  if (pos.empty()) {
    std::fprintf(stderr,
                 "usage: zelvan_gwr_mixed N [K] [--repeats R] [--threads T] "
                 "[--full]\n");
    return 2;
  }
  const std::ptrdiff_t n = std::atol(pos[0].c_str());
  const std::ptrdiff_t k = pos.size() > 1 ? std::atol(pos[1].c_str()) : 100;
  gwr::Data d = zelvan::bench::make(n);
  // x4 with the constant coefficient 2.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> g(0, 1);
  d.m = 5;
  d.names.push_back("x4");
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double x4 = g(rng);
    d.x.push_back(x4);
    d.y[i] += 2 * x4;
  }
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(k);
  std::vector<double> tg, tm, tt;
  gwr::Mixed fit;
  gwr::VariabilityTest test;
  for (int r = 0; r < repeats; ++r) {
    auto t = Clock::now();
    const gwr::Local l = gwr::calibrate(d, bw, settings);
    tg.push_back(since(t));
    t = Clock::now();
    fit = gwr::calibrate_mixed(d, {4}, bw, settings);
    tm.push_back(since(t));
    t = Clock::now();
    test = gwr::variability_test(d, {4}, bw, gwr::Criterion::aicc, false,
                                 settings);
    tt.push_back(since(t));
    (void)l;
  }
  std::printf(
      "n %td, K = %td, %d repeats (medians): GWR %.2f s, mixed (x4 global) "
      "%.2f s, variability test %.2f s\n",
      n, k, repeats, median(tg), median(tm), median(tt));
  std::printf("  x4: %.6f (se %.6f); AICc %.4f\n", fit.a[0], fit.a_se[0],
              fit.fit.aicc);
  for (const gwr::VariabilityRow &row : test.rows)
    std::printf("  %-10s difference %.4f\n", d.names[row.column].c_str(),
                row.difference);
  return 0;
}
