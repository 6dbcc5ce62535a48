// zelvan-gwr: calibrate a geographically weighted regression from a CSV
// file, or on the built-in simulation with --demo. Parses the arguments,
// reads the data and writes the outputs; the calibration is zelvan_gwr's,
// or the engine's of another host (cli.h).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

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

// The prefix of every message: zelvan-gwr, or another host's name.
const char *g_program = "zelvan-gwr";

// The outputs of the run in progress, for abandon_outputs().
Outputs *g_outputs = nullptr;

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
// ftests, montecarlo, write, commit.
void test_point([[maybe_unused]] const std::string &step) {
#ifdef ZELVAN_GWR_TEST_HOOKS
  static bool raised = false;
  const char *want = std::getenv("ZELVAN_TEST_RAISE");
  if (raised || !want || step.empty()) return;
  const std::string w(want);
  const std::size_t colon = w.find(':');
  if (w.substr(0, colon) != step) return;
  raised = true;
  ::raise(colon != std::string::npos && w.substr(colon + 1) == "TERM"
              ? SIGTERM
              : SIGINT);
#endif
}

// About how many evaluations the golden-section search makes: one per
// Fibonacci step on integers plus the few of the closing scan; on
// distances two plus one per narrowing to tol 1e-4 of the bracket.
std::ptrdiff_t expected_trials(gwr::Kind kind, std::ptrdiff_t lo,
                               std::ptrdiff_t hi) {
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
  return 2 * (1 + std::ceil(std::log2(
                      static_cast<double>(std::max<std::ptrdiff_t>(2, n)))));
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

const char *criterion_name(gwr::Criterion c) {
  return c == gwr::Criterion::aicc  ? "AICc"
         : c == gwr::Criterion::aic ? "AIC"
         : c == gwr::Criterion::bic ? "BIC"
                                    : "CV";
}

using Selector = std::function<gwr::Selection(const gwr::SearchHooks &)>;

// The bandwidth search, printing every trial, with the progress display;
// per_trial: about how many passes over the observations a trial takes.
gwr::Selection choose(const gwr::Data &data, Progress &progress,
                      gwr::Kind kind, const char *name, double per_trial,
                      const Selector &select, const std::string &undefined,
                      bool describe_search) {
  progress.phase("finding the lowest bandwidth", lowest_passes(kind, data.n));
  progress.set_step("lowest");
  std::ptrdiff_t k = 0, about = 0;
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
  const gwr::Selection sel = hinted(data, [&] { return select(hooks); });
  progress.clear();
  if (!std::isfinite(sel.score)) {
    std::string why = gwr::scale_problem(data);
    if (why.empty()) why = undefined;
    throw gwr::Error("no bandwidth tried gives a finite " +
                     std::string(name) + " (" +
                     std::to_string(sel.trials.size()) + " trials); " + why);
  }
  if (describe_search) std::fputs(gwr::search_summary(sel).c_str(), stdout);
  std::printf("Selected: %s (%s = %.10g)\n\n",
              gwr::describe(sel.best).c_str(), name, sel.score);
  return sel;
}

// The map style for --boundaries: each observation's area, with those in
// no area or in two reported.
gwr::MapStyle area_style(const Options &o, const gwr::Data &data,
                         std::vector<gwr::Area> &areas,
                         gwr::Matching &matching) {
  gwr::MapStyle style;
  if (o.boundaries.empty()) return style;
  areas = gwr::read_geojson(o.boundaries);
  matching = gwr::match_areas(data, areas);
  auto list = [](const std::vector<std::ptrdiff_t> &v) {
    std::string s;
    for (std::size_t k = 0; k < v.size() && k < 10; ++k)
      s += (k ? ", " : "") + std::to_string(v[k]);
    if (v.size() > 10) s += ", ...";
    return s;
  };
  std::printf("\nBoundaries: %zu areas from %s\n", areas.size(),
              o.boundaries.c_str());
  if (!matching.unmatched.empty()) {
    std::printf(
        "Warning: %zu observations lie in no area (observations %s); "
        "they are not drawn\n",
        matching.unmatched.size(), list(matching.unmatched).c_str());
    std::fprintf(stderr,
                 "%s: warning: %zu observations lie in no "
                 "area of %s\n",
                 g_program, matching.unmatched.size(), o.boundaries.c_str());
  }
  if (!matching.doubled.empty()) {
    std::printf(
        "Warning: %zu observations lie in more than one area "
        "(observations %s); each colours the first\n",
        matching.doubled.size(), list(matching.doubled).c_str());
    std::fprintf(stderr,
                 "%s: warning: %zu observations lie in more "
                 "than one area of %s\n",
                 g_program, matching.doubled.size(), o.boundaries.c_str());
  }
  if (matching.unmatched.size() == static_cast<std::size_t>(data.n))
    throw gwr::Error("no observation lies in any area of " + o.boundaries +
                     "; are the boundaries in the coordinates of --coords?");
  style.areas = &areas;
  style.area_of = &matching.area_of;
  return style;
}

std::string csv_of_simulation(const gwr::Simulation &s) {
  const gwr::Data &d = s.data;
  const std::ptrdiff_t n = d.n;
  std::string out = "u,v,y,x1,x2,beta0,beta1,beta2\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double row[] = {d.u[i],        d.v[i],           d.y[i],
                          d.x[n + i],    d.x[2 * n + i],   s.beta[i],
                          s.beta[n + i], s.beta[2 * n + i]};
    for (int c = 0; c < 8; ++c) {
      if (c) out += ',';
      out += gwr::number(row[c]);
    }
    out += '\n';
  }
  return out;
}

