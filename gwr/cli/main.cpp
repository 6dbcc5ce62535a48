// zelvan-gwr: calibrate a geographically weighted regression from a CSV
// file or a vector layer, or on the built-in simulation with --demo. Parses
// the arguments, claims the outputs, reads the data, runs the model's driver
// (gaussian.cpp, glm.cpp, multiscale.cpp) and writes the outputs; the
// calibration is zelvan_gwr's, or the engine's of another host (cli.h).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "run.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr/gis.h"

namespace zelvan::gwr::cli {

namespace {

namespace fs = std::filesystem;

// SIGINT, SIGTERM, SIGHUP and SIGPIPE only set this; the work polls it
// between blocks of observations, between pieces of the listwise table and
// between output files, from any thread. Lock-free, so a signal handler may
// set it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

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
  // A closed terminal or pipe, unless the caller chose to ignore it (nohup).
  for (const int s : {SIGHUP, SIGPIPE}) {
    struct sigaction was {};
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
      sigaction(s, &sa, nullptr);
  }
}

const char *signal_name(int s) {
  return s == SIGTERM   ? "SIGTERM"
         : s == SIGHUP  ? "SIGHUP"
         : s == SIGPIPE ? "SIGPIPE"
                        : "SIGINT";
}

Settings settings_of(const Options &o, Progress &progress) {
  Settings settings;
  settings.threads = o.threads;
  settings.full = o.full;
  settings.progress = [&progress](std::ptrdiff_t done, std::ptrdiff_t total) {
    test_point(progress.step());
    progress.update(done, total);
  };
  settings.stop = [] { return g_signal != 0; };
  return settings;
}

// The files no output may replace.
std::vector<std::string> inputs_of(const Options &o) {
  std::vector<std::string> inputs;
  for (const std::string *f : {&o.file, &o.predict, &o.boundaries})
    if (!f->empty()) inputs.push_back(*f);
  return inputs;
}

// Where the outputs go; empty names for none.
struct Destinations {
  std::string out, maps, data_file;
  std::string maps_option;  // --maps, or --dir for the demo
  fs::path data_target, out_target, predict_target, trials_target;
  std::vector<fs::path> map_targets;
};

// The outputs whose names do not depend on the data, claimed before it is
// read; the demo's in its folder.
Destinations claim_files(const Options &o, Outputs &outputs) {
  Destinations to;
  to.out = o.out;
  to.maps = o.maps;
  if (o.demo) {
    to.data_file = (fs::path(o.dir) / "data.csv").string();
    to.out = (fs::path(o.dir) / "listwise.csv").string();
    to.maps = (fs::path(o.dir) / "maps").string();
  }
  to.maps_option = o.demo ? "--dir" : "--maps";
  if (!to.data_file.empty())
    to.data_target = outputs.file("--dir", to.data_file);
  // A layer's format is checked once the name itself is known to be good.
  if (!to.out.empty()) {
    to.out_target = outputs.file(o.demo ? "--dir" : "--out", to.out);
    if (!o.demo && layer_output(to.out)) check_layer_output(to.out, "--out");
  }
  if (!o.predict_out.empty()) {
    to.predict_target = outputs.file("--predict-out", o.predict_out);
    if (layer_output(o.predict_out))
      check_layer_output(o.predict_out, "--predict-out");
  }
  if (!o.trials_out.empty())
    to.trials_target = outputs.file("--trials-out", o.trials_out);
  if (!to.maps.empty()) outputs.folder(to.maps_option, to.maps);
  return to;
}

// The maps, named after the columns of the data.
void claim_maps(const Options &o, const Data &data, bool inference,
                Outputs &outputs, Destinations &to) {
  if (to.maps.empty()) return;
  std::vector<std::string> names =
      o.multiscale                   ? multiscale_map_files(data, inference)
      : o.family == Family::gaussian ? map_files(data)
                                     : glm_map_files(data);
  if (o.collinearity) names.push_back("cond_number.svg");
  for (const std::string &f : names)
    to.map_targets.push_back(
        outputs.file(to.maps_option, (fs::path(to.maps) / f).string()));
}

// The data: the file's, or the demo's simulation; with what every output
// and map needs of its geometry, and the other inputs, all read before any
// work.
struct Input {
  Data data;
  Simulation simulation;
  Geometry geometry;         // each observation's, in the input's CRS
  Crs crs;                   // that of data.u and data.v
  std::vector<double> u, v;  // the coordinates as read, before --project
  std::optional<Projection> projection;
  std::vector<Area> areas;
  bool have_areas = false, own_areas = false;
  Points points;
  Passthrough points_through;
  Geometry points_geometry;
};

// The CRS of the coordinates of a file: a layer's own (of its geometry),
// or --crs.
Crs declared_crs(const Options &o, const Crs &own, const std::string &file) {
  if (o.crs.empty()) return own;
  if (own.known())
    throw Error("--crs: " + file + " has its own CRS (" + own.name +
                "); --crs is for coordinates without one");
  return crs_named(o.crs, "--crs");
}

// Longitude and latitude are refused unless projected or insisted on.
void check_degrees(const Options &o, Input &in) {
  const std::string why = looks_geographic(o.columns.u, o.columns.v, in.crs);
  if (why.empty() && o.project.empty()) return;
  if (o.planar) return;
  if (o.project.empty())
    throw Error(o.file + ": " + why +
                "; GWR measures straight-line distances, which degrees "
                "distort (a degree of longitude shrinks towards the poles): "
                "give --project auto (a projection centred on the data), "
                "--project EPSG:CODE, or --planar to use them as they are");
  if (!in.crs.known()) {
    if (why.empty())
      throw Error(
          "--project: the CRS of the coordinates is not known; "
          "declare it with --crs EPSG:CODE");
    // Columns named as longitude and latitude: WGS 84 unless declared.
    in.crs = crs_named("EPSG:4326", "--crs");
    // A CSV file's points are its coordinates.
    if (!in.geometry.crs.known() && !is_layer(o.file))
      in.geometry.crs = in.crs;
    std::printf(
        "Coordinates: taken for longitude and latitude on WGS 84 "
        "(declare another CRS with --crs)\n");
  }
  in.projection = projection(in.crs, o.project, in.data.u, in.data.v);
  transform(in.crs, in.projection->to, in.data.u, in.data.v);
  in.crs = in.projection->to;
  std::printf("%s\n", in.projection->describe().c_str());
}

// The input's areas for the maps: the --boundaries file's, or a polygon
// layer's own, in the coordinates of the data.
void read_areas_of(const Options &o, Input &in, bool maps) {
  if (!o.boundaries.empty()) {
    Crs crs;
    in.areas = read_areas(o.boundaries, &crs);
    transform(crs, in.crs, in.areas);
    in.have_areas = true;
  } else if (maps && in.geometry.polygons && !in.geometry.wkb.empty()) {
    in.areas = areas_of(in.geometry);
    transform(in.geometry.crs, in.crs, in.areas);
    in.have_areas = in.own_areas = true;
  }
}

// The prediction points, in the coordinates of the data.
void read_prediction_points(const Options &o, Input &in) {
  if (o.predict.empty()) return;
  Crs crs = in.geometry.crs;
  if (is_layer(o.predict)) {
    LayerOptions how;
    how.points = o.layer.points;
    in.points = read_layer_points(o.predict, o.columns, how,
                                  &in.points_through, &in.points_geometry);
    if (in.points_geometry.crs.known() && o.columns.u.empty())
      crs = in.points_geometry.crs;
  } else {
    in.points = read_points(o.predict, o.columns, &in.points_through);
  }
  in.points_geometry.crs = crs;
  if (!o.predict_out.empty() && layer_output(o.predict_out))
    in.points_geometry.wkb = point_geometries(in.points.u, in.points.v);
  if (in.projection && !crs.known())
    throw Error("--predict: the CRS of " + o.predict + " is not known");
  transform(crs, in.crs, in.points.u, in.points.v);
}

Input read_input(Options &o, bool maps) {
  Input in;
  if (o.demo) {
    in.simulation = simulated_data();
    in.data = in.simulation.data;
  } else {
    o.columns.offset = o.offset;
    if (is_layer(o.file)) {
      in.data =
          read_layer(o.file, o.columns, o.layer, &o.through, &in.geometry);
      // Attribute coordinates are not the geometry's.
      in.crs = o.columns.u.empty() ? in.geometry.crs : Crs{};
      in.crs = declared_crs(o, in.crs, o.file);
      std::printf("Layer: %s, layer %s, %td features%s%s\n", o.file.c_str(),
                  in.geometry.layer.c_str(), in.data.n,
                  in.crs.known() ? ", CRS " : "", in.crs.name.c_str());
    } else {
      in.data = read_csv(o.file, o.columns, &o.through);
      in.crs = declared_crs(o, Crs{}, o.file);
      in.geometry.crs = in.crs;
      // A table's points as geometry only for a layer written from them:
      // they cost as much memory as the coordinates several times over.
      if (!o.out.empty() && layer_output(o.out))
        in.geometry.wkb = point_geometries(in.data.u, in.data.v);
    }
    if (const std::ptrdiff_t n = o.through.dropped; n > 0)
      std::fprintf(stderr,
                   "%s: dropped %td row%s with a missing value in a used "
                   "column (--na omit)\n",
                   g_program, n, n == 1 ? "" : "s");
    check_degrees(o, in);
    read_areas_of(o, in, maps);
    read_prediction_points(o, in);
  }
  test_point("read");
  checkpoint();
  return in;
}

// What the data must be for the model and the options given.
void check_input(const Options &o, const Data &data, bool table) {
  const bool gaussian = o.family == Family::gaussian;
  check_model_data(data, o.demo ? std::string("y") : o.columns.y,
                   o.multiscale ? Family::gaussian : o.family,
                   !o.offset.empty());
  if (o.have_neighbours && o.neighbours > data.n)
    throw Error("--neighbours must lie between 2 and " +
                std::to_string(data.n) + ", the number of observations");
  if (table && gaussian && !o.multiscale) listwise_header(data, &o.through);
}

// Whether the multiscale model forms its hat matrices: when asked, or by
// default up to kMultiscaleInferenceLimit observations.
bool hat_matrices(const Options &o, const Data &data) {
  return o.inference > 0 ||
         (o.inference < 0 && data.n <= kMultiscaleInferenceLimit);
}

Results run_model(const Run &r) {
  if (r.o.multiscale) return run_multiscale(r);
  if (r.o.mixed || r.o.variability || r.o.select_variables)
    return run_mixed(r);
  if (r.o.family == Family::gaussian) return run_gaussian(r);
  return run_glm(r);
}

// A map to its temporary, in the order of the names claimed; its text is
// freed before the next is drawn.
void put_map(const Destinations &to, Outputs &outputs, std::size_t &done,
             MapFile &map) {
  if (done >= to.map_targets.size() ||
      to.map_targets[done].filename() != map.file)
    throw Error("internal: the map " + map.file + " was not claimed");
  outputs.put(to.map_targets[done++], map.svg);
  std::string().swap(map.svg);
  checkpoint();
}

// A per-row table as a layer: the columns before u (the id and the kept
// ones) are text, the others numbers.
std::string layer_of(const std::string &path, const std::string &table,
                     const Geometry &geometry) {
  std::size_t text = 0;
  const std::string header = table.substr(0, table.find('\n'));
  for (std::size_t at = 0;; ++text) {
    const std::size_t comma = header.find(',', at);
    if (header.substr(at, comma - at) == "u") break;
    if (comma == std::string::npos) {
      text = 0;
      break;
    }
    at = comma + 1;
  }
  return layer_file(path, table, text, geometry);
}

// Everything under its temporary name first (the maps already, as they
// were drawn), then all renamed together.
void write_outputs(const Options &o, const Input &in, const Destinations &to,
                   const Results &res, const Settings &settings,
                   Outputs &outputs) {
  if (!to.data_file.empty())
    outputs.put(to.data_target, simulation_csv(in.simulation));
  if (!to.out.empty() && !o.demo && layer_output(to.out)) {
    const std::string table = res.local && !o.collinearity
                                  ? listwise(in.data, *res.local, &o.through)
                                  : res.table;
    outputs.put(to.out_target, layer_of(to.out, table, in.geometry));
    test_point("write");
    checkpoint();
  } else if (!to.out.empty()) {
    if (res.local && !o.collinearity)
      outputs.put(to.out_target, [&](const Outputs::Sink &sink) {
        listwise_to(
            in.data, *res.local, &o.through,
            [&sink](const std::string &piece) {
              test_point("table");
              checkpoint();
              sink(piece);
            },
            settings);
      });
    else
      outputs.put(to.out_target, res.table);
    test_point("write");
    checkpoint();
  }
  if (!o.predict_out.empty())
    outputs.put(
        to.predict_target,
        layer_output(o.predict_out)
            ? layer_of(o.predict_out, res.predictions, in.points_geometry)
            : res.predictions);
  if (!o.trials_out.empty()) outputs.put(to.trials_target, res.trials);
  test_point("commit");
  checkpoint();
  check_report(false);
  outputs.commit();
}

void report_written(const Options &o, const Destinations &to,
                    const Results &res,
                    std::chrono::steady_clock::time_point start) {
  std::printf("\n");
  if (!to.data_file.empty())
    std::printf("Wrote %s (the simulated data and true coefficients)\n",
                to.data_file.c_str());
  if (!to.out.empty())
    std::printf("Wrote %s (listwise table)\n", to.out.c_str());
  if (!to.maps.empty()) {
    std::printf("Wrote %zu maps into %s:", to.map_targets.size(),
                to.maps.c_str());
    for (const fs::path &p : to.map_targets)
      std::printf(" %s", p.filename().c_str());
    std::printf("\n");
  }
  if (!o.predict_out.empty())
    std::printf("Wrote %s (predictions at %td points of %s)\n",
                o.predict_out.c_str(), res.points, o.predict.c_str());
  if (!o.trials_out.empty())
    std::printf("Wrote %s (the trials of the bandwidth search)\n",
                o.trials_out.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("Time: %.2f s\n", seconds);
}

// The outputs of the run in progress, known to abandon_outputs().
struct Live {
  explicit Live(Outputs *o) { g_outputs = o; }
  ~Live() { g_outputs = nullptr; }
};

int run(const Engine &engine, Options &o, Progress &progress) {
  const auto start = std::chrono::steady_clock::now();
  const Settings settings = settings_of(o, progress);
  // Every destination is checked before any work.
  Outputs outputs(inputs_of(o), g_program);
  const Live live(&outputs);
  Destinations to = claim_files(o, outputs);
  const Input in = read_input(o, !to.maps.empty());
  check_input(o, in.data, !to.out.empty());
  const bool inference = hat_matrices(o, in.data);
  claim_maps(o, in.data, inference, outputs, to);
  std::size_t maps_put = 0;
  const Run r{engine,
              o,
              progress,
              settings,
              in.data,
              in.simulation,
              o.fixed ? Kind::fixed : Kind::adaptive,
              !to.out.empty(),
              !to.maps.empty(),
              inference,
              [&](MapFile &&map) { put_map(to, outputs, maps_put, map); },
              in.have_areas ? &in.areas : nullptr,
              in.own_areas,
              o.predict.empty() ? nullptr : &in.points,
              &in.points_through,
              in.crs};
  const Results res = run_model(r);
  if (maps_put != to.map_targets.size())
    throw Error("internal: " + std::to_string(maps_put) + " maps made for " +
                std::to_string(to.map_targets.size()) + " names");
  write_outputs(o, in, to, res, settings, outputs);
  report_written(o, to, res, start);
  check_report(true);
  return 0;
}

}  // namespace

void abandon_outputs() {
  if (g_outputs) g_outputs->abandon();
}

bool interrupted() { return g_signal != 0; }

namespace {

// What a failure says: memory that could not be had says what to do.
std::string message_of(const std::exception &e) {
  if (dynamic_cast<const std::bad_alloc *>(&e))
    return "not enough memory; use fewer threads (--threads) or allow more "
           "memory";
  return e.what();
}

}  // namespace

int main(int argc, char **argv, const Engine &engine) {
  g_program = engine.program;
  catch_signals();
  int signal = 0;
  {
    Options o;
    try {
      o = parse(argc, argv);
    } catch (const Usage &u) {
      std::fprintf(stderr, "%s: %s (see --help)\n", g_program,
                   u.what.c_str());
      return 2;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "%s: %s\n", g_program, message_of(e).c_str());
      return 2;
    }
    Progress progress(!o.quiet, ::isatty(2) == 1, g_program);
    try {
      return run(engine, o, progress);
    } catch (const Interrupted &) {
      signal = g_signal ? g_signal.load() : SIGINT;
    } catch (const std::exception &e) {
      progress.clear();
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", g_program, message_of(e).c_str());
      return 2;
    }
    progress.clear();
  }
  // The outputs are gone by now; die of the signal, as the caller expects.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: interrupted by %s; no output written\n",
               g_program, signal_name(signal));
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
  ::raise(signal);
  return 128 + signal;
}

}  // namespace zelvan::gwr::cli

#ifndef ZELVAN_GWR_CLI_NO_MAIN
int main(int argc, char **argv) { return zelvan::gwr::cli::main(argc, argv); }
#endif
