// zelvan-gwr's prediction, collinearity, Poisson and binomial models and
// boundaries: outputs that agree with the library, and clear failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/programs.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;
using support::column;
using support::Result;
using support::slurp;
using support::table;

// Fixture for every test here: it writes a CSV into dir, runs the program on it and looks at the
// exit status, the two output streams and the files left behind.
class Analysis : public support::InFolder {
 protected:
  Analysis() : InFolder("zelvan-an") {}

  // Nothing is quoted on the way: args is joined to the program's path by one blank and handed on
  // as a single command string. A caller therefore writes each option with its leading blank and
  // would have to quote a value that holds one.
  Result run(const std::string &args) {
    return support::shell(dir, std::string(ZELVAN_GWR_CLI) + " " + args);
  }
  // Names are relative to dir and the walk is recursive. Folders count as entries too, so a maps
  // folder shows up as "maps" even when it is empty.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      names.insert(fs::relative(e.path(), dir).string());
    return names;
  }
  // The dense sample with counts and a 0/1 response beside y, and the
  // expected counts E.
  fs::path sample_csv(std::ptrdiff_t n = 150) {
    // dense::sample gives x in blocks of n values, one block per column: x1 starts at n and x2 at
    // 2n. The first block is not written to the CSV.
    const gwr::Data d = dense::sample(n, 2, false);
    // The seed is fixed, so the same n gives the same file on each call. Each row draws E, then
    // the uniform behind yes, then the count; changing that order or adding a draw changes the
    // later values, and with them the numbers quoted in the expected messages of the error cases.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> e(5, 15), unit(0, 1);
    std::string text = "y,x1,x2,east,north,E,count,yes\n";
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const double x1 = d.x[n + i], u = d.u[i];
      const double E = e(rng);
      // The log of the mean count is log(E) - 1 plus a slope on x1 that grows eastwards, from 0 at
      // u = 0 to 0.3 at u = 10. With E = 10, x1 = 1 and u = 10 the mean is 10 exp(-0.7), about
      // 4.97. The varying slope gives the local fits something to find.
      std::poisson_distribution<int> pois(E *
                                          std::exp(-1 + 0.3 * x1 * u / 10));
      // The logistic slope on x1 changes sign across the map: -1 at u = 0, 0 at u = 5 and 1 at u =
      // 10. With x1 = 1 and u = 10 the chance of a 1 is 1 / (1 + exp(-1)), about 0.73.
      const int yes =
          unit(rng) < 1 / (1 + std::exp(-x1 * (u / 5 - 1))) ? 1 : 0;
      text += gwr::number(d.y[i]) + "," + gwr::number(x1) + "," +
              gwr::number(d.x[2 * n + i]) + "," + gwr::number(u) + "," +
              gwr::number(d.v[i]) + "," + gwr::number(E) + "," +
              std::to_string(pois(rng)) + "," + std::to_string(yes) + "\n";
    }
    const fs::path p = dir / "data.csv";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any run opens the file.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// The leading blank lets a test append this straight after the response's name. The response
// itself is left out and must be given with --y.
const std::string kModel = " --x x1,x2 --coords east,north --quiet";

// The same CSV serves as data and as prediction points, so each point coincides with an
// observation and must get that observation's bandwidth, estimates and standard errors.
TEST_F(Analysis, PredictionAtTheObservationsRepeatsTheListwiseEstimates) {
  const fs::path csv = sample_csv();
  const Result r =
      run(csv.string() + " --y y" + kModel + " --neighbours 40 --out " +
          (dir / "gwr.csv").string() + " --predict " + csv.string() +
          " --predict-out " + (dir / "pred.csv").string());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lw = table(slurp(dir / "gwr.csv")),
             pr = table(slurp(dir / "pred.csv"));
  // Both sizes count the header row. The check is fatal because the loop below uses one table's
  // row numbers to index the other.
  ASSERT_EQ(pr.size(), lw.size());
  EXPECT_EQ(pr[0][0] + "," + pr[0][1] + "," + pr[0][2] + "," + pr[0][3],
            "u,v,prediction,se_prediction");
  for (const char *c : {"bandwidth", "est_Intercept", "se_Intercept",
                        "est_x1", "se_x1", "est_x2", "se_x2"}) {
    // The two tables have different leading columns, so each position is looked up by name. The
    // cells are then compared as text, which demands agreement to the last printed digit and not
    // just within a tolerance.
    const std::size_t a = column(lw[0], c), b = column(pr[0], c);
    for (std::size_t i = 1; i < lw.size(); ++i)
      ASSERT_EQ(pr[i][b], lw[i][a]) << c << " row " << i;
  }
}