int run(const zelvan::gwr::cli::Engine &engine, Options &o,
        Progress &progress) {
  const auto start = std::chrono::steady_clock::now();
  gwr::Settings settings;
  settings.threads = o.threads;
  settings.full = o.full;
  settings.progress = [&progress](std::ptrdiff_t done, std::ptrdiff_t total) {
    test_point(progress.step());
    progress.update(done, total);
  };
  settings.stop = [] { return g_signal != 0; };
  const bool gaussian = o.family == gwr::Family::gaussian;

  // Every destination is checked before any work.
  std::vector<std::string> inputs;
  for (const std::string *f : {&o.file, &o.predict, &o.boundaries})
    if (!f->empty()) inputs.push_back(*f);
  Outputs outputs(inputs);
  struct Live {
    explicit Live(Outputs *o) { g_outputs = o; }
    ~Live() { g_outputs = nullptr; }
  } live(&outputs);
  std::string out = o.out, maps = o.maps, data_file;
  if (o.demo) {
    data_file = (fs::path(o.dir) / "data.csv").string();
    out = (fs::path(o.dir) / "listwise.csv").string();
    maps = (fs::path(o.dir) / "maps").string();
  }
  const std::string maps_option = o.demo ? "--dir" : "--maps";
  fs::path data_target, out_target, predict_target;
  if (!data_file.empty()) data_target = outputs.file("--dir", data_file);
  if (!out.empty())
    out_target = outputs.file(o.demo ? "--dir" : "--out", out);
  if (!o.predict_out.empty())
    predict_target = outputs.file("--predict-out", o.predict_out);
  if (!maps.empty()) outputs.folder(maps_option, maps);

  gwr::Simulation sim;
  gwr::Data data;
  if (o.demo) {
    sim = gwr::simulate();
    data = sim.data;
    std::printf(
        "Simulated data: %td observations on a 25 by 25 grid, "
        "x1 and x2 standard normal, error sd 0.5\n\n",
        data.n);
  } else {
    data = gwr::read_csv(o.file, o.columns, &o.through);
  }
  test_point("read");
  checkpoint();
  gwr::validate(data);
  if (gaussian)
    if (const std::string why = gwr::constant_response(
            data, o.demo ? std::string("y") : o.columns.y);
        !why.empty())
      throw gwr::Error(why);
  if (o.have_neighbours && o.neighbours > data.n)
    throw gwr::Error("--neighbours must lie between 2 and " +
                     std::to_string(data.n) + ", the number of observations");
  if (!out.empty() && gaussian && !o.multiscale)
    gwr::listwise_header(data, &o.through);
  const bool inference =
      o.inference > 0 ||
      (o.inference < 0 && data.n <= gwr::kMultiscaleInferenceLimit);
  std::vector<fs::path> map_targets;
  if (!maps.empty()) {
    std::vector<std::string> names =
        o.multiscale ? gwr::multiscale_map_files(data, inference)
        : gaussian   ? gwr::map_files(data)
                     : gwr::map_files(data, "local_pct_deviance.svg");
    if (o.collinearity) names.push_back("cond_number.svg");
    for (const std::string &f : names)
      map_targets.push_back(
          outputs.file(maps_option, (fs::path(maps) / f).string()));
  }
  const gwr::Kind kind = o.fixed ? gwr::Kind::fixed : gwr::Kind::adaptive;
  const auto given = [&o]() -> std::optional<gwr::Bandwidth> {
    if (o.have_bandwidth) return gwr::Bandwidth::fixed(o.bandwidth);
    if (o.have_neighbours) return gwr::Bandwidth::adaptive(o.neighbours);
    return std::nullopt;
  };

  // What is written, formed before any file is.
  std::string table, predictions;
  // The Gaussian model's listwise table is written straight from its fit,
  // piece by piece, rather than formed whole first.
  std::optional<gwr::Local> local_fit;
  std::vector<gwr::MapFile> map_list;
  std::vector<gwr::Area> areas;
  gwr::Matching matching;
  gwr::Collinearity coll;
  gwr::Points points;
  if (o.multiscale) {
    gwr::MultiscaleOptions mo;
    mo.kind = kind;
    mo.standardise = o.standardise;
    mo.inference = o.inference;
    for (double b : o.bandwidths)
      mo.bandwidths.push_back(
          kind == gwr::Kind::adaptive
              ? gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(b))
              : gwr::Bandwidth::fixed(b));
    if (!mo.bandwidths.empty() &&
        static_cast<std::ptrdiff_t>(mo.bandwidths.size()) != data.m)
      throw gwr::Error(
          "--bandwidths gives " + std::to_string(mo.bandwidths.size()) +
          " bandwidths for the " + std::to_string(data.m) +
          " columns of the model; give one per column, the intercept first");
    for (const gwr::Bandwidth &b : mo.bandwidths)
      if (b.kind == gwr::Kind::adaptive && b.neighbours > data.n)
        throw gwr::Error("--bandwidths must lie between 2 and " +
                         std::to_string(data.n) +
                         ", the number of observations, with --adaptive");
    if (o.have_range) {
      if (kind == gwr::Kind::adaptive) {
        if (o.range.lo != std::floor(o.range.lo) ||
            o.range.hi != std::floor(o.range.hi) ||
            o.range.hi > static_cast<double>(data.n))
          throw gwr::Error(
              "--range with --adaptive takes two whole numbers "
              "of neighbours between 2 and the " +
              std::to_string(data.n) + " observations");
        mo.lower =
            gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(o.range.lo));
        mo.upper =
            gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(o.range.hi));
      } else {
        mo.lower = gwr::Bandwidth::fixed(o.range.lo);
        mo.upper = gwr::Bandwidth::fixed(o.range.hi);
      }
    }
    if (o.inference < 0 && !inference)
      std::fprintf(stderr,
                   "%s: notice: %td observations, past %td: no standard "
                   "errors, ENP or AICc, whose hat matrices would take %td "
                   "x n^2 reals; pass --inference to form them anyway\n",
                   g_program, data.n, gwr::kMultiscaleInferenceLimit,
                   data.m + 1);
    std::printf(
        "Multiscale GWR: %td observations, %td columns, %s "
        "bandwidths%s\n",
        data.n, data.m, kind == gwr::Kind::adaptive ? "adaptive" : "fixed",
        mo.bandwidths.empty() ? " searched by AICc" : " given");
    std::fflush(stdout);
    progress.phase("multiscale backfitting", 1);
    progress.set_step("trial");
    gwr::MultiscaleHooks hooks;
    std::string line;
    hooks.step = [&](int, std::ptrdiff_t k, const gwr::Bandwidth &b) {
      checkpoint();
      line += (k ? ", " : "") + data.names[k] + " " +
              (b.kind == gwr::Kind::adaptive
                   ? "K = " + std::to_string(b.neighbours)
                   : gwr::number(b.distance));
    };
    hooks.iteration = [&](int it, double soc) {
      progress.clear();
      std::printf("  iteration %-4d %s; score of change %.6g\n", it,
                  line.c_str(), soc);
      std::fflush(stdout);
      line.clear();
    };
    const gwr::Multiscale fit = hinted(
        data, [&] { return gwr::multiscale(data, mo, settings, hooks); });
    checkpoint();
    progress.clear();
    progress.set_step("");
    if (!fit.converged)
      std::fprintf(stderr,
                   "%s: warning: the backfitting did not converge in "
                   "%d iterations (score of change %.3g)\n",
                   g_program, fit.iterations, fit.soc);
    std::fputs(gwr::multiscale_report(data, fit).c_str(), stdout);
    std::fflush(stdout);
    const gwr::MapStyle style = area_style(o, data, areas, matching);
    if (!out.empty())
      table = gwr::with_passthrough(gwr::multiscale_listwise(data, fit), data,
                                    &o.through);
    if (!maps.empty()) map_list = gwr::multiscale_maps(data, fit, style);
  } else if (gaussian) {
    // The prediction points are read before the calibration, so a bad file
    // fails at once.
    if (!o.predict.empty()) points = gwr::read_points(o.predict, o.columns);
    const gwr::Global global =
        hinted(data, [&] { return gwr::fit_global(data); });
    const std::optional<gwr::Bandwidth> fixed_bw = given();
    std::string interval;
    gwr::Bandwidth bw;
    if (fixed_bw) {
      bw = *fixed_bw;
    } else {
      const gwr::Selection sel = choose(
          data, progress, kind, criterion_name(o.criterion),
          kind == gwr::Kind::adaptive ? 2 : 1,
          [&](const gwr::SearchHooks &hooks) {
            return engine.select(data, kind, o.criterion, settings, hooks,
                                 o.have_range ? &o.range : nullptr);
          },
          "the criterion is undefined at every bandwidth tried (a "
          "residual df or n - 2 - tr(S) at or below 0, or an "
          "overflow); check the data or give a bandwidth",
          true);
      bw = sel.best;
      interval =
          gwr::report_interval(gwr::bandwidth_interval(sel, o.criterion));
    }
    progress.phase("final calibration",
                   bw.kind == gwr::Kind::adaptive ? 2 : 1);
    progress.set_step("final");
    local_fit.emplace(
        hinted(data, [&] { return engine.calibrate(data, bw, settings); }));
    const gwr::Local &local = *local_fit;
    checkpoint();
    progress.clear();
    progress.set_step("");
    if (std::string why = gwr::undefined_figures(data, local); !why.empty()) {
      if (const std::string hint = gwr::scale_problem(data); !hint.empty())
        why += "; " + hint;
      else if (!fixed_bw)
        why += " (the search by " + std::string(criterion_name(o.criterion)) +
               " chose it; AICc and CV charge such fits more)";
      throw gwr::Error(why);
    }
    // The tests of non-stationarity run before the report is printed, so
    // that no progress line interrupts it.
    gwr::StationarityTests ftests;
    if (o.f_tests) {
      progress.phase("F tests", 2.0 * static_cast<double>(data.m + 1));
      progress.set_step("ftests");
      ftests = gwr::stationarity_tests(data, global, local, settings);
      checkpoint();
      progress.clear();
      progress.set_step("");
    } else {
      ftests.reason = "not computed: --no-f-tests";
    }
    std::optional<gwr::MonteCarlo> montecarlo;
    if (o.montecarlo > 0) {
      gwr::MonteCarloOptions mc;
      mc.replicates = o.montecarlo;
      mc.seed = o.seed;
      // The replicates repeat what gave the observed fit: the search, or
      // the bandwidth the user gave.
      mc.reselect = !o.keep_bandwidth && !fixed_bw;
      mc.kind = kind;
      mc.criterion = o.criterion;
      mc.have_bracket = o.have_range;
      mc.bracket = o.range;
      progress.phase("Monte Carlo test, " + std::to_string(o.montecarlo) +
                         " permutations",
                     1);
      progress.set_step("montecarlo");
      montecarlo = hinted(
          data, [&] { return gwr::monte_carlo(data, local, mc, settings); });
      checkpoint();
      progress.clear();
      progress.set_step("");
    }
    std::fputs(gwr::report(data, global, local).c_str(), stdout);
    // The interval follows the report, whose text the language packages
    // print after the same search lines.
    if (!interval.empty()) std::printf("\n%s", interval.c_str());
    std::fputs(gwr::report_anova(gwr::anova(data, global, local)).c_str(),
               stdout);
    std::fputs(gwr::report_stationarity(data, ftests).c_str(), stdout);
    if (montecarlo)
      std::fputs(gwr::report_montecarlo(data, *montecarlo).c_str(), stdout);
    std::fflush(stdout);
    for (const std::string &w : gwr::figure_warnings(local))
      std::fprintf(stderr, "%s: warning: %s\n", g_program, w.c_str());
    if (o.collinearity) {
      coll = gwr::collinearity(data, local.bw, settings);
      std::fputs(gwr::collinearity_report(data, coll).c_str(), stdout);
    }
    const gwr::MapStyle style = area_style(o, data, areas, matching);
    if (!o.predict.empty()) {
      progress.phase("prediction", 1);
      const gwr::Prediction prediction =
          gwr::predict(data, local, points, settings);
      progress.clear();
      predictions = gwr::prediction_table(data, points, prediction);
    }
    if (o.demo) {
      // The global model as a surface: the same coefficients everywhere.
      std::vector<double> flat(data.n * data.m);
      for (std::ptrdiff_t e = 0; e < data.n * data.m; ++e)
        flat[e] = global.b[e / data.n];
      std::printf(
          "\nRMSE of the recovered coefficient surfaces against the "
          "truth\n  %-12s %12s %12s\n",
          "column", "GWR", "global");
      for (std::ptrdiff_t k = 0; k < data.m; ++k)
        std::printf("  %-12s %12.6f %12.6f\n", data.names[k].c_str(),
                    gwr::rmse(local.b, sim.beta, data.n, k),
                    gwr::rmse(flat, sim.beta, data.n, k));
    }
    if (!out.empty() && o.collinearity)
      table = gwr::with_collinearity(gwr::listwise(data, local, &o.through),
                                     data, coll);
    else if (!out.empty())
      gwr::listwise_header(data, &o.through);  // a clash fails before writing
    if (!maps.empty()) {
      map_list = gwr::maps(data, local, style);
      if (o.collinearity)
        map_list.push_back(gwr::condition_map(
            data, coll, "bi-square kernel, " + gwr::describe(bw), style));
    }
  } else {
    // Poisson or binomial: the global and the local model.
    gwr::GlmOptions options;
    options.family = o.family;
    if (!o.offset.empty())
      options.offset = gwr::read_columns(o.file, {{o.offset, "--offset"}},
                                         o.columns.delimiter)[0];
    gwr::validate_glm(data, options);
    const gwr::GlmGlobal global =
        hinted(data, [&] { return gwr::fit_global_glm(data, options); });
    // IRLS takes several passes per bandwidth.
    constexpr double kGlmPasses = 6;
    const std::optional<gwr::Bandwidth> fixed_bw = given();
    const gwr::Bandwidth bw =
        fixed_bw ? *fixed_bw
                 : choose(
                       data, progress, kind, "AICc", kGlmPasses,
                       [&](const gwr::SearchHooks &hooks) {
                         return gwr::select_glm(data, kind, options, global,
                                                settings, hooks);
                       },
                       "a local fit is singular or does not converge at "
                       "each; give a larger bandwidth",
                       false)
                       .best;
    progress.phase("final calibration", kGlmPasses);
    progress.set_step("final");
    const gwr::GlmLocal local = hinted(data, [&] {
      return gwr::calibrate_glm(data, bw, options, global, settings);
    });
    checkpoint();
    progress.clear();
    progress.set_step("");
    std::fputs(gwr::report_glm(data, options, global, local).c_str(), stdout);
    if (o.collinearity) {
      coll = gwr::collinearity(data, local.bw, settings);
      std::fputs(gwr::collinearity_report(data, coll).c_str(), stdout);
    }
    const gwr::MapStyle style = area_style(o, data, areas, matching);
    if (!out.empty()) {
      table = gwr::with_passthrough(gwr::listwise_glm(data, local), data,
                                    &o.through);
      if (o.collinearity) table = gwr::with_collinearity(table, data, coll);
    }
    if (!maps.empty()) {
      map_list = gwr::glm_maps(data, local, style);
      if (o.collinearity)
        map_list.push_back(gwr::condition_map(
            data, coll, "bi-square kernel, " + gwr::describe(bw), style));
    }
  }

  // Everything under its temporary name first, then all renamed together.
  if (!data_file.empty()) outputs.put(data_target, csv_of_simulation(sim));
  if (!out.empty()) {
    if (local_fit && !o.collinearity)
      outputs.put(out_target, [&](const cli::Outputs::Sink &sink) {
        gwr::listwise_to(data, *local_fit, &o.through, sink);
      });
    else
      outputs.put(out_target, table);
    test_point("write");
    checkpoint();
  }
  if (map_list.size() != map_targets.size())
    throw gwr::Error("internal: " + std::to_string(map_list.size()) +
                     " maps made for " + std::to_string(map_targets.size()) +
                     " names");
  for (std::size_t f = 0; f < map_list.size(); ++f) {
    outputs.put(map_targets[f], map_list[f].svg);
    checkpoint();
  }
  if (!o.predict_out.empty()) outputs.put(predict_target, predictions);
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
  if (!o.predict_out.empty())
    std::printf("Wrote %s (predictions at %td points of %s)\n",
                o.predict_out.c_str(), points.n, o.predict.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("Time: %.2f s\n", seconds);
  return 0;
}

}  // namespace

