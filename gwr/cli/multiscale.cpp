// The multiscale GWR: a bandwidth per column, given or searched for, fitted
// by backfitting.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "run.h"
#include "zelvan_gwr.h"

namespace zelvan::gwr::cli {

namespace {

// --bandwidths, one per column, checked against the data.
std::vector<Bandwidth> given_bandwidths(const Run &r) {
  const Data &data = r.data;
  std::vector<Bandwidth> given;
  // The values were read as doubles because the kind is not settled while parsing.
  // check_multiscale has refused fractions and counts below 2 unless --fixed was given, so the
  // cast to a count drops nothing.
  for (double b : r.o.bandwidths)
    given.push_back(r.kind == Kind::adaptive
                        ? Bandwidth::adaptive(static_cast<std::ptrdiff_t>(b))
                        : Bandwidth::fixed(b));
  // An empty list passes and means that the bandwidths are searched for. Otherwise the count
  // includes the intercept: a model with two --x columns and an intercept needs three values.
  if (!given.empty() && static_cast<std::ptrdiff_t>(given.size()) != data.m)
    throw Error("--bandwidths gives " + std::to_string(given.size()) +
                " bandwidths for the " + std::to_string(data.m) +
                " columns of the model; give one per column, the intercept "
                "first");
  // The upper limit can only be checked here, as the number of observations is not known when the
  // command line is parsed.
  for (const Bandwidth &b : given)
    if (b.kind == Kind::adaptive && b.neighbours > data.n)
      throw Error("--bandwidths must lie between 2 and " +
                  std::to_string(data.n) +
                  ", the number of observations, with --adaptive");
  return given;
}

// --range, the bounds of every search, checked against the data.
void search_range(const Run &r, MultiscaleOptions &mo) {
  const Bracket &range = r.o.range;
  // Distances need no further check: bandwidth_option has already made sure that both ends are
  // positive, finite and in order.
  if (r.kind != Kind::adaptive) {
    mo.lower = Bandwidth::fixed(range.lo);
    mo.upper = Bandwidth::fixed(range.hi);
    return;
  }
  // A fraction is refused rather than cut off by the casts below, where 10.5 would become 10. The
  // lower limit of 2 was checked in check_multiscale, so only the whole data bounds the range
  // here: 120 is refused for 100 observations.
  if (range.lo != std::floor(range.lo) || range.hi != std::floor(range.hi) ||
      range.hi > static_cast<double>(r.data.n))
    throw Error(
        "--range with --adaptive takes two whole numbers "
        "of neighbours between 2 and the " +
        std::to_string(r.data.n) + " observations");
  mo.lower = Bandwidth::adaptive(static_cast<std::ptrdiff_t>(range.lo));
  mo.upper = Bandwidth::adaptive(static_cast<std::ptrdiff_t>(range.hi));
}

// At most one of the bandwidths and the range is set, since check_multiscale refuses the two
// together. With neither, lower and upper keep their defaults.
MultiscaleOptions multiscale_options(const Run &r) {
  MultiscaleOptions mo;
  mo.kind = r.kind;
  mo.standardise = r.o.standardise;
  mo.inference = r.o.inference;
  mo.bandwidths = given_bandwidths(r);
  if (r.o.have_range) search_range(r, mo);
  return mo;
}

// What the run is about to do, and what it leaves out past the size at
// which the hat matrices are formed only when asked for.
void announce(const Run &r, const MultiscaleOptions &mo) {
  const Data &data = r.data;
  // A negative inference means that neither --inference nor --no-inference was given. The notice
  // is therefore for the automatic omission alone; whoever passed --no-inference is not told about
  // it.
  if (r.o.inference < 0 && !r.inference)
    std::fprintf(stderr,
                 "%s: notice: %td observations, past %td: no standard "
                 "errors, ENP or AICc, whose time grows like n^2 times the "
                 "bandwidths; pass --inference to form them anyway\n",
                 r.engine.program, data.n, kMultiscaleInferenceLimit);
  std::printf(
      "Multiscale GWR: %td observations, %td columns, %s "
      "bandwidths%s\n",
      data.n, data.m, r.kind == Kind::adaptive ? "adaptive" : "fixed",
      mo.bandwidths.empty() ? " searched by AICc" : " given");
  // The fit that follows can take long, and a piped standard output would otherwise hold this line
  // back until its buffer fills.
  std::fflush(stdout);
}

// The backfitting, a line per iteration with the bandwidths it chose.
Multiscale backfit(const Run &r, const MultiscaleOptions &mo) {
  const Data &data = r.data;
  r.progress.phase("multiscale backfitting", 1);
  r.progress.set_step("trial");
  MultiscaleHooks hooks;
  // Both hooks share this text by reference: step appends one column at a time and iteration
  // prints and empties it. The hooks must not be called after backfit returns.
  std::string line;
  hooks.step = [&](int, std::ptrdiff_t k, const Bandwidth &b) {
    checkpoint();
    // The first column, k = 0, gets no comma, so an iteration reads like "Intercept K = 40, income
    // K = 75". A fixed bandwidth shows its distance instead of a count.
    line += (k ? ", " : "") + data.names[k] + " " +
            (b.kind == Kind::adaptive ? "K = " + std::to_string(b.neighbours)
                                      : number(b.distance));
  };
  hooks.iteration = [&](int it, double soc) {
    // The progress display is taken off first so that the iteration's line does not run into it.
    r.progress.clear();
    std::printf("  iteration %-4d %s; score of change %.6g\n", it,
                line.c_str(), soc);
    std::fflush(stdout);
    // Without this each iteration would print the bandwidths of all earlier ones again.
    line.clear();
  };
  const Multiscale fit =
      hinted(data, [&] { return multiscale(data, mo, r.settings, hooks); });
  checkpoint();
  r.progress.clear();
  r.progress.set_step("");
  // Not converging is a warning, not an Error: the estimates of the last iteration are still
  // returned, reported and written.
  if (!fit.converged)
    std::fprintf(stderr,
                 "%s: warning: the backfitting did not converge in "
                 "%d iterations (score of change %.3g)\n",
                 r.engine.program, fit.iterations, fit.soc);
  return fit;
}

}  // namespace

// The options are checked against the data before anything is announced, so a wrong --bandwidths
// or --range fails at once. The report is printed and flushed before the maps and the table are
// prepared.
Results run_multiscale(const Run &r) {
  const MultiscaleOptions mo = multiscale_options(r);
  announce(r, mo);
  const Multiscale fit = backfit(r, mo);
  check_outputs(r.data, fit);
  std::fputs(multiscale_report(r.data, fit).c_str(), stdout);
  std::fflush(stdout);
  std::vector<Area> areas;
  Matching matching;
  const MapStyle style = area_style(r, areas, matching);
  Results res;
  if (r.table)
    res.table = with_passthrough(multiscale_listwise(r.data, fit), r.data,
                                 &r.o.through);
  if (r.maps) multiscale_maps(r.data, fit, style, r.put_map);
  return res;
}

}  // namespace zelvan::gwr::cli
