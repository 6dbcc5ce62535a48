// Parsing the command line.
#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace zelvan::gwr::cli {

namespace {

// The text is a raw string, printed as it stands, so its layout here is what the user sees; a
// closing parenthesis directly followed by a double quote would end it early. Nothing ties it to
// the parsers below: an option, default or limit changed in the code has to be changed here by
// hand.
constexpr const char *kUsage = R"(usage:
  zelvan-gwr FILE.csv --y NAME --x A,B,... --coords U,V [options]
  zelvan-gwr LAYER --y NAME --x A,B,... [--points centroid|surface] [options]
  zelvan-gwr --demo [--dir DIR] [--threads N]
  zelvan-gwr --help | --version

Calibrates a geographically weighted regression with a bi-square kernel and
prints the global and the local model.

data (FILE: a CSV table, read by zelvan itself, or any vector layer GDAL
reads: GeoPackage, shapefile, GeoJSON, FlatGeobuf, ...; a file ending in
.csv, .tsv, .txt or .dat, or one GDAL does not recognise, is CSV):
  --y NAME            response column (a field of a layer)
  --x A,B,...         explanatory columns; an intercept is added
  --coords U,V        planar coordinate columns (a layer: the points of its
                      geometry unless given)
  --layer NAME        the layer of a file that holds several
  --points centroid|surface
                      a polygon layer's coordinates: each polygon's
                      centroid, or its point on surface (always inside it)
  --crs EPSG:CODE     the coordinate reference system of a CSV file's
                      coordinates (a layer has its own)
  --project auto|EPSG:CODE
                      longitude and latitude into planar coordinates:
                      auto, an azimuthal equidistant projection centred on
                      the data (the report gives its largest distance
                      error), or the projected CRS given
  --planar            use longitude and latitude as planar coordinates
                      (refused otherwise: a CRS in degrees, or coordinate
                      columns named lon, lat, long, lng, longitude,
                      latitude or *_deg, without a projected --crs)
  --weights NAME      prior weights (non-negative)
  --no-intercept      add no intercept column
  --delimiter C       field separator (default ","; "tab" for a tab;
                      "space" or "whitespace" for runs of spaces and tabs,
                      blanks at either end of a line ignored)
  --na omit           leave out the rows with a missing value (an empty
                      field or NA) in a used column (--y, --x, --coords,
                      --weights, --offset), saying how many; the id column
                      keeps the rows' numbers in the file (default: refuse
                      the file)
  --id NAME           a column identifying each row, copied to the listwise
                      table's id column (default: the 1-based row number)
  --keep A,B,...      columns copied unchanged into the listwise table
bandwidth (default: --select aicc --adaptive):
  --bandwidth DIST    fixed bandwidth, a distance
  --neighbours K      adaptive: each observation's distance to its K-th
                      nearest observation, counting itself (K from 2 to
                      the number of observations)
  --select aicc|aic|bic|cv
                      search for the bandwidth of least criterion: every K
                      where that is affordable, else golden section and a
                      scan near its best; the report gives the bracket, the
                      method, the number of trials and the best five
  --adaptive, --fixed the kind of bandwidth searched for
  --range LO,HI       the bracket of the search: neighbour counts or
                      distances (default: the lowest non-singular bandwidth
                      to the whole data; past 50000 observations to 1000
                      neighbours)
  --full              fit every local model over all observations instead
                      of the neighbours gathered from a spatial index (the
                      same results, far slower; for comparison)
output:
  --out FILE          listwise table, one row per observation: a vector
                      layer for the extension of a format GDAL writes
                      (.gpkg, .fgb, .geojson, .shz, ...) with each
                      observation's geometry and the input's CRS, else CSV;
                      FILE is a new name or a regular file (a symbolic link
                      is followed only to a regular file); its folder is
                      created if missing
  --maps DIR          SVG maps of the local coefficients, t-values and R2
                      (DIR is created if missing; names that would
                      coincide get _2, _3, ...)
  --trials            print every trial of the bandwidth search, in the
                      order tried
  --trials-out FILE   every trial as a CSV table (bandwidth, criterion,
                      why it is undefined where it is inf); FILE as --out
  --threads N         threads (default: every core); results do not depend
                      on it
  --quiet             no progress display (on a terminal a line that
                      updates; otherwise one line per phase)
