// The host library at scale: one calibration or one bandwidth search on n
// points uniform in the unit square, intercept and three standard normal
// covariates with coefficients that vary over the square, fit
// points = observations. Prints the time of each phase.
//
//   zelvan_gwr_scale calibrate N [K] [--full] [--threads T]
//   zelvan_gwr_scale search N [--threads T]
//   zelvan_gwr_scale fixed-start N [--threads T]
//                               the fixed search's preparation: the
//                               diameter alone, then the time to its
//                               first trial (the search stops there)
//   zelvan_gwr_scale poisson N [K] [--full] [--threads T]
//                               one Poisson calibration (counts whose log
//                               mean varies like the surfaces below)
//   zelvan_gwr_scale poisson-search N [--threads T]
//                               the Poisson AICc search over the default
//                               bracket
//   zelvan_gwr_scale csv N FILE   the data as a table for zelvan-gwr
//                                 (u, v, y, x1, x2, x3), to time whole runs
//   zelvan_gwr_scale            the table: n = 10^4, and the full calls at
//                               n = 4,000; with ZELVAN_BENCH_LARGE=1,
//                               n = 10^4, 10^5, 10^6, the full calls at
//                               16,000 beside the gathered fits, and the
//                               AICc search at 10^6
//
// Peak memory: run one calibration under /usr/bin/time -v.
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
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace gwr = zelvan::gwr;
namespace bench = zelvan::bench;
using bench::Clock;
using bench::kTwoPi;
using bench::make;
using bench::since;

int cores(const gwr::Settings &s) {
  return s.threads > 0
             ? s.threads
             : static_cast<int>(std::thread::hardware_concurrency());
}

// One calibration; returns its seconds.
double calibrate(std::ptrdiff_t n, std::ptrdiff_t k, const gwr::Settings &s) {
  const gwr::Data data = make(n);
  const auto t = Clock::now();
  const gwr::Local l = gwr::calibrate(data, gwr::Bandwidth::adaptive(k), s);
  const double sec = since(t);
  std::printf(
      "calibrate n = %td, K = %td, %s, %d threads: %.3f s "
      "(%.2f us per fit point and thread); AICc %.10g, tr(S) %.10g\n",
      n, k, s.full ? "full calls" : "gathered", cores(s), sec,
      1e6 * sec * cores(s) / static_cast<double>(n), l.aicc, l.tr_s);
  std::fflush(stdout);
  return sec;
}

double search(std::ptrdiff_t n, const gwr::Settings &s) {
  const gwr::Data data = make(n);
  const auto t = Clock::now();
  const gwr::SearchHooks hooks = bench::printing_hooks(t);
  const gwr::Selection sel =
      gwr::select(data, gwr::Kind::adaptive, gwr::Criterion::aicc, s, hooks);
  const double sec = since(t);
  std::printf(
      "search n = %td, %d threads: %.1f s, K from %td to %td%s, %s, "
      "%zu trials, best K = %td (AICc %.10g)%s\n",
      n, cores(s), sec, sel.lower.neighbours, sel.upper.neighbours,
      sel.capped ? " (capped)" : "", gwr::describe(sel.method).c_str(),
      sel.trials.size(), sel.best.neighbours, sel.score,
      sel.at_upper ? ", at the upper end" : "");
  std::fflush(stdout);
  return sec;
}

// Thrown at the first trial, to stop the search there.
struct FirstTrial {};

// The diameter, then a fixed AICc search up to its first trial; returns
// the seconds to that trial.
double fixed_start(std::ptrdiff_t n, const gwr::Settings &s) {
  const gwr::Data data = make(n);
  auto t = Clock::now();
  const double far = gwr::diameter(data, s);
  std::printf("fixed start n = %td: diameter %.17g in %.3f s\n", n, far,
              since(t));
  std::fflush(stdout);
  gwr::Bandwidth lo, hi;
  gwr::SearchHooks hooks;
  hooks.range = [&](const gwr::Bandwidth &a, const gwr::Bandwidth &b) {
    lo = a;
    hi = b;
  };
  hooks.begin = [](const gwr::Bandwidth &) { throw FirstTrial{}; };
  t = Clock::now();
  try {
    gwr::select(data, gwr::Kind::fixed, gwr::Criterion::aicc, s, hooks);
  } catch (const FirstTrial &) {
  }
  const double sec = since(t);
  std::printf(
      "fixed start n = %td, %d threads: first trial after %.3f s, "
      "bracket %.17g .. %.17g\n",
      n, cores(s), sec, lo.distance, hi.distance);
  std::fflush(stdout);
  return sec;
}

// make()'s design with counts: log mu = 0.5 + 0.3 x1 sin + 0.3 x2 cos.
gwr::Data make_counts(std::ptrdiff_t n) {
  gwr::Data d = make(n);
  std::mt19937_64 rng(20240602);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double s = std::sin(kTwoPi * 10 * d.u[i]),
                 c = std::cos(kTwoPi * 10 * d.v[i]);
    const double eta = 0.5 + 0.3 * s * d.x[n + i] + 0.3 * c * d.x[2 * n + i];
    std::poisson_distribution<int> p(std::exp(eta));
    d.y[i] = p(rng);
  }
  return d;
}

