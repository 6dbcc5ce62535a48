// zelvan-gwr: calibrate a geographically weighted regression from a CSV
// file, or on the built-in simulation with --demo. Parses the arguments,
// reads the data and writes the outputs; the calibration is zelvan_gwr's.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zelvan_gwr.h"
#include "zelvan_gwr_blocks.h"
#include "zelvan_gwr_io.h"

namespace gwr = zelvan::gwr;

namespace {

constexpr const char *kUsage = R"(usage:
  zelvan-gwr FILE.csv --y NAME --x A,B,... --coords U,V [options]
  zelvan-gwr --demo [--dir DIR] [--threads N]

Calibrates a geographically weighted regression with a bi-square kernel and
prints the global and the local model.

data:
  --y NAME            response column
  --x A,B,...         explanatory columns; an intercept is added
  --coords U,V        planar coordinate columns
  --weights NAME      prior weights (non-negative)
  --no-intercept      add no intercept column
  --delimiter C       field separator (default ","; "tab" for a tab)
bandwidth (default: --select aicc --adaptive):
  --bandwidth DIST    fixed bandwidth, a distance
  --neighbours K      adaptive: each observation's distance to its K-th
                      nearest observation, counting itself
  --select aicc|aic|bic|cv
                      search for the bandwidth of least criterion, printing
                      every trial: every K where that is affordable, else
                      golden section and a scan near its best
  --adaptive, --fixed the kind of bandwidth searched for
  --range LO,HI       the bracket of the search: neighbour counts or
                      distances (default: the lowest non-singular bandwidth
                      to the whole data; past 50000 observations to 1000
                      neighbours)
  --full              fit every local model over all observations instead
                      of the neighbours gathered from a spatial index (the
                      same results, far slower; for comparison)
output:
  --out FILE          listwise table (CSV), one row per observation
  --maps DIR          SVG maps of the local coefficients, t-values and R2
  --threads N         threads (default: every core); results do not depend
                      on it
  --quiet             no progress bar
  --collinearity      local collinearity (Wheeler 2007): condition number,
                      VIF, correlations, variance-decomposition proportions,
                      in the report, the --out table and a map
  --boundaries FILE   GeoJSON polygons: --maps fill each observation's area
prediction:
  --predict FILE.csv  points with the --coords and --x columns (same names)
  --predict-out OUT   where their local coefficients, predictions and
                      standard errors go (CSV)
count and binary responses:
  --family F          gaussian (default), poisson (log link) or binomial
                      (logit link, 0/1 response); the bandwidth search
                      minimises the model's AICc
  --offset NAME       Poisson: the column of expected counts E (positive)
demo:
  --demo              simulate the classic 25 by 25 grid, select an
                      adaptive bandwidth by AICc, report the RMSE of the
                      recovered coefficient surfaces, and write the data,
                      the listwise table and the maps into DIR
  --dir DIR           where the demo writes (default out/demo)

Errors print one line and exit with status 2.
)";

struct Usage {
  std::string what;
};

struct Options {
  std::string file;
  gwr::Columns columns;
  bool demo = false;
  std::string dir = "out/demo";
  std::string out, maps;
  int threads = 0;
  bool quiet = false, full = false;
  bool have_range = false;
  gwr::Bracket range;
  bool have_bandwidth = false, have_neighbours = false, have_select = false;
  bool adaptive = false, fixed = false;
  double bandwidth = 0;
  std::ptrdiff_t neighbours = 0;
  gwr::Criterion criterion = gwr::Criterion::aicc;
  std::string predict, predict_out, boundaries, offset;
  bool collinearity = false;
  gwr::Family family = gwr::Family::gaussian;
};

std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

template <class T>
T parse_number(const std::string &option, const std::string &text) {
  T value{};
  const char *end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (r.ec != std::errc() || r.ptr != end)
    throw Usage{option + ": not a number: \"" + text + "\""};
  return value;
}