tests of non-stationarity:
  --montecarlo N      Monte Carlo test: N permutations of the locations,
                      each recalibrated with the bandwidth re-selected by
                      the same search (or, for a given bandwidth, kept).
                      A re-selected replicate searches data without
                      spatial pattern, whose best K is near n / 2: at
                      n = 10,000 about 40 CPU minutes each, where a kept
                      one takes 2 CPU s
  --seed S            seed of the permutations (default 19980101)
  --keep-bandwidth    keep the selected bandwidth in every replicate
  --no-f-tests        skip the F tests of Leung, Mei and Zhang (they take
                      O(n K^2 + n m^2) time and n K entries of one matrix
                      at a time, K the neighbours inside a bandwidth)
  --collinearity      local collinearity (Wheeler 2007): condition number,
                      VIF, correlations, variance-decomposition proportions,
                      in the report, the --out table and a map
  --boundaries FILE   polygons of any vector format GDAL reads: --maps fill
                      each observation's area (a polygon layer's maps fill
                      its own polygons without it)
multiscale GWR (Fotheringham, Yang and Kang 2017):
  --multiscale        a bandwidth per column, fitted by backfitting from the
                      GWR at one common bandwidth; every bandwidth searched
                      by AICc (within --range if given), --adaptive (the
                      default) or --fixed
  --bandwidths B0,B1,...
                      calibrate at these bandwidths, one per column, the
                      intercept first, without a search: neighbour counts
                      with --adaptive, distances with --fixed
  --no-standardise    fit the columns and the response as they are (by
                      default each non-constant column and the response
                      become (value - mean) / sd, sd with divisor n)
  --no-inference      no hat matrices of the columns: estimates without
                      standard errors, ENP or AICc (automatic past 10000
                      observations: their time grows like n^2 times the
                      bandwidths)
  --inference         form them at any number of observations
prediction:
  --predict FILE      points with the --coords and --x columns (same names),
                      or a layer of points with the --x fields
  --predict-out OUT   where their local coefficients, predictions and
                      standard errors go (CSV, or a layer of points by its
                      extension; a new name or a regular file, like --out)
mixed GWR (Brunsdon, Fotheringham and Charlton 1999):
  --global A,B,...    these columns get one global coefficient, the others
                      stay local (Intercept names the intercept); the
                      bandwidth is given or searched as for GWR, on the
                      mixed model's criterion
  --variability-test [research]
                      for each local column, the model with it made global
                      at the same bandwidth (research: its bandwidth
                      searched again), and the difference of the criterion
                      (Nakaya et al. 2005): positive is evidence that the
                      coefficient varies over space
  --select-variables local|global
                      from every column local (or global), move one
                      column at a time while the criterion improves, at the
                      run's bandwidth; prints the path and the chosen model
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

Errors print one line and exit with status 2. Every output of a run is
written under a temporary name and renamed into place only when all are
complete: a failure or an interrupt (SIGINT, SIGTERM) leaves no output.
)";

