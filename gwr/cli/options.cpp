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

namespace cli {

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
  --id NAME           a column identifying each row, copied to the listwise
                      table's id column (default: the 1-based row number)
  --keep A,B,...      columns copied unchanged into the listwise table
bandwidth (default: --select aicc --adaptive):
  --bandwidth DIST    fixed bandwidth, a distance
  --neighbours K      adaptive: each observation's distance to its K-th
                      nearest observation, counting itself (K from 2 to
                      the number of observations)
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
  --out FILE          listwise table (CSV), one row per observation; FILE
                      is a new name or a regular file (a symbolic link is
                      followed only to a regular file); its folder is
                      created if missing
  --maps DIR          SVG maps of the local coefficients, t-values and R2
                      (DIR is created if missing; names that would
                      coincide get _2, _3, ...)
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
                      O(n K^2 + n^2 m) time and n K entries per matrix,
                      K the neighbours inside a bandwidth; above 20,000
                      observations they are not computed)
  --collinearity      local collinearity (Wheeler 2007): condition number,
                      VIF, correlations, variance-decomposition proportions,
                      in the report, the --out table and a map
  --boundaries FILE   GeoJSON polygons: --maps fill each observation's area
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
                      standard errors, ENP or AICc (automatic past 2000
                      observations, where they take (m + 1) n^2 reals)
  --inference         form them at any number of observations
prediction:
  --predict FILE.csv  points with the --coords and --x columns (same names)
  --predict-out OUT   where their local coefficients, predictions and
                      standard errors go (CSV; a new name or a regular file,
                      like --out)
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
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    std::string part = s.substr(start, comma - start);
    const std::size_t a = part.find_first_not_of(" \t");
    const std::size_t b = part.find_last_not_of(" \t");
    parts.push_back(a == std::string::npos ? "" : part.substr(a, b - a + 1));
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

}  // namespace