double poisson(std::ptrdiff_t n, std::ptrdiff_t k, const gwr::Settings &s) {
  const gwr::Data data = make_counts(n);
  gwr::GlmOptions o;
  o.family = gwr::Family::poisson;
  const gwr::GlmGlobal g = gwr::fit_global_glm(data, o);
  const auto t = Clock::now();
  const gwr::GlmLocal l =
      gwr::calibrate_glm(data, gwr::Bandwidth::adaptive(k), o, g, s);
  const double sec = since(t);
  std::printf(
      "poisson n = %td, K = %td, %s, %d threads: %.3f s; AICc %.10g, "
      "tr(S) %.10g, at most %d iterations\n",
      n, k, s.full ? "full calls" : "gathered", cores(s), sec, l.aicc, l.tr_s,
      l.max_iterations);
  std::fflush(stdout);
  return sec;
}

double poisson_search(std::ptrdiff_t n, const gwr::Settings &s) {
  const gwr::Data data = make_counts(n);
  gwr::GlmOptions o;
  o.family = gwr::Family::poisson;
  const gwr::GlmGlobal g = gwr::fit_global_glm(data, o);
  const auto t = Clock::now();
  const gwr::SearchHooks hooks = bench::printing_hooks(t);
  const gwr::Selection sel =
      gwr::select_glm(data, gwr::Kind::adaptive, o, g, s, hooks);
  const double sec = since(t);
  std::printf(
      "poisson search n = %td, %d threads: %.1f s, K from %td to %td%s, "
      "%zu trials, best K = %td (AICc %.10g)\n",
      n, cores(s), sec, sel.lower.neighbours, sel.upper.neighbours,
      sel.capped ? " (capped)" : "", sel.trials.size(), sel.best.neighbours,
      sel.score);
  std::fflush(stdout);
  return sec;
}

// The data of make(n) as a table, every value to 17 digits so that it reads
// back to the same bits.
int write_csv(std::ptrdiff_t n, const char *path) {
  const gwr::Data d = make(n);
  std::FILE *f = std::fopen(path, "w");
  if (!f) {
    std::fprintf(stderr, "zelvan_gwr_scale: cannot write %s\n", path);
    return 2;
  }
  std::fprintf(f, "u,v,y,x1,x2,x3\n");
  for (std::ptrdiff_t i = 0; i < n; ++i)
    std::fprintf(f, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", d.u[i], d.v[i],
                 d.y[i], d.x[n + i], d.x[2 * n + i], d.x[3 * n + i]);
  return std::fclose(f) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  gwr::Settings s;
  const std::vector<std::string> pos = bench::arguments(argc, argv, s);
  try {
    if (!pos.empty() && pos[0] == "calibrate" && pos.size() >= 2) {
      calibrate(std::atoll(pos[1].c_str()),
                pos.size() > 2 ? std::atoll(pos[2].c_str()) : 100, s);
      return 0;
    }
    if (!pos.empty() && pos[0] == "poisson" && pos.size() >= 2) {
      poisson(std::atoll(pos[1].c_str()),
              pos.size() > 2 ? std::atoll(pos[2].c_str()) : 100, s);
      return 0;
    }
    if (!pos.empty() && pos[0] == "poisson-search" && pos.size() == 2) {
      poisson_search(std::atoll(pos[1].c_str()), s);
      return 0;
    }
    if (!pos.empty() && pos[0] == "search" && pos.size() == 2) {
      search(std::atoll(pos[1].c_str()), s);
      return 0;
    }
    if (!pos.empty() && pos[0] == "fixed-start" && pos.size() == 2) {
      fixed_start(std::atoll(pos[1].c_str()), s);
      return 0;
    }
    if (!pos.empty() && pos[0] == "csv" && pos.size() == 3)
      return write_csv(std::atoll(pos[1].c_str()), pos[2].c_str());
    if (!pos.empty()) {
      std::fprintf(stderr,
                   "usage: zelvan_gwr_scale [calibrate N [K] | search N | "
                   "fixed-start N | poisson N [K] | poisson-search N | "
                   "csv N FILE] "
                   "[--full] [--threads T]\n");
      return 2;
    }
    const char *large = std::getenv("ZELVAN_BENCH_LARGE");
    const bool big = large && *large && std::strcmp(large, "0");
    gwr::Settings full = s;
    full.full = true;
    if (!big) {
      calibrate(10000, 100, s);
      const double f = calibrate(4000, 100, full),
                   g = calibrate(4000, 100, s);
      std::printf("full calls / gathered at n = 4000: %.1f\n", f / g);
      return 0;
    }
    for (std::ptrdiff_t n : {10000, 100000, 1000000}) calibrate(n, 100, s);
    const double f = calibrate(16000, 100, full),
                 g = calibrate(16000, 100, s);
    std::printf("full calls / gathered at n = 16000: %.1f\n", f / g);
    search(1000000, s);
    fixed_start(1000000, s);
  } catch (const gwr::Error &e) {
    std::fprintf(stderr, "zelvan_gwr_scale: %s\n", e.what());
    return 2;
  }
  return 0;
}
