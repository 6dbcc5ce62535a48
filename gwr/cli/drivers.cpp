// What the drivers of the models have in common.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "zelvan_gwr.h"

namespace zelvan::gwr::cli {

namespace {

// About how many evaluations the golden-section search makes: one per
// Fibonacci step on integers plus the few of the closing scan; on
// distances two plus one per narrowing to tol 1e-4 of the bracket.
std::ptrdiff_t expected_trials(Kind kind, std::ptrdiff_t lo,
                               std::ptrdiff_t hi) {
  if (kind == Kind::fixed)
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
double lowest_passes(Kind kind, std::ptrdiff_t n) {
  if (kind == Kind::fixed) return 2 + std::ceil(std::log2(1e6)) + 1;
  return 2 * (1 + std::ceil(std::log2(
                      static_cast<double>(std::max<std::ptrdiff_t>(2, n)))));
}

// The hooks of the search: its bracket, each trial begun and each scored.
SearchHooks search_hooks(const Run &r, const char *name, double per_trial,
                         std::ptrdiff_t &k, std::ptrdiff_t &about) {
  Progress &progress = r.progress;
  const Kind kind = r.kind;
  SearchHooks hooks;
  hooks.range = [&progress, &about, kind, name, per_trial](
                    const Bandwidth &lo, const Bandwidth &hi) {
    progress.clear();
    if (kind == Kind::adaptive)
      std::printf("Bandwidth search by %s, adaptive: K from %td to %td\n",
                  name, lo.neighbours, hi.neighbours);
    else
      std::printf("Bandwidth search by %s, fixed: from %s to %s\n", name,
                  number(lo.distance).c_str(), number(hi.distance).c_str());
    std::fflush(stdout);
    about = expected_trials(kind, lo.neighbours, hi.neighbours);
    progress.phase("bandwidth search by " + std::string(name),
                   static_cast<double>(about) * per_trial,
                   ", about " + std::to_string(about) + " trials");
    progress.set_step("trial");
  };
  hooks.begin = [&progress, &k, &about, kind,
                 per_trial](const Bandwidth &bw) {
    checkpoint();
    progress.trial(++k, about, per_trial,
                   kind == Kind::adaptive
                       ? "K = " + std::to_string(bw.neighbours)
                       : "bandwidth " + number(bw.distance));
  };
  // A trial scored +inf, with its reason, ends its line with the reason.
  auto why = std::make_shared<std::string>();
  hooks.undefined = [why](const Trial &, const std::string &reason) {
    *why = reason;
  };
  hooks.trial = [&progress, kind, name, why](const Trial &t) {
    progress.clear();
    const std::string after = why->empty() ? "" : " (" + *why + ")";
    why->clear();
    if (kind == Kind::adaptive)
      std::printf("  K = %-10td %s = %.10g%s\n", t.bandwidth.neighbours, name,
                  t.score, after.c_str());
    else
      std::printf("  bandwidth = %-14.8g %s = %.10g%s\n",
                  t.bandwidth.distance, name, t.score, after.c_str());
    std::fflush(stdout);
  };
  return hooks;
}

// Observation numbers, the first ten.
std::string first_ten(const std::vector<std::ptrdiff_t> &v) {
  std::string s;
  for (std::size_t k = 0; k < v.size() && k < 10; ++k)
    s += (k ? ", " : "") + std::to_string(v[k]);
  if (v.size() > 10) s += ", ...";
  return s;
}

}  // namespace

void checkpoint() {
  if (interrupted()) throw Interrupted("interrupted");
}

void test_point([[maybe_unused]] const std::string &step) {
#ifdef ZELVAN_GWR_TEST_HOOKS
  static bool raised = false;
  const char *want = std::getenv("ZELVAN_TEST_RAISE");
  if (raised || !want || step.empty()) return;
  const std::string w(want);
  const std::size_t colon = w.find(':');
  if (w.substr(0, colon) != step) return;
  raised = true;
  const std::string name =
      colon == std::string::npos ? "" : w.substr(colon + 1);
  if (name == "NOMEM") throw std::bad_alloc();
  int sig = SIGINT;
  for (const auto &[n, s] : {std::pair<const char *, int>{"TERM", SIGTERM},
                             {"HUP", SIGHUP},
                             {"PIPE", SIGPIPE},
                             {"KILL", SIGKILL},
                             {"STOP", SIGSTOP}})
    if (name == n) sig = s;
  ::raise(sig);
#endif
}

const char *criterion_name(Criterion c) {
  return c == Criterion::aicc  ? "AICc"
         : c == Criterion::aic ? "AIC"
         : c == Criterion::bic ? "BIC"
                               : "CV";
}

std::optional<Bandwidth> given_bandwidth(const Options &o) {
  if (o.have_bandwidth) return Bandwidth::fixed(o.bandwidth);
  if (o.have_neighbours) return Bandwidth::adaptive(o.neighbours);
  return std::nullopt;
}

Selection choose(const Run &r, const char *name, double per_trial,
                 const Selector &select, const std::string &undefined,
                 bool describe_search) {
  r.progress.phase("finding the lowest bandwidth",
                   lowest_passes(r.kind, r.data.n));
  r.progress.set_step("lowest");
  std::ptrdiff_t k = 0, about = 0;
  const SearchHooks hooks = search_hooks(r, name, per_trial, k, about);
  const Selection sel = hinted(r.data, [&] { return select(hooks); });
  r.progress.clear();
  if (!std::isfinite(sel.score)) {
    std::string why = scale_problem(r.data);
    if (why.empty()) why = undefined;
    throw Error("no bandwidth tried gives a finite " + std::string(name) +
                " (" + std::to_string(sel.trials.size()) + " trials); " +
                why);
  }
  if (describe_search) std::fputs(search_summary(sel).c_str(), stdout);
  std::printf("Selected: %s (%s = %.10g)\n\n", describe(sel.best).c_str(),
              name, sel.score);
  return sel;
}

MapStyle area_style(const Run &r, std::vector<Area> &areas,
                    Matching &matching) {
  const Options &o = r.o;
  MapStyle style;
  if (o.boundaries.empty()) return style;
  areas = read_geojson(o.boundaries);
  matching = match_areas(r.data, areas);
  std::printf("\nBoundaries: %zu areas from %s\n", areas.size(),
              o.boundaries.c_str());
  if (!matching.unmatched.empty()) {
    std::printf(
        "Warning: %zu observations lie in no area (observations %s); "
        "they are not drawn\n",
        matching.unmatched.size(), first_ten(matching.unmatched).c_str());
    std::fprintf(stderr,
                 "%s: warning: %zu observations lie in no "
                 "area of %s\n",
                 r.engine.program, matching.unmatched.size(),
                 o.boundaries.c_str());
  }
  if (!matching.doubled.empty()) {
    std::printf(
        "Warning: %zu observations lie in more than one area "
        "(observations %s); each colours the first\n",
        matching.doubled.size(), first_ten(matching.doubled).c_str());
    std::fprintf(stderr,
                 "%s: warning: %zu observations lie in more "
                 "than one area of %s\n",
                 r.engine.program, matching.doubled.size(),
                 o.boundaries.c_str());
  }
  if (matching.unmatched.size() == static_cast<std::size_t>(r.data.n))
    throw Error("no observation lies in any area of " + o.boundaries +
                "; are the boundaries in the coordinates of --coords?");
  style.areas = &areas;
  style.area_of = &matching.area_of;
  return style;
}

Collinearity report_collinearity(const Run &r,
                                 const std::vector<double> &bw) {
  const Collinearity c = collinearity(r.data, bw, r.settings);
  std::fputs(collinearity_report(r.data, c).c_str(), stdout);
  return c;
}

void add_condition_map(const Run &r, const Collinearity &c,
                       const Bandwidth &bw, const MapStyle &style,
                       std::vector<MapFile> &maps) {
  maps.push_back(
      condition_map(r.data, c, "bi-square kernel, " + describe(bw), style));
}

}  // namespace zelvan::gwr::cli