TEST_F(Analysis, PoissonAndBinomialRunsAreIdenticalForOneAndFourThreads) {
  const fs::path csv = sample_csv();
  // Each family brings its own response column, and only the Poisson model takes the offset. No
  // bandwidth is given, so every run includes the search.
  for (const std::string model : {" --y count --family poisson --offset E",
                                  " --y yes --family binomial"}) {
    std::string out[2], report[2];
    // k = 0 runs on one thread and k = 1 on four. The tables go to separate files, while the maps
    // of all the runs share one folder.
    for (int k = 0; k < 2; ++k) {
      const fs::path o = dir / ("glm" + std::to_string(k) + ".csv");
      const Result r =
          run(csv.string() + model +
              " --x x1 --coords east,north "
              "--quiet --threads " +
              (k ? "4" : "1") + " --out " + o.string() + " --maps " +
              (dir / "maps").string() + " --collinearity");
      ASSERT_EQ(r.status, 0) << r.err;
      out[k] = slurp(o);
      // The output files differ in name, glm0.csv and glm1.csv, so the reports are compared only
      // up to the first "Wrote ". If that text were absent, find would return npos and substr
      // would keep the whole report.
      report[k] = r.out.substr(0, r.out.find("Wrote "));
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(report[0], report[1]);
    for (const char *s :
         {"Bandwidth search by AICc", "deviance",
          "proportion of deviance explained",
          "effective number of parameters tr(S)", "AICc", "convergence",
          "iteration cap per location", "Local standard errors",
          "Local t-values", "Local tests allowing for multiple testing",
          "critical |t|", "Local proportion of deviance explained",
          "locations with condition number > 30"})
      EXPECT_NE(report[0].find(s), std::string::npos) << model << ": " << s;
    EXPECT_EQ(table(out[0])[0][0], "id");
    EXPECT_EQ(table(out[0])[0][4], "mu");
    // 150 observations and the header.
    EXPECT_EQ(table(out[0]).size(), 151u);
  }
  for (const char *m :
       {"maps/est_x1.svg", "maps/t_x1.svg",
        "maps/local_deviance_explained.svg", "maps/cond_number.svg"})
    EXPECT_TRUE(fs::exists(dir / m)) << m;
}

// --range bounds the GLM's search as it does the Gaussian one's.
TEST_F(Analysis, APoissonSearchKeepsToTheRange) {
  // --trials makes the report list the bandwidths tried, which is what lets the test look at each
  // K and not only at the one chosen.
  const Result r = run(sample_csv().string() +
                       " --y count --family poisson --offset E --x x1 "
                       "--coords east,north --quiet --trials --range 20,60");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("Bandwidth search by AICc, adaptive: K from 20 to 60\n"),
      std::string::npos)
      << r.out;
  std::istringstream lines(r.out);
  int trials = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  K = ", 0) != 0) continue;
    // The prefix "  K = " is six characters long, so the number starts at index 6; stol stops at
    // the first character after its digits.
    const long k = std::stol(line.substr(6));
    EXPECT_GE(k, 20) << line;
    EXPECT_LE(k, 60) << line;
    ++trials;
  }
  // Without this the test would pass on a report that lists no trials, since the loop's checks
  // would not run at all.
  EXPECT_GT(trials, 3);
}

