// zelvan-gwr: calibrate a geographically weighted regression from a CSV
// file, or on the built-in simulation with --demo. Parses the arguments,
// reads the data and writes the outputs; the calibration is zelvan_gwr's.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;
using cli::Options;
using cli::Outputs;
using cli::Progress;
using cli::Usage;

namespace {

// SIGINT and SIGTERM only set this; the work polls it between blocks of
// observations and between output files.
volatile sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig) { g_signal = sig; }

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void checkpoint() {
  if (g_signal) throw gwr::Interrupted("interrupted");
}

// The test build raises a signal at a named step: ZELVAN_TEST_RAISE=STEP
// for SIGINT, STEP:TERM for SIGTERM. Steps: read, lowest, trial, final,
// write, commit.
void test_point([[maybe_unused]] const std::string &step) {
#ifdef ZELVAN_GWR_TEST_HOOKS
  static bool raised = false;
  const char *want = std::getenv("ZELVAN_TEST_RAISE");
  if (raised || !want || step.empty()) return;
  const std::string w(want);
  const std::size_t colon = w.find(':');
  if (w.substr(0, colon) != step) return;
  raised = true;
  ::raise(colon != std::string::npos && w.substr(colon + 1) == "TERM" ? SIGTERM
                                                                       : SIGINT);
#endif
}

// About how many evaluations the golden-section search makes: one per
// Fibonacci step on integers plus the few of the closing scan; on
// distances two plus one per narrowing to tol 1e-4 of the bracket.
std::ptrdiff_t expected_trials(gwr::Kind kind, std::ptrdiff_t lo, std::ptrdiff_t hi) {
  if (kind == gwr::Kind::fixed)
    return 2 + static_cast<std::ptrdiff_t>(
                   std::ceil(std::log(1e-4) / std::log(0.6180339887498949)));
  std::ptrdiff_t a = 0, b = 1, steps = 0;
  while (b < hi - lo) {
    const std::ptrdiff_t c = a + b;
    a = b;
    b = c;
    if (b > 3) ++steps;
  }
  return steps + 3;
}

// Passes over the observations while the lowest bandwidth is bisected:
// each candidate takes the bandwidths and the fits.
double lowest_passes(gwr::Kind kind, std::ptrdiff_t n) {
  if (kind == gwr::Kind::fixed) return 2 + std::ceil(std::log2(1e6)) + 1;
  return 2 * (1 + std::ceil(std::log2(static_cast<double>(std::max<std::ptrdiff_t>(2, n)))));
}

// Runs f; a failure whose cause is the scale of the data says so.
template <class F>
auto hinted(const gwr::Data &data, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const gwr::Interrupted &) {
    throw;
  } catch (const gwr::Error &e) {
    const std::string hint = gwr::scale_problem(data);
    if (hint.empty()) throw;
    throw gwr::Error(std::string(e.what()) + "; " + hint);
  }
}

