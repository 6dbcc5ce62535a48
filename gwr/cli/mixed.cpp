// Mixed GWR: the global model, the bandwidth given or searched for on the
// mixed model's criterion, the fit, the variability test and the selection
// of local and global columns, and what is written of them.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "run.h"
#include "zelvan_gwr.h"

namespace zelvan::gwr::cli {

namespace {

// A score takes the rows of S_l and the global part: about two passes.
constexpr double kMixedPasses = 2;

// The indices of the columns named by --global. The list is empty without that option, so
// --variability-test or --select-variables alone starts from a model with every column local; a
// size equal to r.data.m is read further down as every column being global.
std::vector<std::ptrdiff_t> global_columns(const Run &r) {
  return columns_named(r.data, r.o.global);
}

// Hands choose() a callback that runs one whole search, so the hooks choose() makes reach
// select_mixed. The bracket goes in as a pointer: null means no --range was given and select_mixed
// sets its own bounds.
Bandwidth search(const Run &r, const std::vector<std::ptrdiff_t> &global,
                 std::string &trials) {
  const Options &o = r.o;
  return choose(
             r, criterion_name(o.criterion), kMixedPasses,
             [&](const SearchHooks &hooks) {
               return select_mixed(r.data, global, r.kind, o.criterion,
                                   r.settings, hooks, 1e-4,
                                   o.have_range ? &o.range : nullptr);
             },
             "the criterion is undefined at every bandwidth tried (a "
             "residual df or n - 2 - tr(S) at or below 0, or global "
             "columns the local part explains); check the data or give a "
             "bandwidth",
             true, trials)
      .best;
}

// The run's bandwidth: given, searched, or (every column global, where it
// only shapes the local R^2) the whole data.
Bandwidth bandwidth(const Run &r, const std::vector<std::ptrdiff_t> &global,
                    std::string &trials) {
  // A given bandwidth is taken before the all-global case is looked at, so a model with every
  // column global still runs with --bandwidth or --neighbours.
  if (const std::optional<Bandwidth> given = given_bandwidth(r.o))
    return *given;
  if (static_cast<std::ptrdiff_t>(global.size()) == r.data.m) {
    // Only an explicit --select or --range is refused here. With neither, the default search is
    // silently replaced by the whole data: with 400 observations the adaptive bandwidth is K =
    // 400.
    if (r.o.have_select || r.o.have_range)
      throw Error(
          "every column is global: the model has no local part and no "
          "bandwidth to search; give --bandwidth or --neighbours for the "
          "local R^2, or leave a column local");
    return r.kind == Kind::adaptive ? Bandwidth::adaptive(r.data.n)
                                    : Bandwidth::fixed(diameter(r.data));
  }
  return search(r, global, trials);
}

// Fits the mixed model once more at the final bandwidth, since the search hands back only the
// bandwidth. An undefined figure ends the run as an Error here, before the report, the test or the
// selection use the fit.
Mixed calibrate_at(const Run &r, const std::vector<std::ptrdiff_t> &global,
                   const Bandwidth &bw) {
  r.progress.phase("final calibration", 3);
  r.progress.set_step("final");
  Mixed fit = hinted(r.data, [&] {
    return calibrate_mixed(r.data, global, bw, r.settings);
  });
  checkpoint();
  r.progress.clear();
  r.progress.set_step("");
  if (const std::string why = undefined_figures(r.data, fit.fit);
      !why.empty())
    throw Error(why);
  return fit;
}

// The Poisson and binomial mixed model: the bandwidth given or searched by
// AICc, the fit, the test and the selection, the report and the table.
Results run_mixed_glm(const Run &r) {
  const Options &o = r.o;
  Results res;
  const std::vector<std::ptrdiff_t> global = global_columns(r);
  GlmOptions options;
  // Only the family and, for --offset, the column of expected counts are set; everything else in
  // options keeps its default. The same options object goes to the global fit, the search, the
  // calibration, the test and the selection, so that their figures are comparable.
  options.family = o.family;
  if (!o.offset.empty()) options.offset = o.through.offset;
  validate_glm(r.data, options);
  const GlmGlobal g =
      hinted(r.data, [&] { return fit_global_glm(r.data, options); });
  const Bracket *range = o.have_range ? &o.range : nullptr;
  Bandwidth bw;
  if (const std::optional<Bandwidth> given = given_bandwidth(o)) {
    bw = *given;
  } else if (static_cast<std::ptrdiff_t>(global.size()) == r.data.m) {
    // Unlike bandwidth() for the Gaussian model, there is no fallback to the whole data: with
    // every column global a bandwidth must be given, even when --select and --range are absent.
    throw Error(
        "every column is global: the model has no local part and no "
        "bandwidth to search; give --bandwidth or --neighbours, or leave a "
        "column local");
  } else {
    // A pass of the mixed model is counted six times over for these families, so a score weighs 6
    // * 2 = 12 passes in the progress display. The weight has no part in the estimates.
    bw = choose(
             r, "AICc", 6 * kMixedPasses,
             [&](const SearchHooks &hooks) {
               return select_mixed_glm(r.data, global, r.kind, options,
                                       r.settings, hooks, 1e-4, range);
             },
             "a fit is singular or does not converge at each; give a "
             "larger bandwidth",
             false, res.trials)
             .best;
  }
  r.progress.phase("final calibration", 6 * kMixedPasses);
  r.progress.set_step("final");
  const MixedGlm fit = hinted(r.data, [&] {
    return calibrate_mixed_glm(r.data, global, bw, options, r.settings);
  });
  checkpoint();
  r.progress.clear();
  r.progress.set_step("");
  // One value that is infinite or NaN in any of these vectors ends the run. The loop stands before
  // the test and the selection so that neither spends time on such a fit, and before the report so
  // that none of it is printed.
  for (const std::vector<double> *v :
       {&fit.a, &fit.a_se, &fit.b, &fit.se, &fit.mu, &fit.influence})
    for (double e : *v)
      if (!std::isfinite(e))
        throw Error(
            "the mixed model's estimates are not finite; check the data's "
            "scale or give a larger bandwidth");
  std::optional<VariabilityTest> test;
  if (o.variability) {
    // The test refits the model once per local column, hence the factor: three local columns make
    // 12 * 3 = 36 passes.
    r.progress.phase(
        "variability test",
        6 * kMixedPasses * static_cast<double>(fit.local.size()));
    test = hinted(r.data, [&] {
      return variability_test_glm(r.data, global, bw, options, o.research,
                                  r.settings, range);
    });
    checkpoint();
    r.progress.clear();
  }
  std::optional<VariableSelection> selection;
  if (o.select_variables) {
    // The count assumes the longest path: m candidates in the first round, one fewer in each later
    // round. With m = 4 that is 4 + 3 + 2 + 1 = 10 models, or 120 passes; a path that stops early
    // takes fewer.
    const double m = static_cast<double>(r.data.m);
    r.progress.phase("selection of local and global columns",
                     6 * kMixedPasses * m * (m + 1) / 2);
    selection = hinted(r.data, [&] {
      return select_variables_glm(r.data, bw, options, o.from_global,
                                  r.settings);
    });
    checkpoint();
    r.progress.clear();
  }
  // The report waits until the test and the selection are done, so an Error in either comes before
  // any part of it is printed.
  std::fputs(report_mixed_glm(r.data, options, g, fit).c_str(), stdout);
  if (test) std::fputs(report_variability(r.data, *test).c_str(), stdout);
  if (selection)
    std::fputs(report_variable_selection(r.data, *selection).c_str(), stdout);
  std::fflush(stdout);
  // Only the table is kept in the results; res.local is not filled for these families. Nothing
  // here draws maps, and check_mixed refuses --maps with them.
  if (r.table)
    res.table =
        with_passthrough(listwise_mixed_glm(r.data, fit), r.data, &o.through);
  return res;
}

}  // namespace

Results run_mixed(const Run &r) {
  const Options &o = r.o;
  if (o.family != Family::gaussian) return run_mixed_glm(r);
  Results res;
  const std::vector<std::ptrdiff_t> global = global_columns(r);
  const Global g = hinted(r.data, [&] { return fit_global(r.data); });
  check_outputs(r.data, g);
  const Bandwidth bw = bandwidth(r, global, res.trials);
  const Mixed fit = calibrate_at(r, global, bw);
  // The reference points into res, which also hands the Local to the caller. It must not be
  // emplaced again or reset before maps() has used it below.
  const Local &local = res.local.emplace(as_local(r.data, fit));
  const std::vector<std::string> warnings = check_outputs(r.data, local);

  std::optional<VariabilityTest> test;
  if (o.variability) {
    r.progress.phase("variability test",
                     kMixedPasses * static_cast<double>(fit.local.size()));
    r.progress.set_step("variability");
    test = hinted(r.data, [&] {
      return variability_test(r.data, global, bw, o.criterion, o.research,
                              r.settings, o.have_range ? &o.range : nullptr);
    });
    checkpoint();
    r.progress.clear();
    r.progress.set_step("");
  }
  std::optional<VariableSelection> selection;
  if (o.select_variables) {
    const double m = static_cast<double>(r.data.m);
    // The same worst case as for the other families, without their factor of six: m = 4 gives 10
    // models and 2 * 10 = 20 passes.
    r.progress.phase("selection of local and global columns",
                     kMixedPasses * m * (m + 1) / 2);
    r.progress.set_step("variables");
    selection = hinted(r.data, [&] {
      return select_variables(r.data, bw, o.criterion, o.from_global,
                              r.settings);
    });
    checkpoint();
    r.progress.clear();
    r.progress.set_step("");
  }

  std::fputs(report_mixed(r.data, g, fit).c_str(), stdout);
  if (test) std::fputs(report_variability(r.data, *test).c_str(), stdout);
  if (selection)
    std::fputs(report_variable_selection(r.data, *selection).c_str(), stdout);
  // Standard output may be buffered while standard error is not. Without the flush the warnings
  // below could show up ahead of the report they belong to.
  std::fflush(stdout);
  for (const std::string &w : warnings)
    std::fprintf(stderr, "%s: warning: %s\n", r.engine.program, w.c_str());

  // Both are declared ahead of style and in its scope, so they live until the maps are drawn.
  // Moving them into a narrower block would end them before style is used.
  std::vector<Area> areas;
  Matching matching;
  const MapStyle style = area_style(r, areas, matching);
  if (r.table) listwise_header(r.data, &o.through);
  if (r.maps) maps(r.data, local, style, r.put_map);
  return res;
}

}  // namespace zelvan::gwr::cli