// Names separated by commas, with the spaces and tabs around each taken
// off, as the reader takes them off the header.
std::vector<std::string> split(const std::string &s) {
  // Always returns at least one part, and keeps empty ones for the caller to refuse: "A, B" gives
  // A and B, "A,,B" has an empty part in the middle, and "A," one at the end. Spaces inside a name
  // stay.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    // With no comma left, comma is npos and the length is far too large; substr then stops at the
    // end of the text. A start equal to the size, after a trailing comma, is still valid and gives
    // an empty part.
    std::string part = s.substr(start, comma - start);
    const std::size_t a = part.find_first_not_of(" \t");
    const std::size_t b = part.find_last_not_of(" \t");
    // A part of nothing but blanks has no first character to keep, so it becomes empty instead of
    // being cut at npos.
    parts.push_back(a == std::string::npos ? "" : part.substr(a, b - a + 1));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// Reads the whole text as a T or throws Usage naming the option. from_chars does not depend on the
// locale and skips no leading blanks; it takes no plus sign, and no minus sign for an unsigned
// type such as the seed.
template <class T>
T parse_number(const std::string &option, const std::string &text) {
  T value{};
  const char *end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  // The second condition refuses text left over after a number: "12km" stops at the k, and "30.5"
  // read as an integer stops at the point. The first catches empty text and values out of the
  // type's range.
  if (r.ec != std::errc() || r.ptr != end)
    throw Usage{option + ": not a number: \"" + text + "\""};
  return value;
}

// One argument of the list: its name, and its value when given as
// --name=VALUE or, for an option that takes one, as the next argument.
class Argument {
 public:
  // Keeps a reference to the caller's index, so that take() can move the loop in read_arguments
  // past a value. The constructor itself does not move it.
  Argument(const std::vector<std::string> &args, std::size_t &at)
      : args_(args), at_(at), name_(args[at]) {
    // Only names starting with two dashes are split, so a file called a=b.csv stays whole. The
    // split is at the first equals sign: --out=a=b.csv gives the name --out and the value a=b.csv.
    if (name_.rfind("--", 0) != 0) return;
    const std::size_t eq = name_.find('=');
    if (eq == std::string::npos) return;
    value_ = name_.substr(eq + 1);
    name_ = name_.substr(0, eq);
    inline_value_ = true;
  }

  const std::string &name() const { return name_; }
  bool is(const char *name) const { return name_ == name; }
  // An option, not a file name ("-" alone is a file name).
  bool is_option() const { return name_.rfind("-", 0) == 0 && name_ != "-"; }

  // The option's value, which may not be empty.
  std::string take() {
    // The next argument is taken whatever it looks like, so a value may start with a dash. Each
    // call without an inline value moves the index once more, so an option must call take() only
    // once.
    if (!inline_value_) {
      if (at_ + 1 >= args_.size()) throw Usage{name_ + " needs a value"};
      value_ = args_[++at_];
    }
    // Catches both --out= and an empty quoted argument. The checks further down read an empty
    // string as an option that was not given, so an empty value would otherwise pass unnoticed.
    if (value_.empty())
      throw Usage{name_ + " needs a value, not an empty one"};
    return value_;
  }
  // The option's value as a list of names, none of them empty.
  std::vector<std::string> names() {
    std::vector<std::string> v = split(take());
    for (const std::string &s : v)
      if (s.empty()) throw Usage{name_ + " has an empty name in its list"};
    return v;
  }
  // An option that takes no value.
  void flag() const {
    // An option without a value has to call this: otherwise --quiet=no would be accepted and would
    // turn quiet on.
    if (inline_value_) throw Usage{name_ + " takes no value"};
  }

 private:
  // Both references belong to read_arguments; an Argument lives for one turn of its loop and must
  // not outlive the list or the index.
  const std::vector<std::string> &args_;
  std::size_t &at_;
  std::string name_, value_;
  bool inline_value_ = false;
};

// Each option once; --neighbors is --neighbours.
void note_once(const Argument &arg, std::set<std::string> &seen) {
  // File names are left to input_file, which has its own message for a second one.
  if (!arg.is_option()) return;
  // The name is compared without its value, so --out=a.csv and --out b.csv clash. One key for both
  // spellings makes --neighbours 30 --neighbors 40 an error too, instead of letting the last one
  // win.
  const std::string key = arg.is("--neighbors") ? "--neighbours" : arg.name();
  if (!seen.insert(key).second)
    throw Usage{arg.name() + " is given more than once"};
}

// The options of each group: true when arg is one of them.

bool data_option(Argument &arg, Columns &c) {
  // As in the other groups, a branch that matches consumes the option's value, if it has one, and
  // the function returns true. Without a match nothing is consumed and the index stays put, which
  // is what lets read_arguments offer the same argument to the next group.
  if (arg.is("--y")) {
    c.y = arg.take();
  } else if (arg.is("--x")) {
    c.x = arg.names();
  } else if (arg.is("--coords")) {
    const std::vector<std::string> uv = arg.names();
    if (uv.size() != 2) throw Usage{"--coords takes two names, U,V"};
    c.u = uv[0];
    c.v = uv[1];
  } else if (arg.is("--weights")) {
    c.weights = arg.take();
  } else if (arg.is("--id")) {
    c.id = arg.take();
  } else if (arg.is("--keep")) {
    c.keep = arg.names();
  } else if (arg.is("--no-intercept")) {
    arg.flag();
    c.intercept = false;
  } else if (arg.is("--delimiter")) {
    const std::string d = arg.take();
    // Besides the word tab, a backslash followed by t is taken, as a shell passes it on when typed
    // in quotes. A real tab character is one character long and comes through the last branch with
    // the same result.
    if (d == "tab" || d == "\\t")
      c.delimiter = '\t';
    else if (d == "space" || d == " " || d == "whitespace")
      c.delimiter = ' ';  // any run of blanks
    else if (d.size() == 1 && d != "\"" && d != "\n" && d != "\r")
      c.delimiter = d[0];
    else
      throw Usage{
          "--delimiter takes one character other than a quote, tab or "
          "space"};
  } else if (arg.is("--na")) {
    // The word is required even though it is the only one accepted; the default of refusing a file
    // with missing values has no word of its own.
    if (arg.take() != "omit") throw Usage{"--na takes omit"};
    c.na_omit = true;
  } else {
    return false;
  }
  return true;
}

// Layers and coordinate systems.
bool gis_option(Argument &arg, Options &o) {
  if (arg.is("--layer")) {
    o.layer.layer = arg.take();
  } else if (arg.is("--points")) {
    // Without this option points stays PointsFrom::geometry. check_model and check_demo compare
    // with that value to see whether --points was given, so neither word may map to it.
    const std::string p = arg.take();
    if (p == "centroid")
      o.layer.points = PointsFrom::centroid;
    else if (p == "surface")
      o.layer.points = PointsFrom::surface;
    else
      throw Usage{"--points takes centroid or surface"};
  } else if (arg.is("--crs")) {
    o.crs = arg.take();
  } else if (arg.is("--project")) {
    o.project = arg.take();
  } else if (arg.is("--planar")) {
    arg.flag();
    o.planar = true;
  } else {
    return false;
  }
  return true;
}

// Names are matched exactly, in lower case; AICc or CV is refused.
Criterion criterion_named(const std::string &c) {
  if (c == "aicc") return Criterion::aicc;
  if (c == "aic") return Criterion::aic;
  if (c == "bic") return Criterion::bic;
  if (c == "cv") return Criterion::cv;
  throw Usage{"--select takes aicc, aic, bic or cv"};
}

bool bandwidth_option(Argument &arg, Options &o) {
  if (arg.is("--bandwidth")) {
    o.bandwidth = parse_number<double>(arg.name(), arg.take());
    // Written as a negated comparison so that NaN, which from_chars accepts as a number, fails as
    // well. Infinity is greater than 0 and needs the second test.
    if (!(o.bandwidth > 0) || !std::isfinite(o.bandwidth))
      throw Usage{"--bandwidth must be a positive distance"};
    o.have_bandwidth = true;
  } else if (arg.is("--neighbours") || arg.is("--neighbors")) {
    o.neighbours = parse_number<std::ptrdiff_t>(arg.name(), arg.take());
    // An observation counts as its own first neighbour, so K = 1 would give a bandwidth of
    // distance 0. The upper limit depends on the data, which have not been read yet.
    if (o.neighbours < 2)
      throw Usage{arg.name() +
                  " must lie between 2 and the number of "
                  "observations (the first neighbour is the "
                  "observation itself)"};
    o.have_neighbours = true;
  } else if (arg.is("--select")) {
    // The criterion has a default, so its value alone cannot tell whether the user chose it.
    // have_select records that, and the checks of conflicting options rely on it.
    o.criterion = criterion_named(arg.take());
    o.have_select = true;
  } else if (arg.is("--adaptive")) {
    arg.flag();
    // Two flags rather than one choice: the checks can then tell a contradiction from neither
    // being given, which leaves the default.
    o.adaptive = true;
  } else if (arg.is("--fixed")) {
    arg.flag();
    o.fixed = true;
  } else if (arg.is("--range")) {
    const std::vector<std::string> r = split(arg.take());
    if (r.size() != 2) throw Usage{"--range takes two numbers, LO,HI"};
    o.range.lo = parse_number<double>(arg.name(), r[0]);
    o.range.hi = parse_number<double>(arg.name(), r[1]);
    // The negated comparisons also refuse NaN at either end. A finite upper end bounds the lower
    // one, so only hi is tested for infinity. Equal ends pass: 40,40 leaves a single bandwidth.
    if (!(o.range.lo > 0) || !(o.range.lo <= o.range.hi) ||
        !std::isfinite(o.range.hi))
      throw Usage{
          "--range takes two positive finite numbers, the lower "
          "first"};
    o.have_range = true;
  } else if (arg.is("--full")) {
    arg.flag();
    o.full = true;
  } else {
    return false;
  }
  return true;
}

bool output_option(Argument &arg, Options &o) {
  if (arg.is("--out")) {
    o.out = arg.take();
  } else if (arg.is("--maps")) {
    o.maps = arg.take();
  } else if (arg.is("--threads")) {
    o.threads = parse_number<int>(arg.name(), arg.take());
    // Zero is not a way to ask for every core; that is what leaving the option out does.
    if (o.threads < 1) throw Usage{"--threads must be at least 1"};
  } else if (arg.is("--quiet")) {
    arg.flag();
    o.quiet = true;
  } else if (arg.is("--trials")) {
    arg.flag();
    o.trials = true;
  } else if (arg.is("--trials-out")) {
    o.trials_out = arg.take();
  } else {
    return false;
  }
  return true;
}

// The tests of non-stationarity, collinearity and the areas of the maps.
bool test_option(Argument &arg, Options &o) {
  if (arg.is("--montecarlo")) {
    o.montecarlo = parse_number<std::ptrdiff_t>(arg.name(), arg.take());
    // Zero is kept to mean that no test was asked for: check_companions and the other checks read
    // montecarlo == 0 that way.
    if (o.montecarlo < 1) throw Usage{"--montecarlo must be at least 1"};
  } else if (arg.is("--seed")) {
    o.seed = parse_number<std::uint64_t>(arg.name(), arg.take());
    // The seed has a default and 0 is a valid seed, so a flag of its own tells whether it was
    // given.
    o.have_seed = true;
  } else if (arg.is("--no-f-tests")) {
    arg.flag();
    o.f_tests = false;
  } else if (arg.is("--keep-bandwidth")) {
    arg.flag();
    o.keep_bandwidth = true;
  } else if (arg.is("--collinearity")) {
    arg.flag();
    o.collinearity = true;
  } else if (arg.is("--boundaries")) {
    o.boundaries = arg.take();
  } else {
    return false;
  }
  return true;
}

bool multiscale_option(Argument &arg, Options &o) {
  if (arg.is("--multiscale")) {
    arg.flag();
    o.multiscale = true;
  } else if (arg.is("--bandwidths")) {
    // Uses split() and not names() so that the message can speak of a value. The values stay
    // doubles, as --fixed or --adaptive may still follow; whether they must be whole is decided in
    // check_multiscale once every argument is read.
    for (const std::string &b : split(arg.take())) {
      if (b.empty())
        throw Usage{"--bandwidths has an empty value in its list"};
      const double v = parse_number<double>(arg.name(), b);
      if (!(v > 0) || !std::isfinite(v))
        throw Usage{"--bandwidths takes positive numbers, one per column"};
      o.bandwidths.push_back(v);
    }
  } else if (arg.is("--no-standardise") || arg.is("--no-standardize")) {
    arg.flag();
    o.standardise = false;
  } else if (arg.is("--no-inference")) {
    arg.flag();
    // inference has three states: 0 for none, 1 for forming them at any size, and negative while
    // neither option was given, which leaves the choice to the number of observations.
    o.inference = 0;
  } else if (arg.is("--inference")) {
    arg.flag();
    o.inference = 1;
  } else {
    return false;
  }
  return true;
}

Family family_named(const std::string &f) {
  if (f == "gaussian") return Family::gaussian;
  if (f == "poisson") return Family::poisson;
  if (f == "binomial") return Family::binomial;
  throw Usage{"--family takes gaussian, poisson or binomial"};
}

// Mixed GWR, its variability test and the selection of local columns.
bool mixed_option(Argument &arg, const std::vector<std::string> &args,
                  std::size_t &at, Options &o) {
  if (arg.is("--global")) {
    o.global = arg.names();
    // Set apart from the list of names so that the checks ask one flag whether a mixed model was
    // requested.
    o.mixed = true;
  } else if (arg.is("--variability-test")) {
    // An optional word: research, inline or as the next argument.
    if (arg.name() != args[at]) {
      // name() has lost everything from the equals sign on, so it differs from args[at] exactly
      // when a value was given inline. take() then returns that value and leaves the index alone.
      if (arg.take() != "research")
        throw Usage{"--variability-test takes no value or research"};
      o.research = true;
    } else if (at + 1 < args.size() && args[at + 1] == "research") {
      // The next argument is consumed only if it is this very word, so in "--variability-test
      // data.csv" the file name is left for input_file. An input file itself called research
      // cannot directly follow the option; written as ./research it can.
      o.research = true;
      ++at;
    }
    o.variability = true;
  } else if (arg.is("--select-variables")) {
    const std::string from = arg.take();
    if (from != "local" && from != "global")
      throw Usage{"--select-variables takes local or global"};
    o.select_variables = true;
    // check_mixed and run_mixed ask select_variables whether a selection is wanted; from_global
    // only tells where its path starts and means nothing without it.
    o.from_global = from == "global";
  } else {
    return false;
  }
  return true;
}

// Prediction, the count and binary responses, and the demo.
bool model_option(Argument &arg, Options &o) {
  if (arg.is("--predict")) {
    o.predict = arg.take();
  } else if (arg.is("--predict-out")) {
    o.predict_out = arg.take();
  } else if (arg.is("--offset")) {
    // The name is only stored here. Whether the family allows an offset is left to
    // check_companions, as --family may come later on the command line.
    o.offset = arg.take();
  } else if (arg.is("--family")) {
    o.family = family_named(arg.take());
  } else if (arg.is("--demo")) {
    arg.flag();
    o.demo = true;
  } else if (arg.is("--dir")) {
    o.dir = arg.take();
  } else {
    return false;
  }
  return true;
}

// The input file: the one argument that is not an option.
void input_file(const Argument &arg, Options &o) {
  // Reached only after every group has declined the argument, so anything that looks like an
  // option here is unknown. A lone "-" passes as a file name.
  if (arg.is_option()) throw Usage{"unknown option " + arg.name()};
  if (!o.file.empty())
    throw Usage{"more than one input file: " + o.file + " and " + arg.name()};
  o.file = arg.name();
}

// Reads every argument into o; returns the options given.
std::set<std::string> read_arguments(int argc, char **argv, Options &o) {
  // Copies the arguments without the program's name, so index 0 is the first thing the user typed.
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::set<std::string> seen;
  for (std::size_t a = 0; a < args.size(); ++a) {
    // The Argument gets the loop's own index. In "--y price --quiet" take() moves a from 0 to 1
    // while reading price, and the loop's ++a then goes on to --quiet.
    Argument arg(args, a);
    note_once(arg, seen);
    // Answered in the order of the arguments and ahead of the checks in parse(), so it needs no
    // input file. An error in an earlier argument is still reported first, and a --help that
    // follows an option needing a value is taken as that value.
    if (arg.is("--help") || arg.is("-h")) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg.is("--version")) {
      // The name and the version are joined as adjacent literals, so ZELVAN_VERSION must be
      // defined as a quoted string.
      std::puts("zelvan-gwr " ZELVAN_VERSION);
      std::exit(0);
    }
    // The first group that knows the option ends the chain, so a name must belong to one group
    // only. mixed_option also gets the list and the index, because it has to look at the next
    // argument before deciding to consume it.
    if (!data_option(arg, o.columns) && !gis_option(arg, o) &&
        !bandwidth_option(arg, o) && !output_option(arg, o) &&
        !test_option(arg, o) && !multiscale_option(arg, o) &&
        !mixed_option(arg, args, a, o) &&
        !model_option(arg, o))
      input_file(arg, o);
  }
  return seen;
}

