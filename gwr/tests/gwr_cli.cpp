// The command-line program: its errors (one line, status 2, no output
// left behind), its outputs, and their independence of the thread count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "models/dense.h"
#include "zelvan_gwr_io.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path &p, const std::string &text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Each test in a directory of its own.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::path(::testing::TempDir()) / "zelvan-gwr-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(const std::string &args) {
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    const std::string cmd = std::string(ZELVAN_GWR_CLI) + " " + args +
                            " >" + out.string() + " 2>" + err.string();
    const int st = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      names.insert(fs::relative(e.path(), dir).string());
    return names;
  }

  // A CSV file of a small sample, with a quoted text column first.
  fs::path sample_csv(std::ptrdiff_t n = 120) {
    const gwr::Data d = dense::sample(n, 2, false);
    std::string text = "site,y,x1,x2,east,north\n";
    for (std::ptrdiff_t i = 0; i < n; ++i)
      text += "\"site " + std::to_string(i) + ", north\"," + gwr::number(d.y[i]) +
              "," + gwr::number(d.x[n + i]) + "," + gwr::number(d.x[2 * n + i]) +
              "," + gwr::number(d.u[i]) + "," + gwr::number(d.v[i]) + "\n";
    const fs::path p = dir / "data.csv";
    spit(p, text);
    return p;
  }

  fs::path dir;
};

const std::string kModel = " --y y --x x1,x2 --coords east,north --quiet";

struct Bad {
  const char *name;
  std::string csv;   // written to data.csv
  std::string args;  // after the file name
  std::string err;   // the whole line, with FILE for the path of data.csv
};

class CliError : public Cli, public ::testing::WithParamInterface<Bad> {};

TEST_P(CliError, OneLineStatusTwoAndNoOutput) {
  const Bad &b = GetParam();
  const fs::path csv = dir / "data.csv";
  spit(csv, b.csv);
  const Result r =
      run(csv.string() + " " + b.args + " --out " + (dir / "gwr.csv").string() +
          " --maps " + (dir / "maps").string());
  EXPECT_EQ(r.status, 2);
  std::string want = b.err;
  if (const auto at = want.find("FILE"); at != std::string::npos)
    want.replace(at, 4, csv.string());
  EXPECT_EQ(r.err, want + "\n");
  EXPECT_EQ(files(), std::set<std::string>{"data.csv"}) << "output left behind";
}

const std::string kHead = "y,x1,x2,east,north\n";
const std::string kRows =
    "1,0.5,2,0,0\n2,1.5,1,1,0\n3,0.25,3,0,1\n4,2,0.5,1,1\n5,1,1,2,2\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliError,
    ::testing::Values(
        Bad{"missing_column", "y,x1,east,north\n1,2,3,4\n", kModel,
            "zelvan-gwr: FILE, line 1: no column \"x2\" in the header (--x)"},
        Bad{"duplicate_column", "y,x1,x2,x1,east,north\n", kModel,
            "zelvan-gwr: FILE, line 1, column 4: duplicate column name \"x1\" "
            "(also column 2)"},
        Bad{"empty_value", kHead + kRows + "6,1,,3,3\n", kModel,
            "zelvan-gwr: FILE, line 7, column 3: \"x2\": empty value"},
        Bad{"non_numeric_value", kHead + "1,0.5,2,0,0\n2,1.5,one,1,0\n", kModel,
            "zelvan-gwr: FILE, line 3, column 3: \"x2\": not a number: \"one\""},
        Bad{"non_finite_coordinate", kHead + kRows + "6,1,2,3,-inf\n", kModel,
            "zelvan-gwr: FILE, line 7, column 5: \"north\": not a finite "
            "number: \"-inf\""},
        Bad{"fewer_observations_than_columns", kHead + "1,0.5,2,0,0\n2,1,1,1,0\n",
            kModel,
            "zelvan-gwr: FILE, line 3: 2 observations, fewer than the 3 "
            "columns of the model"},
        Bad{"quoted_line_break_counts", "note," + kHead + "\"a\nb\"," +
                                            "1,0.5,2,0,0\nc,2,x,1,1,0\n",
            kModel,
            "zelvan-gwr: FILE, line 4, column 3: \"x1\": not a number: \"x\""},
        Bad{"tab_delimiter", "y\tx1\tx2\teast\tnorth\n1\t2\t3\t4\n",
            kModel + " --delimiter tab",
            "zelvan-gwr: FILE, line 2, column 5: 4 fields, but the header has 5"},
        Bad{"unknown_option", kHead + kRows, kModel + " --frob",
            "zelvan-gwr: unknown option --frob (see --help)"},
        Bad{"conflicting_bandwidths", kHead + kRows,
            kModel + " --bandwidth 3 --neighbours 4",
            "zelvan-gwr: give one of --bandwidth, --neighbours and --select "
            "(see --help)"},
        Bad{"bandwidth_too_small", kHead + kRows, kModel + " --bandwidth 0.5",
            "zelvan-gwr: the local fit at observation 1 is singular with fixed "
            "bandwidth 0.5; a larger bandwidth is needed"},
        Bad{"range_of_one_number", kHead + kRows, kModel + " --select aicc --range 5",
            "zelvan-gwr: --range takes two numbers, LO,HI (see --help)"},
        Bad{"range_reversed", kHead + kRows, kModel + " --select aicc --range 5,3",
            "zelvan-gwr: --range takes two positive finite numbers, the lower "
            "first (see --help)"},
        Bad{"range_beyond_the_data", kHead + kRows, kModel + " --range 2,9",
            "zelvan-gwr: an adaptive bracket is two whole numbers of "
            "neighbours between 2 and the 5 observations"},
        Bad{"range_without_a_search", kHead + kRows,
            kModel + " --neighbours 4 --range 2,4",
            "zelvan-gwr: --range goes with --select (see --help)"},
        Bad{"too_many_neighbours", kHead + kRows, kModel + " --neighbours 6",
            "zelvan-gwr: the number of neighbours must lie between 1 and the 5 "
            "observations"}),
    [](const ::testing::TestParamInfo<Bad> &i) { return i.param.name; });