gwr::Bandwidth choose(const gwr::Data &data, const gwr::Settings &settings,
                      Progress &progress, gwr::Kind kind,
                      gwr::Criterion criterion) {
  const char *name = criterion == gwr::Criterion::aicc ? "AICc" : "CV";
  progress.phase("finding the lowest bandwidth", lowest_passes(kind, data.n));
  progress.set_step("lowest");
  std::ptrdiff_t k = 0, about = 0;
  const double per_trial = kind == gwr::Kind::adaptive ? 2 : 1;
  gwr::SearchHooks hooks;
  hooks.range = [&](const gwr::Bandwidth &lo, const gwr::Bandwidth &hi) {
    progress.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("Bandwidth search by %s, adaptive: K from %td to %td\n",
                  name, lo.neighbours, hi.neighbours);
    else
      std::printf("Bandwidth search by %s, fixed: from %s to %s\n", name,
                  gwr::number(lo.distance).c_str(),
                  gwr::number(hi.distance).c_str());
    std::fflush(stdout);
    about = expected_trials(kind, lo.neighbours, hi.neighbours);
    progress.phase("bandwidth search by " + std::string(name),
                   static_cast<double>(about) * per_trial,
                   ", about " + std::to_string(about) + " trials");
    progress.set_step("trial");
  };
  hooks.begin = [&](const gwr::Bandwidth &bw) {
    checkpoint();
    progress.trial(++k, about, per_trial,
                   kind == gwr::Kind::adaptive
                       ? "K = " + std::to_string(bw.neighbours)
                       : "bandwidth " + gwr::number(bw.distance));
  };
  hooks.trial = [&](const gwr::Trial &t) {
    progress.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("  K = %-10td %s = %.10g\n", t.bandwidth.neighbours, name,
                  t.score);
    else
      std::printf("  bandwidth = %-14.8g %s = %.10g\n", t.bandwidth.distance,
                  name, t.score);
    std::fflush(stdout);
  };
  const gwr::Selection sel = hinted(
      data, [&] { return gwr::select(data, kind, criterion, settings, hooks); });
  progress.clear();
  if (!std::isfinite(sel.score)) {
    std::string why = gwr::scale_problem(data);
    if (why.empty())
      why = "the criterion is undefined at every bandwidth tried (a residual "
            "df or n - 2 - tr(S) at or below 0, or an overflow); check the "
            "data or give a bandwidth";
    throw gwr::Error("no bandwidth tried gives a finite " + std::string(name) +
                     " (" + std::to_string(sel.trials.size()) + " trials); " + why);
  }
  std::printf("Selected: %s (%s = %.10g)\n\n", gwr::describe(sel.best).c_str(),
              name, sel.score);
  return sel.best;
}

std::string csv_of_simulation(const gwr::Simulation &s) {
  const gwr::Data &d = s.data;
  const std::ptrdiff_t n = d.n;
  std::string out = "u,v,y,x1,x2,beta0,beta1,beta2\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double row[] = {d.u[i],         d.v[i],         d.y[i],
                          d.x[n + i],     d.x[2 * n + i], s.beta[i],
                          s.beta[n + i],  s.beta[2 * n + i]};
    for (int c = 0; c < 8; ++c) {
      if (c) out += ',';
      out += gwr::number(row[c]);
    }
    out += '\n';
  }
  return out;
}