// What --multiscale allows, and the options that need it.
void check_multiscale(const Options &o, const std::set<std::string> &seen) {
  if (!o.multiscale) {
    // standardise starts out true and inference negative, so any other state shows that one of
    // these options was given. A default changed in Options would make this refuse ordinary runs.
    if (!o.bandwidths.empty() || !o.standardise || o.inference >= 0)
      throw Usage{
          "--bandwidths, --no-standardise, --inference and "
          "--no-inference go with --multiscale"};
    return;
  }
  if (o.have_bandwidth || o.have_neighbours || o.have_select)
    throw Usage{
        "--multiscale selects every bandwidth by AICc; give "
        "--bandwidths B0,B1,... to fix them instead of "
        "--bandwidth, --neighbours or --select"};
  if (o.adaptive && o.fixed)
    throw Usage{"give --adaptive or --fixed, not both"};
  // With every bandwidth given there is nothing left to search, so a range could only be ignored;
  // it is refused instead.
  if (!o.bandwidths.empty() && o.have_range)
    throw Usage{"--range bounds the search; --bandwidths has none"};
  // Tests fixed and not adaptive, since neighbour counts are the default when neither is given.
  // The values 40.5 and 1 are refused here, while both are valid distances with --fixed.
  if (o.fixed == false)
    for (double b : o.bandwidths)
      if (b != std::floor(b) || b < 2)
        throw Usage{
            "--bandwidths are whole numbers of neighbours (at "
            "least 2) with --adaptive; pass --fixed for "
            "distances"};
  // o.inference holds only the last of the two options, so the contradiction can be seen only in
  // the set of names given.
  if (seen.count("--inference") && seen.count("--no-inference"))
    throw Usage{"give --inference or --no-inference, not both"};
  if (o.family != Family::gaussian || !o.predict.empty() || o.collinearity ||
      o.demo)
    throw Usage{
        "--multiscale goes with the Gaussian model only, without "
        "--predict, --collinearity and --demo"};
  // f_tests starts out true, so false means that --no-f-tests was given. It is refused even though
  // it asks for less, because there is no such test here to leave out.
  if (o.montecarlo > 0 || !o.f_tests)
    throw Usage{
        "--montecarlo and --no-f-tests test GWR's single "
        "bandwidth; they do not go with --multiscale"};
  // Only the lower end can be judged now. That both ends are whole and no larger than the number
  // of observations is checked in search_range, once the data are known.
  if (o.have_range && o.range.lo < 2 && !o.fixed)
    throw Usage{
        "--range with --adaptive takes neighbour counts of at "
        "least 2"};
}

