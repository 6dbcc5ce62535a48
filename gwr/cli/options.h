// The command line's options and their parsing.
#ifndef ZELVAN_GWR_CLI_OPTIONS_H
#define ZELVAN_GWR_CLI_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/gis.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr::cli {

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
  // --trials: every trial of the search on the display; --trials-out: as
  // a CSV table.
  bool trials = false;
  std::string trials_out;
  bool have_range = false;
  gwr::Bracket range;        // --range, the search's bracket
  gwr::Passthrough through;  // filled by the reader
  bool have_bandwidth = false, have_neighbours = false, have_select = false;
  bool adaptive = false, fixed = false;
  double bandwidth = 0;
  std::ptrdiff_t neighbours = 0;
  gwr::Criterion criterion = gwr::Criterion::aicc;
  std::ptrdiff_t montecarlo = 0;  // --montecarlo: replicates, 0 for none
  std::uint64_t seed = gwr::MonteCarloOptions{}.seed;
  bool keep_bandwidth = false, have_seed = false, f_tests = true;
  std::string predict, predict_out, boundaries, offset;
  bool collinearity = false;
  // --multiscale: a bandwidth per column; --bandwidths fixes them.
  bool multiscale = false, standardise = true;
  std::vector<double> bandwidths;
  int inference = -1;  // --no-inference 0, --inference 1
  gwr::Family family = gwr::Family::gaussian;
  // --global: the columns with one coefficient (mixed GWR); the
  // variability test (--variability-test, "research" to search each
  // variant's bandwidth) and --select-variables local|global.
  std::vector<std::string> global;
  bool mixed = false, variability = false, research = false;
  bool select_variables = false, from_global = false;
  // A vector layer: which one (--layer) and its points (--points); the
  // coordinates' CRS (--crs), a projection to planar ones (--project), or
  // longitude and latitude taken as planar (--planar).
  gwr::LayerOptions layer;
  std::string crs, project;
  bool planar = false;
};

// Parses the arguments; throws Usage. --help prints the usage and exits.
Options parse(int argc, char **argv);

}  // namespace zelvan::gwr::cli

#endif