void zelvan::gwr::cli::abandon_outputs() {
  if (g_outputs) g_outputs->abandon();
}

bool zelvan::gwr::cli::interrupted() { return g_signal != 0; }

int zelvan::gwr::cli::main(int argc, char **argv, const Engine &engine) {
  g_program = engine.program;
  catch_signals();
  int signal = 0;
  {
    Options o;
    try {
      o = ::cli::parse(argc, argv);
    } catch (const Usage &u) {
      std::fprintf(stderr, "%s: %s (see --help)\n", g_program,
                   u.what.c_str());
      return 2;
    }
    Progress progress(!o.quiet, ::isatty(2) == 1, g_program);
    try {
      return run(engine, o, progress);
    } catch (const gwr::Interrupted &) {
      signal = g_signal ? static_cast<int>(g_signal) : SIGINT;
    } catch (const std::exception &e) {
      progress.clear();
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", g_program, e.what());
      return 2;
    }
    progress.clear();
  }
  // The outputs are gone by now; die of the signal, as the caller expects.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: interrupted by %s; no output written\n",
               g_program, signal == SIGTERM ? "SIGTERM" : "SIGINT");
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
  ::raise(signal);
  return 128 + signal;
}

#ifndef ZELVAN_GWR_CLI_NO_MAIN
int main(int argc, char **argv) { return zelvan::gwr::cli::main(argc, argv); }
#endif