// What the mixed model goes with.
void check_mixed(const Options &o) {
  // Any one of the three options makes the restrictions below apply, even when no column is named
  // global.
  if (!o.mixed && !o.variability && !o.select_variables) return;
  if (o.multiscale || o.demo)
    throw Usage{
        "--global, --variability-test and --select-variables go with the "
        "model of a file, not --multiscale or --demo"};
  // The criterion is looked at only when --select was given, so --select aicc passes and the other
  // three are refused.
  if (o.family != Family::gaussian &&
      (!o.maps.empty() || (o.have_select && o.criterion != Criterion::aicc)))
    throw Usage{
        "the Poisson and binomial mixed models are selected by AICc and "
        "have no --maps"};
  if (!o.predict.empty() || o.collinearity || o.montecarlo > 0 || !o.f_tests)
    throw Usage{
        "--global, --variability-test and --select-variables do not go "
        "with --predict, --collinearity, --montecarlo or --no-f-tests"};
}

// The options that go only with others.
void check_companions(const Options &o) {
  // The flags add up as integers: --bandwidth with --select gives 1 + 0 + 1 = 2 and is refused.
  // None at all is fine and leaves the default search.
  if (o.have_bandwidth + o.have_neighbours + o.have_select > 1)
    throw Usage{"give one of --bandwidth, --neighbours and --select"};
  if (o.adaptive && o.fixed)
    throw Usage{"give --adaptive or --fixed, not both"};
  // Alone, --adaptive or --fixed is accepted, as a search is the default. Next to a given
  // bandwidth it would be redundant or contradict the kind that option already implies.
  if ((o.adaptive || o.fixed) && !o.have_select &&
      (o.have_bandwidth || o.have_neighbours))
    throw Usage{"--adaptive and --fixed go with --select"};
  if (o.have_range && (o.have_bandwidth || o.have_neighbours))
    throw Usage{"--range goes with --select"};
  // Without permutations there is nothing to seed and no replicate to keep a bandwidth for, so the
  // options are refused instead of being ignored.
  if ((o.have_seed || o.keep_bandwidth) && o.montecarlo == 0)
    throw Usage{"--seed and --keep-bandwidth go with --montecarlo"};
  // Unequal means that exactly one of the two is empty; both given or both absent passes.
  if (o.predict.empty() != o.predict_out.empty())
    throw Usage{"--predict and --predict-out go together"};
  if (!o.boundaries.empty() && o.maps.empty())
    throw Usage{"--boundaries goes with --maps"};
  if (!o.offset.empty() && o.family != Family::poisson)
    throw Usage{"--offset goes with --family poisson"};
  if (o.planar && !o.project.empty())
    throw Usage{"give --project or --planar, not both"};
}