Options parse(int argc, char **argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t a = 0; a < args.size(); ++a) {
    std::string arg = args[a], value;
    bool inline_value = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inline_value = true;
      }
    }
    auto take = [&]() -> std::string {
      if (inline_value) return value;
      if (a + 1 >= args.size()) throw Usage{arg + " needs a value"};
      return args[++a];
    };
    auto flag = [&] {
      if (inline_value) throw Usage{arg + " takes no value"};
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--y") {
      o.columns.y = take();
    } else if (arg == "--x") {
      o.columns.x = split(take());
    } else if (arg == "--coords") {
      const std::vector<std::string> c = split(take());
      if (c.size() != 2) throw Usage{"--coords takes two names, U,V"};
      o.columns.u = c[0];
      o.columns.v = c[1];
    } else if (arg == "--weights") {
      o.columns.weights = take();
    } else if (arg == "--no-intercept") {
      flag();
      o.columns.intercept = false;
    } else if (arg == "--delimiter") {
      const std::string d = take();
      if (d == "tab" || d == "\\t")
        o.columns.delimiter = '\t';
      else if (d.size() == 1 && d != "\"" && d != "\n" && d != "\r")
        o.columns.delimiter = d[0];
      else
        throw Usage{"--delimiter takes one character other than a quote"};
    } else if (arg == "--bandwidth") {
      o.bandwidth = parse_number<double>(arg, take());
      if (!(o.bandwidth > 0) || !std::isfinite(o.bandwidth))
        throw Usage{"--bandwidth must be a positive distance"};
      o.have_bandwidth = true;
    } else if (arg == "--neighbours" || arg == "--neighbors") {
      o.neighbours = parse_number<std::ptrdiff_t>(arg, take());
      if (o.neighbours < 2)
        throw Usage{arg + " must be at least 2 (the first is the observation "
                          "itself)"};
      o.have_neighbours = true;
    } else if (arg == "--select") {
      const std::string c = take();
      if (c == "aicc")
        o.criterion = gwr::Criterion::aicc;
      else if (c == "aic")
        o.criterion = gwr::Criterion::aic;
      else if (c == "bic")
        o.criterion = gwr::Criterion::bic;
      else if (c == "cv")
        o.criterion = gwr::Criterion::cv;
      else
        throw Usage{"--select takes aicc, aic, bic or cv"};
      o.have_select = true;
    } else if (arg == "--adaptive") {
      flag();
      o.adaptive = true;
    } else if (arg == "--fixed") {
      flag();
      o.fixed = true;
    } else if (arg == "--out") {
      o.out = take();
    } else if (arg == "--maps") {
      o.maps = take();
    } else if (arg == "--threads") {
      o.threads = parse_number<int>(arg, take());
      if (o.threads < 1) throw Usage{"--threads must be at least 1"};
    } else if (arg == "--full") {
      flag();
      o.full = true;
    } else if (arg == "--range") {
      const std::vector<std::string> r = split(take());
      if (r.size() != 2) throw Usage{"--range takes two numbers, LO,HI"};
      o.range.lo = parse_number<double>(arg, r[0]);
      o.range.hi = parse_number<double>(arg, r[1]);
      if (!(o.range.lo > 0) || !(o.range.lo <= o.range.hi) ||
          !std::isfinite(o.range.hi))
        throw Usage{"--range takes two positive finite numbers, the lower "
                    "first"};
      o.have_range = true;
    } else if (arg == "--quiet") {
      flag();
      o.quiet = true;
    } else if (arg == "--predict") {
      o.predict = take();
    } else if (arg == "--predict-out") {
      o.predict_out = take();
    } else if (arg == "--collinearity") {
      flag();
      o.collinearity = true;
    } else if (arg == "--boundaries") {
      o.boundaries = take();
    } else if (arg == "--offset") {
      o.offset = take();
    } else if (arg == "--family") {
      const std::string f = take();
      if (f == "gaussian")
        o.family = gwr::Family::gaussian;
      else if (f == "poisson")
        o.family = gwr::Family::poisson;
      else if (f == "binomial")
        o.family = gwr::Family::binomial;
      else
        throw Usage{"--family takes gaussian, poisson or binomial"};
    } else if (arg == "--demo") {
      flag();
      o.demo = true;
    } else if (arg == "--dir") {
      o.dir = take();
    } else if (arg.rfind("-", 0) == 0 && arg != "-") {
      throw Usage{"unknown option " + arg};
    } else if (o.file.empty()) {
      o.file = arg;
    } else {
      throw Usage{"more than one input file: " + o.file + " and " + arg};
    }
  }

  if (o.have_bandwidth + o.have_neighbours + o.have_select > 1)
    throw Usage{"give one of --bandwidth, --neighbours and --select"};
  if (o.adaptive && o.fixed) throw Usage{"give --adaptive or --fixed, not both"};
  if ((o.adaptive || o.fixed) && !o.have_select &&
      (o.have_bandwidth || o.have_neighbours))
    throw Usage{"--adaptive and --fixed go with --select"};
  if (o.have_range && (o.have_bandwidth || o.have_neighbours))
    throw Usage{"--range goes with --select"};
  if (o.predict.empty() != o.predict_out.empty())
    throw Usage{"--predict and --predict-out go together"};
  if (!o.boundaries.empty() && o.maps.empty())
    throw Usage{"--boundaries goes with --maps"};
  if (!o.offset.empty() && o.family != gwr::Family::poisson)
    throw Usage{"--offset goes with --family poisson"};
  if (o.family != gwr::Family::gaussian) {
    if (!o.predict.empty())
      throw Usage{"--predict goes with the Gaussian model only"};
    if (o.have_select && o.criterion == gwr::Criterion::cv)
      throw Usage{"--family " +
                  std::string(o.family == gwr::Family::poisson ? "poisson"
                                                               : "binomial") +
                  " selects its bandwidth by AICc; --select cv is for the "
                  "Gaussian model"};
  }
  if (o.demo) {
    if (!o.predict.empty() || !o.boundaries.empty() ||
        o.family != gwr::Family::gaussian)
      throw Usage{"--demo takes only --dir, --threads, --full and --quiet"};
    if (!o.file.empty() || !o.columns.y.empty() || !o.columns.x.empty() ||
        !o.columns.u.empty() || !o.out.empty() || !o.maps.empty() ||
        o.have_bandwidth || o.have_neighbours || o.have_select ||
        o.have_range)
      throw Usage{"--demo takes only --dir, --threads, --full and --quiet"};
    return o;
  }
  if (o.file.empty()) throw Usage{"no input file (or --demo)"};
  if (o.columns.y.empty() || o.columns.u.empty())
    throw Usage{"--y and --coords are needed"};
  if (o.columns.x.empty() && !o.columns.intercept)
    throw Usage{"--no-intercept needs at least one --x column"};
  return o;
}