Options parse(int argc, char **argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::set<std::string> seen;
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
    if (arg.rfind("-", 0) == 0 && arg != "-") {
      const std::string key = arg == "--neighbors" ? "--neighbours" : arg;
      if (!seen.insert(key).second)
        throw Usage{arg + " is given more than once"};
    }
    auto take = [&]() -> std::string {
      if (!inline_value) {
        if (a + 1 >= args.size()) throw Usage{arg + " needs a value"};
        value = args[++a];
      }
      if (value.empty())
        throw Usage{arg + " needs a value, not an empty one"};
      return value;
    };
    auto names = [&]() {
      std::vector<std::string> v = split(take());
      for (const std::string &s : v)
        if (s.empty()) throw Usage{arg + " has an empty name in its list"};
      return v;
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
      o.columns.x = names();
    } else if (arg == "--coords") {
      const std::vector<std::string> c = names();
      if (c.size() != 2) throw Usage{"--coords takes two names, U,V"};
      o.columns.u = c[0];
      o.columns.v = c[1];
    } else if (arg == "--weights") {
      o.columns.weights = take();
    } else if (arg == "--id") {
      o.columns.id = take();
    } else if (arg == "--keep") {
      o.columns.keep = names();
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
        throw Usage{arg +
                    " must lie between 2 and the number of "
                    "observations (the first neighbour is the "
                    "observation itself)"};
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
    } else if (arg == "--montecarlo") {
      o.montecarlo = parse_number<std::ptrdiff_t>(arg, take());
      if (o.montecarlo < 1) throw Usage{"--montecarlo must be at least 1"};
    } else if (arg == "--seed") {
      o.seed = parse_number<std::uint64_t>(arg, take());
      o.have_seed = true;
    } else if (arg == "--no-f-tests") {
      flag();
      o.f_tests = false;
    } else if (arg == "--keep-bandwidth") {
      flag();
      o.keep_bandwidth = true;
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
        throw Usage{
            "--range takes two positive finite numbers, the lower "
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
    } else if (arg == "--multiscale") {
      flag();
      o.multiscale = true;
    } else if (arg == "--bandwidths") {
      for (const std::string &b : split(take())) {
        if (b.empty())
          throw Usage{"--bandwidths has an empty value in its list"};
        const double v = parse_number<double>(arg, b);
        if (!(v > 0) || !std::isfinite(v))
          throw Usage{"--bandwidths takes positive numbers, one per column"};
        o.bandwidths.push_back(v);
      }
    } else if (arg == "--no-standardise" || arg == "--no-standardize") {
      flag();
      o.standardise = false;
    } else if (arg == "--no-inference") {
      flag();
      o.inference = 0;
    } else if (arg == "--inference") {
      flag();
      o.inference = 1;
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

  if (o.multiscale) {
    if (o.have_bandwidth || o.have_neighbours || o.have_select)
      throw Usage{
          "--multiscale selects every bandwidth by AICc; give "
          "--bandwidths B0,B1,... to fix them instead of "
          "--bandwidth, --neighbours or --select"};
    if (o.adaptive && o.fixed)
      throw Usage{"give --adaptive or --fixed, not both"};
    if (!o.bandwidths.empty() && o.have_range)
      throw Usage{"--range bounds the search; --bandwidths has none"};
    if (o.fixed == false)
      for (double b : o.bandwidths)
        if (b != std::floor(b) || b < 2)
          throw Usage{
              "--bandwidths are whole numbers of neighbours (at "
              "least 2) with --adaptive; pass --fixed for "
              "distances"};
    if (seen.count("--inference") && seen.count("--no-inference"))
      throw Usage{"give --inference or --no-inference, not both"};
    if (o.family != gwr::Family::gaussian || !o.predict.empty() ||
        o.collinearity || o.demo)
      throw Usage{
          "--multiscale goes with the Gaussian model only, without "
          "--predict, --collinearity and --demo"};
    if (o.montecarlo > 0 || !o.f_tests)
      throw Usage{
          "--montecarlo and --no-f-tests test GWR's single "
          "bandwidth; they do not go with --multiscale"};
    if (o.have_range && o.range.lo < 2 && !o.fixed)
      throw Usage{
          "--range with --adaptive takes neighbour counts of at "
          "least 2"};
  } else if (!o.bandwidths.empty() || !o.standardise || o.inference >= 0) {
    throw Usage{
        "--bandwidths, --no-standardise, --inference and "
        "--no-inference go with --multiscale"};
  }
  if (o.have_bandwidth + o.have_neighbours + o.have_select > 1)
    throw Usage{"give one of --bandwidth, --neighbours and --select"};
  if (o.adaptive && o.fixed)
    throw Usage{"give --adaptive or --fixed, not both"};
  if ((o.adaptive || o.fixed) && !o.have_select &&
      (o.have_bandwidth || o.have_neighbours))
    throw Usage{"--adaptive and --fixed go with --select"};
  if (o.have_range && (o.have_bandwidth || o.have_neighbours))
    throw Usage{"--range goes with --select"};
  if ((o.have_seed || o.keep_bandwidth) && o.montecarlo == 0)
    throw Usage{"--seed and --keep-bandwidth go with --montecarlo"};
  if (o.predict.empty() != o.predict_out.empty())
    throw Usage{"--predict and --predict-out go together"};
  if (!o.boundaries.empty() && o.maps.empty())
    throw Usage{"--boundaries goes with --maps"};
  if (!o.offset.empty() && o.family != gwr::Family::poisson)
    throw Usage{"--offset goes with --family poisson"};
  if (o.family != gwr::Family::gaussian) {
    if (!o.predict.empty())
      throw Usage{"--predict goes with the Gaussian model only"};
    if (o.have_range)
      throw Usage{"--range goes with the Gaussian model only"};
    if (o.montecarlo > 0 || !o.f_tests)
      throw Usage{
          "--montecarlo and --no-f-tests go with the Gaussian model "
          "only"};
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
      throw Usage{
          "--demo takes only --dir, --threads, --full, --quiet and the "
          "tests' "
          "options (--montecarlo, --seed, --keep-bandwidth, --no-f-tests)"};
    if (!o.file.empty() || !o.columns.y.empty() || !o.columns.x.empty() ||
        !o.columns.u.empty() || !o.out.empty() || !o.maps.empty() ||
        !o.columns.id.empty() || !o.columns.keep.empty() ||
        o.have_bandwidth || o.have_neighbours || o.have_select ||
        o.have_range)
      throw Usage{
          "--demo takes only --dir, --threads, --full, --quiet and the "
          "tests' "
          "options (--montecarlo, --seed, --keep-bandwidth, --no-f-tests)"};
    return o;
  }
  if (o.file.empty()) throw Usage{"no input file (or --demo)"};
  if (o.columns.y.empty() || o.columns.u.empty())
    throw Usage{"--y and --coords are needed"};
  if (o.columns.x.empty() && !o.columns.intercept)
    throw Usage{"--no-intercept needs at least one --x column"};
  return o;
}

}  // namespace cli
