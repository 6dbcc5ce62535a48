// The Gaussian GWR: the global model, the bandwidth given or searched for,
// the local fit, its tests of non-stationarity, collinearity and
// prediction, and what is written of them.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "run.h"
#include "zelvan_gwr.h"

namespace zelvan::gwr::cli {

namespace {

// The bandwidth of least criterion; interval: its interval, reported
// after the model; trials: the table of --trials-out.
Bandwidth search(const Run &r, std::string &interval, std::string &trials) {
  const Options &o = r.o;
  const Selection sel = choose(
      r, criterion_name(o.criterion), r.kind == Kind::adaptive ? 2 : 1,
      [&](const SearchHooks &hooks) {
        return r.engine.select(r.data, r.kind, o.criterion, r.settings, hooks,
                               o.have_range ? &o.range : nullptr);
      },
      "the criterion is undefined at every bandwidth tried (a "
      "residual df or n - 2 - tr(S) at or below 0, or an "
      "overflow); check the data or give a bandwidth",
      true, trials);
  interval = report_interval(bandwidth_interval(sel, o.criterion));
  return sel.best;
}

// The local model at bw, refused when its figures mean nothing.
Local calibrate_at(const Run &r, const Bandwidth &bw, bool searched) {
  r.progress.phase("final calibration", bw.kind == Kind::adaptive ? 2 : 1);
  r.progress.set_step("final");
  Local local = hinted(
      r.data, [&] { return r.engine.calibrate(r.data, bw, r.settings); });
  checkpoint();
  r.progress.clear();
  r.progress.set_step("");
  if (std::string why = undefined_figures(r.data, local); !why.empty()) {
    if (const std::string hint = scale_problem(r.data); !hint.empty())
      why += "; " + hint;
    else if (searched)
      why += " (the search by " + std::string(criterion_name(r.o.criterion)) +
             " chose it; AICc and CV charge such fits more)";
    throw Error(why);
  }
  return local;
}

// The tests of non-stationarity: the F tests, and the Monte Carlo test if
// asked for. They run before the report is printed, so that no progress
// line interrupts it.
struct Tests {
  StationarityTests f;
  std::optional<MonteCarlo> montecarlo;
};

StationarityTests f_tests(const Run &r, const Global &global,
                          const Local &local) {
  StationarityTests ftests;
  if (!r.o.f_tests) {
    ftests.reason = "not computed: --no-f-tests";
    return ftests;
  }
  r.progress.phase("F tests", 2.0 * static_cast<double>(r.data.m + 1));
  r.progress.set_step("ftests");
  ftests = stationarity_tests(r.data, global, local, r.settings);
  checkpoint();
  r.progress.clear();
  r.progress.set_step("");
  return ftests;
}

MonteCarlo monte_carlo_test(const Run &r, const Local &local, bool searched) {
  const Options &o = r.o;
  MonteCarloOptions mc;
  mc.replicates = o.montecarlo;
  mc.seed = o.seed;
  // The replicates repeat what gave the observed fit: the search, or the
  // bandwidth the user gave.
  mc.reselect = !o.keep_bandwidth && searched;
  mc.kind = r.kind;
  mc.criterion = o.criterion;
  mc.have_bracket = o.have_range;
  mc.bracket = o.range;
  r.progress.phase(
      "Monte Carlo test, " + std::to_string(o.montecarlo) + " permutations",
      1);
  r.progress.set_step("montecarlo");
  MonteCarlo result = hinted(
      r.data, [&] { return monte_carlo(r.data, local, mc, r.settings); });
  checkpoint();
  r.progress.clear();
  r.progress.set_step("");
  return result;
}

Tests run_tests(const Run &r, const Global &global, const Local &local,
                bool searched) {
  Tests t;
  t.f = f_tests(r, global, local);
  if (r.o.montecarlo > 0) t.montecarlo = monte_carlo_test(r, local, searched);
  return t;
}

void print_report(const Run &r, const Global &global, const Local &local,
                  const std::string &interval, const Tests &tests,
                  const std::vector<std::string> &warnings) {
  std::fputs(report(r.data, global, local).c_str(), stdout);
  // The interval follows the report, whose text the language packages
  // print after the same search lines.
  if (!interval.empty()) std::printf("\n%s", interval.c_str());
  std::fputs(report_anova(anova(r.data, global, local)).c_str(), stdout);
  std::fputs(report_stationarity(r.data, tests.f).c_str(), stdout);
  if (tests.montecarlo)
    std::fputs(report_montecarlo(r.data, *tests.montecarlo).c_str(), stdout);
  std::fflush(stdout);
  for (const std::string &w : warnings)
    std::fprintf(stderr, "%s: warning: %s\n", r.engine.program, w.c_str());
}

// The points' table, with the id and kept columns of their file.
std::string prediction_at(const Run &r, const Local &local,
                          const Points &points, const Passthrough &through) {
  r.progress.phase("prediction", 1);
  const Prediction prediction = predict(r.data, local, points, r.settings);
  r.progress.clear();
  check_outputs(r.data, prediction);
  return prediction_table(r.data, points, prediction, &through);
}

// The listwise table, when it is formed whole, and the maps.
void tables_and_maps(const Run &r, const Local &local, const Bandwidth &bw,
                     const Collinearity &coll, const MapStyle &style,
                     Results &res) {
  const Options &o = r.o;
  if (r.table && o.collinearity)
    res.table =
        with_collinearity(listwise(r.data, local, &o.through), r.data, coll);
  else if (r.table)
    listwise_header(r.data, &o.through);  // a clash fails before writing
  if (r.maps) {
    maps(r.data, local, style, r.put_map);
    if (o.collinearity) add_condition_map(r, coll, bw, style);
  }
}

}  // namespace

Results run_gaussian(const Run &r) {
  const Options &o = r.o;
  Results res;
  const Global global = hinted(r.data, [&] { return fit_global(r.data); });
  check_outputs(r.data, global);
  const std::optional<Bandwidth> given = given_bandwidth(o);
  std::string interval;
  const Bandwidth bw = given ? *given : search(r, interval, res.trials);
  const Local &local = res.local.emplace(calibrate_at(r, bw, !given));
  const std::vector<std::string> warnings = check_outputs(r.data, local);
  const Tests tests = run_tests(r, global, local, !given);
  print_report(r, global, local, interval, tests, warnings);
  Collinearity coll;
  if (o.collinearity) coll = report_collinearity(r, local.bw);
  std::vector<Area> areas;
  Matching matching;
  const MapStyle style = area_style(r, areas, matching);
  if (r.points) {
    res.predictions = prediction_at(r, local, *r.points, *r.points_through);
    res.points = r.points->n;
  }
  if (o.demo) print_recovery(r, global, local);
  tables_and_maps(r, local, bw, coll, style, res);
  return res;
}

}  // namespace zelvan::gwr::cli