// A progress bar on stderr, drawn only on a terminal.
class Bar {
 public:
  explicit Bar(bool on) : on_(on) {}
  void stage(const char *name) { stage_ = name; }
  void draw(std::ptrdiff_t done, std::ptrdiff_t total) {
    if (!on_) return;
    if (done >= total) {
      clear();
      return;
    }
    constexpr int width = 30;
    const int filled = total > 0 ? static_cast<int>(width * done / total) : 0;
    std::fprintf(stderr, "\r%-8s [%.*s%*s] %3d%%", stage_, filled,
                 "##############################", width - filled, "",
                 total > 0 ? static_cast<int>(100 * done / total) : 0);
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  const char *stage_ = "";
};

gwr::Bandwidth choose(const gwr::Data &data, const gwr::Settings &settings,
                      Bar &bar, gwr::Kind kind, gwr::Criterion criterion,
                      const gwr::Bracket *range) {
  const char *name = criterion == gwr::Criterion::aicc  ? "AICc"
                     : criterion == gwr::Criterion::aic ? "AIC"
                     : criterion == gwr::Criterion::bic ? "BIC"
                                                        : "CV";
  bar.stage("search");
  gwr::SearchHooks hooks;
  hooks.range = [&](const gwr::Bandwidth &lo, const gwr::Bandwidth &hi) {
    bar.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("Bandwidth search by %s, adaptive: K from %td to %td\n",
                  name, lo.neighbours, hi.neighbours);
    else
      std::printf("Bandwidth search by %s, fixed: from %s to %s\n", name,
                  gwr::number(lo.distance).c_str(),
                  gwr::number(hi.distance).c_str());
    std::fflush(stdout);
  };
  hooks.trial = [&](const gwr::Trial &t) {
    bar.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("  K = %-10td %s = %.10g\n", t.bandwidth.neighbours, name,
                  t.score);
    else
      std::printf("  bandwidth = %-14.8g %s = %.10g\n", t.bandwidth.distance,
                  name, t.score);
    std::fflush(stdout);
  };
  const gwr::Selection sel =
      gwr::select(data, kind, criterion, settings, hooks, 1e-4, range);
  std::printf("Searched: %s, %zu trials%s\n", gwr::describe(sel.method).c_str(),
              sel.trials.size(),
              sel.capped ? "; the upper end is capped at 1000 neighbours "
                           "(--range searches further)"
                         : "");
  if (sel.at_lower || sel.at_upper)
    std::printf("Warning: the best trial lies at the %s end of the bracket; "
                "the criterion may fall further beyond it (see --range)\n",
                sel.at_lower ? "lower" : "upper");
  std::printf("Selected: %s (%s = %.10g)\n\n", gwr::describe(sel.best).c_str(),
              name, sel.score);
  return sel.best;
}

gwr::Bandwidth choose_glm(const gwr::Data &data, const gwr::Settings &settings,
                          Bar &bar, gwr::Kind kind,
                          const gwr::GlmOptions &options,
                          const gwr::GlmGlobal &start) {
  bar.stage("search");
  gwr::SearchHooks hooks;
  hooks.range = [&](const gwr::Bandwidth &lo, const gwr::Bandwidth &hi) {
    bar.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("Bandwidth search by AICc, adaptive: K from %td to %td\n",
                  lo.neighbours, hi.neighbours);
    else
      std::printf("Bandwidth search by AICc, fixed: from %s to %s\n",
                  gwr::number(lo.distance).c_str(),
                  gwr::number(hi.distance).c_str());
    std::fflush(stdout);
  };
  hooks.trial = [&](const gwr::Trial &t) {
    bar.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("  K = %-10td AICc = %.10g\n", t.bandwidth.neighbours,
                  t.score);
    else
      std::printf("  bandwidth = %-14.8g AICc = %.10g\n", t.bandwidth.distance,
                  t.score);
    std::fflush(stdout);
  };
  const gwr::Selection sel =
      gwr::select_glm(data, kind, options, start, settings, hooks);
  if (!std::isfinite(sel.score))
    throw gwr::Error("no bandwidth gives every local fit a finite AICc (a "
                     "local fit is singular or does not converge at each)");
  std::printf("Selected: %s (AICc = %.10g)\n\n",
              gwr::describe(sel.best).c_str(), sel.score);
  return sel.best;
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
    std::printf("Warning: %zu observations lie in no area (observations %s); "
                "they are not drawn\n",
                matching.unmatched.size(), list(matching.unmatched).c_str());
    std::fprintf(stderr, "zelvan-gwr: warning: %zu observations lie in no "
                 "area of %s\n", matching.unmatched.size(),
                 o.boundaries.c_str());
  }
  if (!matching.doubled.empty()) {
    std::printf("Warning: %zu observations lie in more than one area "
                "(observations %s); each colours the first\n",
                matching.doubled.size(), list(matching.doubled).c_str());
    std::fprintf(stderr, "zelvan-gwr: warning: %zu observations lie in more "
                 "than one area of %s\n", matching.doubled.size(),
                 o.boundaries.c_str());
  }
  if (matching.unmatched.size() == static_cast<std::size_t>(data.n))
    throw gwr::Error("no observation lies in any area of " + o.boundaries +
                     "; are the boundaries in the coordinates of --coords?");
  style.areas = &areas;
  style.area_of = &matching.area_of;
  return style;
}

