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

// About how many evaluations a golden section makes: on integers one per
// Fibonacci step of the bracket plus the few K of its own closing scan; on
// distances two plus one per narrowing to tol 1e-4 of the bracket.
std::ptrdiff_t golden_trials(Kind kind, std::ptrdiff_t lo,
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

// What the display of a search keeps: the bracket, the trials of the phase
// under way (a golden section, or a scan whose count is known), and why
// each trial scored so far is undefined (empty where it is not).
struct Tally {
  Bandwidth lower, upper;
  bool started = false, exact = false;
  std::ptrdiff_t k = 0, about = 0;
  std::string why;  // of the trial being scored
  std::vector<std::string> whys;
};

// A trial as the report lists it; after: what follows the figure.
std::string trial_line(const Trial &t, const char *name,
                       const std::string &after) {
  char buf[160];
  if (t.bandwidth.kind == Kind::adaptive)
    std::snprintf(buf, sizeof buf, "  K = %-10td %s = %.10g",
                  t.bandwidth.neighbours, name, t.score);
  else
    std::snprintf(buf, sizeof buf, "  bandwidth = %-14.8g %s = %.10g",
                  t.bandwidth.distance, name, t.score);
  return buf + after + "\n";
}

// A phase of the search on the display: its trials, counted or estimated.
void search_phase(Progress &progress, Tally &tally, const std::string &name,
                  double per_trial, std::ptrdiff_t trials, bool exact) {
  tally.started = true;
  tally.exact = exact;
  tally.k = 0;
  tally.about = trials;
  progress.phase(name, static_cast<double>(trials) * per_trial,
                 (exact ? ", " : ", about ") + std::to_string(trials) +
                     (trials == 1 ? " trial" : " trials"));
  progress.set_step("trial");
}

const char *scan_name(Method m) {
  return m == Method::scan          ? ""
         : m == Method::golden_scan ? ", closing scan"
                                    : ", closing grid";
}

// The hooks of the search: its bracket, its phases, each trial begun and
// each scored (printed with --trials).
SearchHooks search_hooks(const Run &r, const char *name, double per_trial,
                         Tally &tally) {
  Progress &progress = r.progress;
  const std::string phase = "bandwidth search by " + std::string(name);
  const bool every = r.o.trials;
  SearchHooks hooks;
  hooks.range = [&progress, &tally, name](const Bandwidth &lo,
                                          const Bandwidth &hi) {
    progress.clear();
    if (lo.kind == Kind::adaptive)
      std::printf("Bandwidth search by %s, adaptive: K from %td to %td\n",
                  name, lo.neighbours, hi.neighbours);
    else
      std::printf("Bandwidth search by %s, fixed: from %s to %s\n", name,
                  number(lo.distance).c_str(), number(hi.distance).c_str());
    std::fflush(stdout);
    tally.lower = lo;
    tally.upper = hi;
  };
  hooks.scan = [&progress, &tally, phase, per_trial](Method m,
                                                     std::ptrdiff_t trials) {
    search_phase(progress, tally, phase + scan_name(m), per_trial, trials,
                 true);
  };
  hooks.begin = [&progress, &tally, phase, per_trial](const Bandwidth &bw) {
    if (!tally.started)
      search_phase(progress, tally, phase + ", golden section", per_trial,
                   golden_trials(bw.kind, tally.lower.neighbours,
                                 tally.upper.neighbours),
                   false);
    checkpoint();
    progress.trial(++tally.k, tally.about, tally.exact, per_trial,
                   bw.kind == Kind::adaptive
                       ? "K = " + std::to_string(bw.neighbours)
                       : "bandwidth " + number(bw.distance));
  };
  hooks.undefined = [&tally](const Trial &, const std::string &reason) {
    tally.why = reason;
  };
  hooks.trial = [&progress, &tally, name, every](const Trial &t) {
    tally.whys.push_back(std::move(tally.why));
    tally.why.clear();
    if (!every) return;
    progress.clear();
    const std::string &why = tally.whys.back();
    std::fputs(
        trial_line(t, name, why.empty() ? "" : " (" + why + ")").c_str(),
        stdout);
    std::fflush(stdout);
  };
  return hooks;
}

// The trials of least score, the best of each bandwidth tried, at most
// `few`, in bandwidth order.
std::vector<Trial> best_trials(const Selection &sel, std::size_t few) {
  auto before = [](const Bandwidth &a, const Bandwidth &b) {
    return a.kind == Kind::adaptive ? a.neighbours < b.neighbours
                                    : a.distance < b.distance;
  };
  std::vector<Trial> t;
  for (const Trial &x : sel.trials)
    if (std::isfinite(x.score)) t.push_back(x);
  std::stable_sort(t.begin(), t.end(), [&](const Trial &a, const Trial &b) {
    return a.score < b.score ||
           (a.score == b.score && before(a.bandwidth, b.bandwidth));
  });
  std::vector<Trial> best;
  for (const Trial &x : t) {
    if (best.size() == few) break;
    const bool seen =
        std::any_of(best.begin(), best.end(), [&](const Trial &b) {
          return !before(b.bandwidth, x.bandwidth) &&
                 !before(x.bandwidth, b.bandwidth);
        });
    if (!seen) best.push_back(x);
  }
  std::sort(best.begin(), best.end(), [&](const Trial &a, const Trial &b) {
    return before(a.bandwidth, b.bandwidth);
  });
  return best;
}

// The report's account of the search when its trials are not all listed:
// the best few, the selected one marked.
void print_best(const Selection &sel, const char *name) {
  constexpr std::size_t kFew = 5;
  const std::vector<Trial> best = best_trials(sel, kFew);
  std::printf(
      "Best %zu trial%s, in bandwidth order (--trials lists all %zu):\n",
      best.size(), best.size() == 1 ? "" : "s", sel.trials.size());
  for (const Trial &t : best) {
    const bool chosen = t.bandwidth.neighbours == sel.best.neighbours &&
                        t.bandwidth.distance == sel.best.distance;
    std::fputs(trial_line(t, name, chosen ? "  (best)" : "").c_str(), stdout);
  }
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
                 bool describe_search, std::string &trials) {
  r.progress.phase("finding the lowest bandwidth",
                   lowest_passes(r.kind, r.data.n));
  r.progress.set_step("lowest");
  Tally tally;
  const SearchHooks hooks = search_hooks(r, name, per_trial, tally);
  const Selection sel = hinted(r.data, [&] { return select(hooks); });
  r.progress.clear();
  if (!std::isfinite(sel.score)) {
    std::string why = scale_problem(r.data);
    if (why.empty()) why = undefined;
    throw Error("no bandwidth tried gives a finite " + std::string(name) +
                " (" + std::to_string(sel.trials.size()) + " trials); " +
                why);
  }
  if (describe_search)
    std::fputs(search_summary(sel).c_str(), stdout);
  else
    std::printf("Searched: golden section, %zu trials%s\n", sel.trials.size(),
                cap_note(sel).c_str());
  if (!r.o.trials) print_best(sel, name);
  std::printf("Selected: %s (%s = %.10g)\n\n", describe(sel.best).c_str(),
              name, sel.score);
  if (!r.o.trials_out.empty()) trials = trials_table(sel, name, tally.whys);
  return sel;
}

MapStyle area_style(const Run &r, std::vector<Area> &areas,
                    Matching &matching) {
  const Options &o = r.o;
  MapStyle style;
  // The axes take the coordinate columns' names (a layer's points: x and
  // y), and the reference system where one is known.
  if (!o.demo) {
    style.frame.x_name = o.columns.u.empty() ? "x" : o.columns.u;
    style.frame.y_name = o.columns.v.empty() ? "y" : o.columns.v;
    style.response = o.columns.y;
    style.frame.crs_known = r.crs.known();
    style.frame.crs = r.crs.name;
    style.frame.unit = r.crs.unit;
  }
  if (!r.areas) return style;
  areas = *r.areas;
  if (r.own_areas) {
    // Each observation is its own polygon, whatever its point.
    std::printf("\nAreas: the %zu polygons of %s\n", areas.size(),
                o.file.c_str());
    matching.area_of.resize(areas.size());
    for (std::size_t i = 0; i < areas.size(); ++i)
      matching.area_of[i] = static_cast<std::ptrdiff_t>(i);
    style.areas = &areas;
    style.area_of = &matching.area_of;
    return style;
  }
  matching = match_areas(r.data, areas);
  std::printf("\nBoundaries: %zu areas from %s\n", areas.size(),
              o.boundaries.c_str());
  std::fputs(matching_report(areas, matching).c_str(), stdout);
  const std::vector<std::string> warnings =
      matching_warnings(areas, matching);
  for (const std::string &w : warnings)
    std::printf("Warning: %s\n", w.c_str());
  if (!matching.unmatched.empty())
    std::printf("Observations in no area: %s\n",
                first_ten(matching.unmatched).c_str());
  if (!matching.doubled.empty())
    std::printf("Observations in more than one area: %s\n",
                first_ten(matching.doubled).c_str());
  std::fflush(stdout);
  for (const std::string &w : warnings)
    std::fprintf(stderr, "%s: warning: %s: %s\n", r.engine.program,
                 o.boundaries.c_str(), w.c_str());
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
                       const Bandwidth &bw, const MapStyle &style) {
  r.put_map(
      condition_map(r.data, c, "bi-square kernel, " + describe(bw), style));
}

}  // namespace zelvan::gwr::cli