// A 0/1 response that x1 separates on the left of a 10 by 10 grid: the
// search's narrow kernels fail there, and their trial lines say where and
// why.
TEST_F(Analysis, ATrialWithoutAFiniteAiccSaysWhereAndWhy) {
  std::mt19937_64 rng(6);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  std::string text = "u,v,x1,yes\n";
  for (int i = 0; i < 100; ++i) {
    // i runs along the rows of the grid: i = 37 is the point u = 7, v = 3.
    const int u = i % 10, v = i / 10;
    const double x1 = g(rng);
    // In the six western columns the sign of x1 decides the response exactly, so 60 of the 100
    // points are perfectly separated; the others follow a logistic curve with slope 1. The uniform
    // is drawn only for u of 6 or more, so moving this limit also shifts all the later random
    // values.
    const bool yes = u < 6 ? x1 > 0 : unit(rng) < 1 / (1 + std::exp(-x1));
    text += std::to_string(u) + "," + std::to_string(v) + "," +
            gwr::number(x1) + "," + (yes ? "1" : "0") + "\n";
  }
  std::ofstream(dir / "sep.csv", std::ios::binary) << text;
  const Result r = run((dir / "sep.csv").string() +
                       " --y yes --x x1 --coords u,v --family binomial "
                       "--quiet --trials --trials-out " +
                       (dir / "trials.csv").string());
  ASSERT_EQ(r.status, 0) << r.err;
  // The table's rows are the listed trials, with the same reasons.
  const auto rows = table(slurp(dir / "trials.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"bandwidth", "AICc", "undefined"}));
  std::istringstream lines(r.out);
  int undefined = 0, finite = 0;
  std::size_t row = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  K = ", 0) != 0) continue;
    // Row 0 is the header, so row is raised before use and the first listed trial meets row 1. The
    // check is fatal because the next lines index the table with it.
    ASSERT_LT(++row, rows.size()) << line;
    // Compares the start of the line up to the end of the bandwidth: for "45" these are the first
    // eight characters, "  K = 45".
    EXPECT_EQ("  K = " + rows[row][0],
              line.substr(0, 6 + rows[row][0].size()))
        << line;
    // A finite trial has no bracketed reason in the report, and its table row comes back as two
    // cells although the header names three.
    if (line.find("AICc = inf") == std::string::npos) {
      ++finite;
      EXPECT_EQ(line.find('('), std::string::npos) << line;
      EXPECT_EQ(rows[row].size(), 2u) << line;  // no reason
      continue;
    }
    ++undefined;
    EXPECT_EQ(rows[row][1], "inf");
    // The reason, quoted where it holds a comma, closes the line.
    const std::size_t open = line.find(" (");
    ASSERT_NE(open, std::string::npos) << line;
    std::string why = rows[row][2];
    // table splits at commas even inside quotes, so a reason with commas arrives in several cells.
    // They are joined again before the outer quotes are taken off.
    for (std::size_t f = 3; f < rows[row].size(); ++f)
      why += "," + rows[row][f];
    if (why.front() == '"') why = why.substr(1, why.size() - 2);
    // Drops the two characters " (" and the closing bracket. For the line "x (ab)" the size is 6
    // and open is 1, so this takes two characters from index 3: "ab".
    EXPECT_EQ(line.substr(open + 2, line.size() - open - 3), why) << line;
    EXPECT_NE(line.find("AICc = inf (the local binomial fit at observation "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("possible separation of the 0s and 1s there)"),
              std::string::npos)
        << line;
  }
  // Both kinds of trial have to occur, or one branch of the loop above would have checked nothing.
  EXPECT_GT(undefined, 0) << r.out;
  EXPECT_GT(finite, 0) << r.out;
  // row ends as the number of trials listed, and the table has one row more for its header.
  EXPECT_EQ(row + 1, rows.size()) << "a row of the table not listed";
  // By default the golden section's count and its best five, all finite.
  const Result brief = run((dir / "sep.csv").string() +
                           " --y yes --x x1 --coords u,v --family binomial "
                           "--quiet");
  ASSERT_EQ(brief.status, 0) << brief.err;
  // Leaving out --trials changes the listing but not the search, so the count must equal the
  // table's rows less the header.
  EXPECT_NE(brief.out.find("Searched: golden section, " +
                           std::to_string(rows.size() - 1) + " trials\n"),
            std::string::npos)
      << brief.out;
  std::istringstream listed(brief.out);
  int shown = 0;
  for (std::string line; std::getline(listed, line);)
    if (line.rfind("  K = ", 0) == 0) {
      ++shown;
      EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    }
  // Fewer than five lines are right when fewer than five trials were finite, as undefined ones are
  // not used to fill the list.
  EXPECT_EQ(shown, std::min(5, finite));
}

// One failing command line and the message it must give.
struct Bad {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char *name;
  // DATA stands for the sample CSV and DIR for the test's folder; both are filled in when the test
  // runs, as the folder is not known here.
  std::string args;
  // The whole of the error output without its final newline. DIR is filled in here as well, but
  // DATA is not, so the sample is written DIR/data.csv.
  std::string err;
};

class AnalysisError : public Analysis,
                      public ::testing::WithParamInterface<Bad> {};

TEST_P(AnalysisError, OneLineStatusTwoAndNoOutput) {
  const Bad &b = GetParam();
  // The messages depend on this size: with 30 observations the bracket 2,31 ends one neighbour too
  // high.
  const fs::path csv = sample_csv(30);
  // Made for two cases: there is no x2 column, and the second point, at 100,100, is far beyond a
  // bandwidth of 6 from the 10 by 10 square.
  std::ofstream(dir / "points.csv") << "east,north,x1\n1,2,3\n100,100,0\n";
  // Cut off before its closing brace. The text is 18 characters long, which is the offset the
  // expected parsing error names.
  std::ofstream(dir / "areas.geojson") << "{\"type\": \"Feature\"";
  std::string args = b.args;
  // Each search starts again from the beginning of args, so the loop ends only because the paths
  // put in do not themselves contain DATA or DIR.
  for (std::string key : {"DATA", "DIR"})
    for (std::size_t at; (at = args.find(key)) != std::string::npos;)
      args.replace(at, key.size(),
                   key == "DATA" ? csv.string() : dir.string());
  if (args.find("--quiet") == std::string::npos) args += " --quiet";
  // Every case asks for an output table, even prediction_without_out, which lacks only
  // --predict-out. A run that wrote before finding its error would thus leave a file behind.
  const Result r = run(args + " --out " + (dir / "out.csv").string());
  EXPECT_EQ(r.status, 2);
  std::string want = b.err;
  for (std::size_t at; (at = want.find("DIR")) != std::string::npos;)
    want.replace(at, 3, dir.string());
  // Compares the complete text, so a second line or an additional warning fails the test too.
  EXPECT_EQ(r.err, want + "\n");
  // Only the three inputs may remain. As files() also lists folders, a maps folder made before the
  // error was found would show up here.
  EXPECT_EQ(files(), (std::set<std::string>{"data.csv", "points.csv",
                                            "areas.geojson"}));
}

// Two messages quote data from the first row of sample_csv(30), the count 2 and the x1 of
// -0.591480120553393, so they must be updated whenever the sample changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalysisError,
    ::testing::Values(
        Bad{"binary_response_out_of_range",
            "DATA --y count --x x1 --coords east,north --family binomial",
            "zelvan-gwr: observation 1 has the response 2; a binomial "
            "response "
            "must be 0 or 1"},
        Bad{"negative_count",
            "DATA --y x1 --x x2 --coords east,north --family poisson",
            "zelvan-gwr: observation 1 has the negative count "
            "-0.591480120553393; a Poisson response must be a count, 0 or "
            "more"},
        Bad{"offset_not_poisson",
            "DATA --y yes --x x1 --coords east,north --family binomial "
            "--offset E",
            "zelvan-gwr: --offset goes with --family poisson (see --help)"},
        Bad{"glm_by_cv",
            "DATA --y count --x x1 --coords east,north --family poisson "
            "--select cv",
            "zelvan-gwr: --family poisson selects its bandwidth by AICc; "
            "--select cv is for the Gaussian model (see --help)"},
        Bad{"glm_range_beyond_the_data",
            "DATA --y count --x x1 --coords east,north --family poisson "
            "--range 2,31",
            "zelvan-gwr: an adaptive bracket is two whole numbers of "
            "neighbours between 2 and the 30 observations"},
        Bad{"missing_offset_column",
            "DATA --y count --x x1 --coords east,north --family poisson "
            "--offset EE",
            "zelvan-gwr: DIR/data.csv, line 1: no column \"EE\" in the "
            "header "
            "(--offset)"},
        Bad{"prediction_without_a_column",
            "DATA --y y --x x1,x2 --coords east,north --neighbours 20 "
            "--predict "
            "DIR/points.csv --predict-out DIR/p.csv",
            "zelvan-gwr: DIR/points.csv, line 1: no column \"x2\" in the "
            "header "
            "(--x)"},
        Bad{"prediction_point_out_of_reach",
            "DATA --y y --x x1 --coords east,north --bandwidth 6 --maps "
            "DIR/maps "
            "--predict DIR/points.csv --predict-out DIR/p.csv",
            "zelvan-gwr: the local fit at prediction point 2 is singular "
            "with "
            "fixed bandwidth 6: too few observations lie within its "
            "bandwidth"},
        Bad{"prediction_without_out",
            "DATA --y y --x x1,x2 --coords east,north --predict "
            "DIR/points.csv",
            "zelvan-gwr: --predict and --predict-out go together (see "
            "--help)"},
        Bad{"broken_geojson",
            "DATA --y y --x x1,x2 --coords east,north --neighbours 20 --maps "
            "DIR/maps --boundaries DIR/areas.geojson",
            "zelvan-gwr: DIR/areas.geojson: not a vector layer GDAL can open "
            "(JSON parsing error: continue (at offset 18))"}),
    [](const ::testing::TestParamInfo<Bad> &i) { return i.param.name; });

// The areas meet every situation at once: west covers u from 0 to 5 and strip from 4 to 6, so
// points between 4 and 5 lie in both and points beyond 6 in neither. The ring of west repeats its
// first point and that of strip does not; the run has to accept both, as it must a Polygon beside
// a MultiPolygon.
TEST_F(Analysis, BoundariesReportObservationsInNoAreaAndInTwo) {
  const fs::path csv = sample_csv(60);
  // Two overlapping rectangles over the west of the 10 by 10 square.
  std::ofstream(dir / "areas.geojson") << R"({"type": "FeatureCollection",
    "features": [
      {"type": "Feature", "properties": {"name": "west"},
       "geometry": {"type": "Polygon",
                    "coordinates": [[[0, 0], [5, 0], [5, 10], [0, 10], [0, 0]]]}},
      {"type": "Feature", "properties": {"name": "strip"},
       "geometry": {"type": "MultiPolygon",
                    "coordinates": [[[[4, 0], [6, 0], [6, 10], [4, 10]]]]}}]})";
  const Result r = run(csv.string() + " --y y" + kModel +
                       " --neighbours 30 --maps " + (dir / "maps").string() +
                       " --boundaries " + (dir / "areas.geojson").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Boundaries: 2 areas"), std::string::npos);
  EXPECT_NE(r.out.find("observations lie in no area"), std::string::npos);
  EXPECT_NE(r.out.find("observations lie in more than one area"),
            std::string::npos);
  // Expected although kModel holds --quiet, which therefore must not silence warnings.
  EXPECT_NE(r.err.find("warning"), std::string::npos);
  const std::string svg = slurp(dir / "maps" / "est_x1.svg");
  // With boundaries the map draws areas as paths in place of a circle for each observation.
  EXPECT_EQ(svg.find("<circle"), std::string::npos);
  EXPECT_NE(svg.find("<path d=\"M"), std::string::npos);
  EXPECT_NE(svg.find("<title>west: "), std::string::npos);
}