// The trials are those of a search of one bandwidth.
void check_trials(const Options &o) {
  // Either option alone is enough to need a search: one prints the trials, the other writes them.
  if (!o.trials && o.trials_out.empty()) return;
  if (o.multiscale)
    throw Usage{
        "--trials and --trials-out list the search of one bandwidth; "
        "--multiscale searches one per column in every iteration"};
  if (o.have_bandwidth || o.have_neighbours)
    throw Usage{
        "--trials and --trials-out go with a bandwidth search, not "
        "--bandwidth or --neighbours"};
}

// What the Poisson and binomial models do without.
void check_family(const Options &o) {
  // All the restrictions below are for the other two families, so the default family leaves at
  // once.
  if (o.family == Family::gaussian) return;
  if (!o.predict.empty())
    throw Usage{"--predict goes with the Gaussian model only"};
  if (o.montecarlo > 0 || !o.f_tests)
    throw Usage{
        "--montecarlo and --no-f-tests go with the Gaussian model "
        "only"};
  if (o.have_select && o.criterion == Criterion::cv)
    throw Usage{
        "--family " +
        std::string(o.family == Family::poisson ? "poisson" : "binomial") +
        " selects its bandwidth by AICc; --select cv is for the "
        "Gaussian model"};
}

// The demo makes its own data and names its own outputs.
void check_demo(const Options &o) {
  // One message serves both checks below, so the list in it has to follow any change to what they
  // refuse.
  const char *only =
      "--demo takes only --dir, --threads, --full, --quiet and the "
      "tests' "
      "options (--montecarlo, --seed, --keep-bandwidth, --no-f-tests)";
  if (!o.predict.empty() || !o.boundaries.empty() ||
      o.family != Family::gaussian || !o.layer.layer.empty() ||
      o.layer.points != PointsFrom::geometry || !o.crs.empty() ||
      !o.project.empty() || o.planar)
    throw Usage{only};
  if (!o.file.empty() || !o.columns.y.empty() || !o.columns.x.empty() ||
      !o.columns.u.empty() || !o.out.empty() || !o.maps.empty() ||
      !o.columns.id.empty() || !o.columns.keep.empty() || o.have_bandwidth ||
      o.have_neighbours || o.have_select || o.have_range)
    throw Usage{only};
}

