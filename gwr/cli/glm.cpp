// The Poisson and binomial GWR: the global and the local model, the
// bandwidth given or searched for by the model's AICc.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace zelvan::gwr::cli {

namespace {

// IRLS takes several passes per bandwidth.
constexpr double kGlmPasses = 6;

// Runs validate_glm before the first fit, so the global model, the search and the final
// calibration share one checked set of options.
GlmOptions glm_options(const Run &r) {
  const Options &o = r.o;
  GlmOptions options;
  options.family = o.family;
  // Read with the data, so that --na omit leaves out the same rows.
  if (!o.offset.empty()) options.offset = o.through.offset;
  validate_glm(r.data, options);
  return options;
}

// choose throws when no trial has a finite score, so a bandwidth returned from here has a finite
// AICc.
Bandwidth search(const Run &r, const GlmOptions &options,
                 const GlmGlobal &global, std::string &trials) {
  return choose(
             r, "AICc", kGlmPasses,
             [&](const SearchHooks &hooks) {
               // The tolerance 1e-4 is the one golden_trials assumes for the progress display: on
               // distances, 2 + ceil(9.21 / 0.481) = 22 trials. Changed here alone, it would skew
               // that estimate.
               return select_glm(r.data, r.kind, options, global, r.settings,
                                 hooks, 1e-4,
                                 r.o.have_range ? &r.o.range : nullptr);
             },
             "a local fit is singular or does not converge at "
             "each; give a larger bandwidth",
             false, trials)
      .best;
}

GlmLocal calibrate_at(const Run &r, const Bandwidth &bw,
                      const GlmOptions &options, const GlmGlobal &global) {
  // The fits and then the pass of the local deviance explained.
  r.progress.phase("final calibration", kGlmPasses + 1);
  r.progress.set_step("final");
  GlmLocal local = hinted(r.data, [&] {
    return calibrate_glm(r.data, bw, options, global, r.settings);
  });
  // A signal that came during the fits becomes Interrupted here, before any figure of the local
  // model is reported.
  checkpoint();
  r.progress.clear();
  r.progress.set_step("");
  return local;
}

void tables_and_maps(const Run &r, const GlmLocal &local, const Bandwidth &bw,
                     const Collinearity &coll, const MapStyle &style,
                     Results &res) {
  const Options &o = r.o;
  if (r.table) {
    // res.local stays empty for these models, so write_outputs takes the listwise table from
    // res.table, which must be complete here.
    res.table =
        with_passthrough(listwise_glm(r.data, local), r.data, &o.through);
    if (o.collinearity)
      res.table = with_collinearity(res.table, r.data, coll);
  }
  if (r.maps) {
    // put_map accepts maps only in the order claim_maps named them, with cond_number.svg last, so
    // the condition map must follow these.
    glm_maps(r.data, local, style, r.put_map);
    if (o.collinearity) add_condition_map(r, coll, bw, style);
  }
}

}  // namespace

Results run_glm(const Run &r) {
  const Options &o = r.o;
  const GlmOptions options = glm_options(r);
  const GlmGlobal global =
      hinted(r.data, [&] { return fit_global_glm(r.data, options); });
  const std::optional<Bandwidth> given = given_bandwidth(o);
  Results res;
  const Bandwidth bw =
      given ? *given : search(r, options, global, res.trials);
  const GlmLocal local = calibrate_at(r, bw, options, global);
  const std::vector<std::string> warnings =
      check_outputs(r.data, global, local);
  std::fputs(report_glm(r.data, options, global, local).c_str(), stdout);
  // Flushed so that the warnings on stderr come after the report when both streams share a
  // terminal.
  std::fflush(stdout);
  for (const std::string &w : warnings)
    std::fprintf(stderr, "%s: warning: %s\n", r.engine.program, w.c_str());
  Collinearity coll;
  if (o.collinearity) coll = report_collinearity(r, local.bw);
  // style keeps pointers to areas and matching, so both must outlive the drawing of the maps.
  std::vector<Area> areas;
  Matching matching;
  const MapStyle style = area_style(r, areas, matching);
  tables_and_maps(r, local, bw, coll, style, res);
  return res;
}

}  // namespace zelvan::gwr::cli