TEST_F(Cli, AnUnwritableOutputFailsWholly) {
  const fs::path csv = sample_csv();
  const fs::path out = dir / "missing" / "gwr.csv";
  const Result r = run(csv.string() + kModel + " --neighbours 30 --out " + out.string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("zelvan-gwr: cannot write " + out.string() + ": ", 0), 0u)
      << r.err;
  EXPECT_EQ(files(), std::set<std::string>{"data.csv"});
}

TEST_F(Cli, WritesTheReportTheTableAndTheMaps) {
  const fs::path csv = sample_csv();
  const Result r = run(csv.string() + kModel + " --select cv --out " +
                       (dir / "gwr.csv").string() + " --maps " +
                       (dir / "maps").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *s : {"Bandwidth search by CV, adaptive: K from ", "Selected: ",
                        "Global regression", "tr(S'S)", "AICc", "CV",
                        "Local coefficients"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  EXPECT_EQ(files(), (std::set<std::string>{
                         "data.csv", "gwr.csv", "maps", "maps/est_Intercept.svg",
                         "maps/est_x1.svg", "maps/est_x2.svg", "maps/t_Intercept.svg",
                         "maps/t_x1.svg", "maps/t_x2.svg", "maps/local_r2.svg"}));
  std::istringstream table(slurp(dir / "gwr.csv"));
  std::string header, line;
  std::getline(table, header);
  EXPECT_EQ(header,
            "u,v,y,yhat,residual,std_residual,influence,cooks_d,local_r2,"
            "bandwidth,est_Intercept,se_Intercept,t_Intercept,est_x1,se_x1,"
            "t_x1,est_x2,se_x2,t_x2");
  int rows = 0;
  while (std::getline(table, line)) ++rows;
  EXPECT_EQ(rows, 120);
}

TEST_F(Cli, ListwiseOutputIsTheSameForOneThreadFourAndTheFullCalls) {
  const fs::path csv = sample_csv(200);
  const std::vector<std::string> how = {"--threads 1", "--threads 4",
                                        "--threads 4 --full"};
  std::vector<std::string> table, report;
  for (std::size_t k = 0; k < how.size(); ++k) {
    const fs::path out = dir / ("gwr" + std::to_string(k) + ".csv");
    const Result r = run(csv.string() + kModel + " --select aicc " + how[k] +
                         " --out " + out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    table.push_back(slurp(out));
    report.push_back(r.out.substr(0, r.out.find("Wrote ")));
  }
  EXPECT_FALSE(table[0].empty());
  EXPECT_NE(report[0].find("Searched: every K of the bracket, "), std::string::npos);
  for (std::size_t k = 1; k < how.size(); ++k) {
    EXPECT_EQ(table[0], table[k]) << how[k];
    EXPECT_EQ(report[0], report[k]) << how[k];
  }
}

TEST_F(Cli, RangeSetsTheBracketAndAnEndIsReported) {
  const fs::path csv = sample_csv(200);
  const Result r = run(csv.string() + kModel + " --select aicc --range 190,200");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("adaptive: K from 190 to 200\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Searched: every K of the bracket, 11 trials\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Warning: the best trial lies at the lower end of the "
                       "bracket"), std::string::npos) << r.out;
}

TEST_F(Cli, DemoWritesIntoTheFolderItNames) {
  const fs::path out = dir / "demo";
  const Result r = run("--demo --quiet --dir " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RMSE of the recovered coefficient surfaces"), std::string::npos);
  EXPECT_NE(r.out.find("Wrote " + (out / "listwise.csv").string()), std::string::npos);
  EXPECT_NE(r.out.find("Wrote 7 maps into " + (out / "maps").string()), std::string::npos);
  EXPECT_TRUE(fs::exists(out / "data.csv"));
  EXPECT_TRUE(fs::exists(out / "maps" / "est_x2.svg"));
  // The demo's data read back give the demo's model.
  const Result again = run((out / "data.csv").string() +
                           " --y y --x x1,x2 --coords u,v --quiet --out " +
                           (dir / "again.csv").string());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(slurp(dir / "again.csv"), slurp(out / "listwise.csv"));
}

}  // namespace