// Areas holding none, one and several observations: the report's table,
// the warnings, and the maps' fills, the mean of an area's observations as
// the listwise table gives them.
TEST_F(Analysis, BoundariesTableTheAreasWithoutAndWithSeveralObservations) {
  // 30 observations on a 6 by 5 grid; pair holds the first two, rest the
  // upper four rows, and the other four of the lowest row lie in none.
  std::string text = "y,x1,east,north\n";
  for (int i = 0; i < 30; ++i) {
    // u takes the values 0.5, 2.5 and so on to 10.5, and v those from 0.5 to 8.5. The half keeps
    // each point off the areas' edges at 4 and 1.5, so no count depends on how a point on an edge
    // is treated. That gives 2 in pair, 24 in rest and 4 in none, 30 together.
    const double u = 2 * (i % 6) + 0.5, v = 2 * (i / 6) + 0.5;
    const double x1 = std::sin(1.0 + i);
    // The slope on x1 rises eastwards, from 1.05 at u = 0.5 to 2.05 at u = 10.5, so the local
    // estimates differ between places. Sines and cosines stand in for random draws.
    text += gwr::number(1 + x1 * (1 + u / 10) + 0.1 * std::cos(3.0 * i)) +
            "," + gwr::number(x1) + "," + gwr::number(u) + "," +
            gwr::number(v) + "\n";
  }
  std::ofstream(dir / "grid.csv", std::ios::binary) << text;
  std::ofstream(dir / "areas.geojson") << R"({"type": "FeatureCollection",
    "features": [
      {"type": "Feature", "properties": {"name": "pair"},
       "geometry": {"type": "Polygon",
                    "coordinates": [[[0, 0], [4, 0], [4, 1.5], [0, 1.5]]]}},
      {"type": "Feature", "properties": {"name": "rest"},
       "geometry": {"type": "Polygon",
                    "coordinates": [[[-1, 1.5], [12, 1.5], [12, 10], [-1, 10]]]}},
      {"type": "Feature", "properties": {"name": "empty"},
       "geometry": {"type": "Polygon",
                    "coordinates": [[[20, 0], [30, 0], [30, 10], [20, 10]]]}}]})";
  const Result r =
      run((dir / "grid.csv").string() +
          " --y y --x x1 --coords east,north --quiet --neighbours 12 --out " +
          (dir / "gwr.csv").string() + " --maps " + (dir / "maps").string() +
          " --boundaries " + (dir / "areas.geojson").string());
  ASSERT_EQ(r.status, 0) << r.err;
  // The file gives the areas as pair, rest, empty, but the table must list them as empty, pair,
  // rest. Both pair and rest count as holding several.
  EXPECT_NE(r.out.find("Areas: 3, 1 without an observation, 2 holding "
                       "several (drawn with the mean of their "
                       "observations)\n  area   observations\n  empty  0\n"
                       "  pair   2\n  rest   24\n"),
            std::string::npos)
      << r.out;
  const std::string where = (dir / "areas.geojson").string();
  // Each warning must be a complete line that names the boundary file, and must come through in
  // spite of --quiet.
  for (const std::string w :
       {"areas without an observation: 1 of 3; the maps draw them grey",
        "areas holding several observations: 2 of 3; the maps draw the "
        "mean of each",
        "observations lie in no area: 4; the maps leave them out"})
    EXPECT_NE(r.err.find("zelvan-gwr: warning: " + where + ": " + w + "\n"),
              std::string::npos)
        << w << "\n"
        << r.err;
  // The mean of the first two rows' estimates, in long double.
  const auto lw = table(slurp(dir / "gwr.csv"));
  const std::size_t est = column(lw[0], "est_x1");
  // Rows 1 and 2 are the first two observations, i = 0 and i = 1, the ones inside pair.
  const long double mean =
      (std::stold(lw[1][est]) + std::stold(lw[2][est])) / 2;
  // The map's title shows four significant digits, so the mean is rounded only here, after
  // averaging: 1.23456 would read 1.235. The longest results, such as -1.234e-308, fit easily.
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.4g", static_cast<double>(mean));
  const std::string svg = slurp(dir / "maps" / "est_x1.svg");
  EXPECT_NE(svg.find(std::string("<title>pair: ") + shown +
                     " (the mean of 2 observations)</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>empty: no observation</title>"),
            std::string::npos);
  EXPECT_NE(svg.find(">no observation</text>"), std::string::npos);
  // The fill and the title are searched for as one string, which ties the grey to this area; the
  // grey alone could also come from the legend.
  EXPECT_NE(svg.find("fill=\"#dddddd\"><title>empty"), std::string::npos);
}

