// What the steps of a run share: the run itself, the results a model's
// driver hands to the writing, the drivers, and what they have in common
// (the interrupt checks, the bandwidth search with its display, the areas
// of the maps).
#ifndef ZELVAN_GWR_CLI_RUN_H
#define ZELVAN_GWR_CLI_RUN_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "options.h"
#include "progress.h"
#include "zelvan_gwr.h"

namespace zelvan::gwr::cli {

// What every driver works with.
struct Run {
  const Engine &engine;
  const Options &o;
  Progress &progress;
  const Settings &settings;
  const Data &data;
  const Simulation &simulation;  // the demo's, with the true coefficients
  Kind kind;                     // of the bandwidths searched for
  bool table, maps;              // whether --out and --maps are wanted
  bool inference;                // the multiscale model's hat matrices
  // Writes each map to its temporary as soon as it is drawn, so that one
  // map at a time is held.
  MapSink put_map;
  // Read before any work: the areas of the maps (the --boundaries file's,
  // or a polygon layer's own, one per observation), the prediction points
  // with their id and kept columns, the coordinates' CRS for the maps
  // (their frame).
  const std::vector<Area> *areas = nullptr;
  bool own_areas = false;
  const Points *points = nullptr;
  const Passthrough *points_through = nullptr;
  Crs crs;
};

// What is written, formed before any file is.
struct Results {
  std::string table, predictions;
  std::string trials;  // the search's trials as a CSV table (--trials-out)
  // The Gaussian model's listwise table is written straight from its fit,
  // piece by piece, rather than formed whole first.
  std::optional<Local> local;
  std::ptrdiff_t points = 0;  // the prediction points
};

// The drivers, one per model.
Results run_gaussian(const Run &r);  // with the demo's comparison
Results run_glm(const Run &r);       // Poisson and binomial
Results run_multiscale(const Run &r);
Results run_mixed(const Run &r);  // global and local columns

// The demo: the simulated data, how well GWR recovers its coefficients,
// and the simulation as a CSV table.
Simulation simulated_data();
void print_recovery(const Run &r, const Global &global, const Local &local);
std::string simulation_csv(const Simulation &s);

// Throws Interrupted once SIGINT, SIGTERM, SIGHUP or SIGPIPE has arrived.
void checkpoint();
// The test build raises a signal at a named step: ZELVAN_TEST_RAISE=STEP
// for SIGINT, STEP:TERM, STEP:HUP, STEP:PIPE, STEP:KILL or STEP:STOP for
// the others; STEP:NOMEM throws std::bad_alloc there instead. Steps: read,
// lowest, trial, final, ftests, montecarlo, table (each piece of the
// listwise table), write, commit, and within the commit (outputs.cpp)
// journaled, linked, kept-K and in-K for the Kth file, decided.
void test_point(const std::string &step);

// Runs f; a failure whose cause is the scale of the data says so.
template <class F>
auto hinted(const Data &data, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const Interrupted &) {
    throw;
  } catch (const Error &e) {
    const std::string hint = scale_problem(data);
    if (hint.empty()) throw;
    throw Error(std::string(e.what()) + "; " + hint);
  }
}

const char *criterion_name(Criterion c);
// --bandwidth or --neighbours, if given.
std::optional<Bandwidth> given_bandwidth(const Options &o);

using Selector = std::function<Selection(const SearchHooks &)>;
// The bandwidth search with the progress display, reported: the bracket,
// the method and the number of trials, and the best few trials, or with
// --trials every trial as it is scored; per_trial: about how many passes
// over the observations a trial takes. describe_search: the library's
// account of the method (a search by select()), else a golden section.
// trials: the table of --trials-out, formed when it is asked for.
Selection choose(const Run &r, const char *name, double per_trial,
                 const Selector &select, const std::string &undefined,
                 bool describe_search, std::string &trials);

// The map style: the axes named after the coordinate columns and, for
// --boundaries, each observation's area, with the areas holding none or
// several and the observations in none or in two reported (a table and
// warnings). areas and matching hold what it points to.
MapStyle area_style(const Run &r, std::vector<Area> &areas,
                    Matching &matching);

// --collinearity: the local diagnostics at the fit's bandwidths (one per
// observation), reported.
Collinearity report_collinearity(const Run &r, const std::vector<double> &bw);
// Their map, after the model's own.
void add_condition_map(const Run &r, const Collinearity &c,
                       const Bandwidth &bw, const MapStyle &style);

}  // namespace zelvan::gwr::cli

#endif