// Poisson or binomial: the global and the local model, the table, the maps.
int run_glm(const Options &o, const gwr::Data &data,
            const gwr::Settings &settings, Bar &bar,
            std::chrono::steady_clock::time_point start) {
  gwr::GlmOptions options;
  options.family = o.family;
  if (!o.offset.empty())
    options.offset = gwr::read_columns(o.file, {{o.offset, "--offset"}},
                                       o.columns.delimiter)[0];
  gwr::validate_glm(data, options);
  const gwr::GlmGlobal global = gwr::fit_global_glm(data, options);
  gwr::Bandwidth bw;
  if (o.have_bandwidth)
    bw = gwr::Bandwidth::fixed(o.bandwidth);
  else if (o.have_neighbours)
    bw = gwr::Bandwidth::adaptive(o.neighbours);
  else
    bw = choose_glm(data, settings, bar,
                    o.fixed ? gwr::Kind::fixed : gwr::Kind::adaptive, options,
                    global);
  bar.stage("fit");
  const gwr::GlmLocal local =
      gwr::calibrate_glm(data, bw, options, global, settings);
  bar.clear();
  std::fputs(gwr::report_glm(data, options, global, local).c_str(), stdout);
  gwr::Collinearity coll;
  if (o.collinearity) {
    coll = gwr::collinearity(data, local.bw, settings);
    std::fputs(gwr::collinearity_report(data, coll).c_str(), stdout);
  }
  std::vector<gwr::Area> areas;
  gwr::Matching matching;
  const gwr::MapStyle style = area_style(o, data, areas, matching);
  if (!o.out.empty()) {
    std::string table = gwr::listwise_glm(data, local);
    if (o.collinearity) table = gwr::with_collinearity(table, data, coll);
    gwr::write_file(o.out, table);
    std::printf("\nWrote %s (listwise table)\n", o.out.c_str());
  }
  if (!o.maps.empty()) {
    std::vector<std::string> files =
        gwr::write_glm_maps(o.maps, data, local, style);
    if (o.collinearity)
      files.push_back(gwr::write_condition_map(
          o.maps, data, coll, "bi-square kernel, " + gwr::describe(bw), style));
    std::printf("Wrote %zu maps into %s\n", files.size(), o.maps.c_str());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("Time: %.2f s\n", seconds);
  return 0;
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

int run(const Options &o) {
  const auto start = std::chrono::steady_clock::now();
  Bar bar(!o.quiet && ::isatty(2));
  gwr::Settings settings;
  settings.threads = o.threads;
  settings.full = o.full;
  settings.progress = [&bar](std::ptrdiff_t done, std::ptrdiff_t total) {
    bar.draw(done, total);
  };

  gwr::Simulation sim;
  gwr::Data data;
  if (o.demo) {
    sim = gwr::simulate();
    data = sim.data;
    std::printf("Simulated data: %td observations on a 25 by 25 grid, "
                "x1 and x2 standard normal, error sd 0.5\n\n", data.n);
  } else {
    data = gwr::read_csv(o.file, o.columns);
  }
  gwr::validate(data);
  if (o.family != gwr::Family::gaussian)
    return run_glm(o, data, settings, bar, start);
  // The prediction points are read before the calibration, so a bad file
  // fails at once.
  gwr::Points points;
  if (!o.predict.empty()) points = gwr::read_points(o.predict, o.columns);

  const gwr::Global global = gwr::fit_global(data);
  gwr::Bandwidth bw;
  if (o.have_bandwidth)
    bw = gwr::Bandwidth::fixed(o.bandwidth);
  else if (o.have_neighbours)
    bw = gwr::Bandwidth::adaptive(o.neighbours);
  else
    bw = choose(data, settings, bar,
                o.fixed ? gwr::Kind::fixed : gwr::Kind::adaptive,
                o.criterion, o.have_range ? &o.range : nullptr);

  bar.stage("fit");
  const gwr::Local local = gwr::calibrate(data, bw, settings);
  bar.clear();
  std::fputs(gwr::report(data, global, local).c_str(), stdout);
  gwr::Collinearity coll;
  if (o.collinearity) {
    coll = gwr::collinearity(data, local.bw, settings);
    std::fputs(gwr::collinearity_report(data, coll).c_str(), stdout);
  }
  std::vector<gwr::Area> areas;
  gwr::Matching matching;
  const gwr::MapStyle style = area_style(o, data, areas, matching);
  // Predicted before any file is written, so a failure leaves none.
  gwr::Prediction prediction;
  if (!o.predict.empty()) {
    bar.stage("predict");
    prediction = gwr::predict(data, local, points, settings);
    bar.clear();
  }

  std::string out = o.out, maps = o.maps;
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
    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);
    if (ec) throw gwr::Error("cannot create " + o.dir + ": " + ec.message());
    const std::string data_file =
        (std::filesystem::path(o.dir) / "data.csv").string();
    gwr::write_file(data_file, csv_of_simulation(sim));
    out = (std::filesystem::path(o.dir) / "listwise.csv").string();
    maps = (std::filesystem::path(o.dir) / "maps").string();
    std::printf("\nWrote %s (the simulated data and true coefficients)\n",
                data_file.c_str());
  }
  if (!out.empty()) {
    std::string table = gwr::listwise(data, local);
    if (o.collinearity) table = gwr::with_collinearity(table, data, coll);
    gwr::write_file(out, table);
    std::printf("%sWrote %s (listwise table)\n", o.demo ? "" : "\n",
                out.c_str());
  }
  if (!maps.empty()) {
    std::vector<std::string> files = gwr::write_maps(maps, data, local, style);
    if (o.collinearity)
      files.push_back(gwr::write_condition_map(
          maps, data, coll, "bi-square kernel, " + gwr::describe(bw), style));
    std::printf("Wrote %zu maps into %s\n", files.size(), maps.c_str());
  }
  if (!o.predict.empty()) {
    gwr::write_file(o.predict_out,
                    gwr::prediction_table(data, points, prediction));
    std::printf("Wrote %s (predictions at %td points of %s)\n",
                o.predict_out.c_str(), points.n, o.predict.c_str());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("Time: %.2f s\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(parse(argc, argv));
  } catch (const Usage &u) {
    std::fprintf(stderr, "zelvan-gwr: %s (see --help)\n", u.what.c_str());
  } catch (const gwr::Error &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zelvan-gwr: %s\n", e.what());
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zelvan-gwr: %s\n", e.what());
  }
  return 2;
}