// The maps, like the tables, do not change with the thread count; their
// axes carry the coordinate columns' names.
TEST_F(Analysis, MapsAreIdenticalForOneAndFourThreads) {
  const fs::path csv = sample_csv();
  // Keyed by file name, so comparing the two maps checks that both runs wrote the same set of
  // files as well as the same contents.
  std::map<std::string, std::string> maps[2];
  for (int k = 0; k < 2; ++k) {
    const fs::path m = dir / ("maps" + std::to_string(k));
    const Result r =
        run(csv.string() + " --y y" + kModel + " --collinearity --maps " +
            m.string() + " --threads " + (k ? "4" : "1"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &e : fs::directory_iterator(m))
      maps[k][e.path().filename().string()] = slurp(e.path());
  }
  // The number goes with this model and --collinearity; another explanatory variable or option
  // could change it. It also keeps two empty folders from passing as equal.
  EXPECT_EQ(maps[0].size(), 8u);
  EXPECT_EQ(maps[0], maps[1]);
  // If the file were missing, operator[] would add an empty string and the searches below would
  // fail in the normal way. That addition can't disturb the comparison, which is already done.
  const std::string &svg = maps[0]["est_x1.svg"];
  EXPECT_NE(svg.find(">east</text>"), std::string::npos);
  EXPECT_NE(svg.find(">north</text>"), std::string::npos);
  EXPECT_NE(svg.find(">(y per unit of x1)</text>"), std::string::npos);
}

}  // namespace