int run(Options &o, Progress &progress) {
  const auto start = std::chrono::steady_clock::now();
  gwr::Settings settings;
  settings.threads = o.threads;
  settings.progress = [&progress](std::ptrdiff_t done, std::ptrdiff_t total) {
    test_point(progress.step());
    progress.update(done, total);
  };
  settings.stop = [] { return g_signal != 0; };

  // Every destination is checked before any work.
  Outputs outputs(o.demo ? std::vector<std::string>{} : std::vector<std::string>{o.file});
  std::string out = o.out, maps = o.maps, data_file;
  if (o.demo) {
    data_file = (fs::path(o.dir) / "data.csv").string();
    out = (fs::path(o.dir) / "listwise.csv").string();
    maps = (fs::path(o.dir) / "maps").string();
  }
  fs::path data_target, out_target;
  if (!data_file.empty()) data_target = outputs.file("--dir", data_file);
  if (!out.empty()) out_target = outputs.file(o.demo ? "--dir" : "--out", out);
  if (!maps.empty()) outputs.folder(o.demo ? "--dir" : "--maps", maps);

  gwr::Simulation sim;
  gwr::Data data;
  if (o.demo) {
    sim = gwr::simulate();
    data = sim.data;
    std::printf("Simulated data: %td observations on a 25 by 25 grid, "
                "x1 and x2 standard normal, error sd 0.5\n\n", data.n);
  } else {
    data = gwr::read_csv(o.file, o.columns, &o.through);
  }
  test_point("read");
  checkpoint();
  gwr::validate(data);
  if (const std::string why = gwr::constant_response(
          data, o.demo ? std::string("y") : o.columns.y);
      !why.empty())
    throw gwr::Error(why);
  if (o.have_neighbours && o.neighbours > data.n)
    throw gwr::Error("--neighbours must lie between 2 and " +
                     std::to_string(data.n) + ", the number of observations");
  if (!out.empty()) gwr::listwise_header(data, &o.through);
  std::vector<fs::path> map_targets;
  if (!maps.empty())
    for (const std::string &f : gwr::map_files(data))
      map_targets.push_back(
          outputs.file(o.demo ? "--dir" : "--maps", (fs::path(maps) / f).string()));

  const gwr::Global global = hinted(data, [&] { return gwr::fit_global(data); });
  gwr::Bandwidth bw;
  if (o.have_bandwidth)
    bw = gwr::Bandwidth::fixed(o.bandwidth);
  else if (o.have_neighbours)
    bw = gwr::Bandwidth::adaptive(o.neighbours);
  else
    bw = choose(data, settings, progress,
                o.fixed ? gwr::Kind::fixed : gwr::Kind::adaptive, o.criterion);

  progress.phase("final calibration", bw.kind == gwr::Kind::adaptive ? 2 : 1);
  progress.set_step("final");
  const gwr::Local local =
      hinted(data, [&] { return gwr::calibrate(data, bw, settings); });
  checkpoint();
  progress.clear();
  progress.set_step("");
  if (std::string why = gwr::undefined_figures(data, local); !why.empty()) {
    if (const std::string hint = gwr::scale_problem(data); !hint.empty())
      why += "; " + hint;
    throw gwr::Error(why);
  }
  std::fputs(gwr::report(data, global, local).c_str(), stdout);
  std::fflush(stdout);
  for (const std::string &w : gwr::figure_warnings(local))
    std::fprintf(stderr, "zelvan-gwr: warning: %s\n", w.c_str());

  if (o.demo) {
    // The global model as a surface: the same coefficients everywhere.
    std::vector<double> flat(data.n * data.m);
    for (std::ptrdiff_t e = 0; e < data.n * data.m; ++e)
      flat[e] = global.b[e / data.n];
    std::printf("\nRMSE of the recovered coefficient surfaces against the "
                "truth\n  %-12s %12s %12s\n", "column", "GWR", "global");
    for (std::ptrdiff_t k = 0; k < data.m; ++k)
      std::printf("  %-12s %12.6f %12.6f\n", data.names[k].c_str(),
                  gwr::rmse(local.b, sim.beta, data.n, k),
                  gwr::rmse(flat, sim.beta, data.n, k));
  }

  // Everything under its temporary name first, then all renamed together.
  if (!data_file.empty()) outputs.put(data_target, csv_of_simulation(sim));
  if (!out.empty()) {
    outputs.put(out_target, gwr::listwise(data, local, &o.through));
    test_point("write");
    checkpoint();
  }
  if (!maps.empty()) {
    const std::vector<gwr::MapFile> files = gwr::maps(data, local);
    for (std::size_t f = 0; f < files.size(); ++f) {
      outputs.put(map_targets.at(f), files[f].svg);
      checkpoint();
    }
  }
  test_point("commit");
  checkpoint();
  outputs.commit();

  std::printf("\n");
  if (!data_file.empty())
    std::printf("Wrote %s (the simulated data and true coefficients)\n",
                data_file.c_str());
  if (!out.empty()) std::printf("Wrote %s (listwise table)\n", out.c_str());
  if (!maps.empty()) {
    std::printf("Wrote %zu maps into %s:", map_targets.size(), maps.c_str());
    for (const fs::path &p : map_targets)
      std::printf(" %s", p.filename().c_str());
    std::printf("\n");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("Time: %.2f s\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  catch_signals();
  int signal = 0;
  {
    Options o;
    try {
      o = cli::parse(argc, argv);
    } catch (const Usage &u) {
      std::fprintf(stderr, "zelvan-gwr: %s (see --help)\n", u.what.c_str());
      return 2;
    }
    Progress progress(!o.quiet, ::isatty(2) == 1);
    try {
      return run(o, progress);
    } catch (const gwr::Interrupted &) {
      signal = g_signal ? static_cast<int>(g_signal) : SIGINT;
    } catch (const std::exception &e) {
      progress.clear();
      std::fflush(stdout);
      std::fprintf(stderr, "zelvan-gwr: %s\n", e.what());
      return 2;
    }
    progress.clear();
  }
  // The outputs are gone by now; die of the signal, as the caller expects.
  std::fflush(stdout);
  std::fprintf(stderr, "zelvan-gwr: interrupted by %s; no output written\n",
               signal == SIGTERM ? "SIGTERM" : "SIGINT");
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
  ::raise(signal);
  return 128 + signal;
}