// A model of a file: the file and the columns it needs.
void check_model(const Options &o) {
  if (o.file.empty()) throw Usage{"no input file (or --demo)"};
  // Decides two things: a layer brings its own geometry and can do without --coords, while a CSV
  // file must name them and cannot take --layer or --points.
  const bool layer = is_layer(o.file);
  // Testing u is enough for both coordinates, because data_option sets u and v together from
  // exactly two names.
  if (o.columns.y.empty() || (o.columns.u.empty() && !layer))
    throw Usage{"--y and --coords are needed"};
  if (!layer &&
      (!o.layer.layer.empty() || o.layer.points != PointsFrom::geometry))
    throw Usage{
        "--layer and --points go with a vector layer, not a CSV "
        "file"};
  // A model of the intercept alone is allowed; what is refused is a model without any column.
  if (o.columns.x.empty() && !o.columns.intercept)
    throw Usage{"--no-intercept needs at least one --x column"};
}

}  // namespace

// Reads everything first and checks afterwards, so the order of the options on the command line
// does not matter to the checks. The first check that fails throws Usage, so their order decides
// which message a doubtful combination gets. No check here uses the data: limits such as the
// number of observations are left to the run.
Options parse(int argc, char **argv) {
  Options o;
  const std::set<std::string> seen = read_arguments(argc, argv, o);
  check_multiscale(o, seen);
  check_mixed(o);
  check_companions(o);
  check_trials(o);
  check_family(o);
  // The demo needs neither a file nor columns, so it gets its own check in place of check_model,
  // which would refuse it for having no input file.
  if (o.demo)
    check_demo(o);
  else
    check_model(o);
  return o;
}

}  // namespace zelvan::gwr::cli
