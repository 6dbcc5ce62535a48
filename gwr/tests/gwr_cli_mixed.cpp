// zelvan-gwr --global, --variability-test and --select-variables: the
// report and the listwise table are the library's figures, the same for
// any thread count and path, and bad input is refused in one line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/programs.h"
#include "zelvan_gwr.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;
using support::column;
using support::Result;
using support::slurp;
using support::table;

// Everything but the closing line with the time taken.
std::string untimed(const std::string &out) {
  // The search runs from the end, so an earlier "Time: " in the report would stay and just the
  // last one is cut, with whatever follows it. Output without one comes back whole.
  const std::size_t at = out.rfind("Time: ");
  return at == std::string::npos ? out : out.substr(0, at);
}

// Holds one data set in two forms: csv, the file the program is given, and data, the same file as
// the library's reader parses it. The tests run the program on the first, call the library on the
// second and compare the two, so both must come from the same text.
class CliMixed : public support::InFolder {
 protected:
  CliMixed() : InFolder("zelvan-mx") {}

  // The arguments are joined with blanks into one command string, so args must already be spelled
  // as on a command line.
  Result run(const std::string &args) {
    return support::shell(
        dir, std::string(ZELVAN_GWR_CLI) + " " + csv.string() + " " + args);
  }
  void fill() override {
    // dense::sample with x3, whose coefficient is 2 everywhere.
    const std::ptrdiff_t n = 120;
    // d.x is stored column after column, n values each. Column 0 is not written to the file; x1
    // starts at n and x2 at 2 * n, so for n = 120 row 5 of x2 is d.x[245].
    const gwr::Data d = dense::sample(n, 17, false);
    std::mt19937_64 rng(4);
    std::normal_distribution<double> g(0, 1);
    std::string text = "east,north,x1,x2,x3,y\n";
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const double x3 = g(rng);
      text += gwr::number(d.u[i]) + "," + gwr::number(d.v[i]) + "," +
              gwr::number(d.x[n + i]) + "," + gwr::number(d.x[2 * n + i]) +
              "," + gwr::number(x3) + "," + gwr::number(d.y[i] + 2 * x3) +
              "\n";
    }
    csv = dir / "data.csv";
    support::spit(csv, text);
    gwr::Columns c;
    c.y = "y";
    c.x = {"x1", "x2", "x3"};
    c.u = "east";
    c.v = "north";
    // Read back from the file rather than built from d and x3, so that the library starts from the
    // very numbers the program parses.
    data = gwr::read_csv(csv.string(), c);
  }

  fs::path csv;
  gwr::Data data;
};

// Ends without a blank: whatever is appended must begin with one.
const std::string kModel = "--y y --x x1,x2,x3 --coords east,north --quiet";

TEST_F(CliMixed, ReportAndTableAreTheLibrarysFigures) {
  // Must stay the same bandwidth as --neighbours 40 in the command below.
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(40);
  const Result r = run(kModel +
                       " --global x3 --neighbours 40 --variability-test "
                       "--select-variables local --out " +
                       (dir / "t.csv").string());
  ASSERT_EQ(r.status, 0) << r.err;
  // The 3 is x3's column index: 0 is the intercept, then x1, x2 and x3 in the order of c.x.
  const gwr::Mixed fit = gwr::calibrate_mixed(data, {3}, bw);
  // The sections are joined in the order the program prints them. The final false is the
  // counterpart of "local" in the command.
  const std::string want =
      gwr::report_mixed(data, gwr::fit_global(data), fit) +
      gwr::report_variability(
          data, gwr::variability_test(data, {3}, bw, gwr::Criterion::aicc)) +
      gwr::report_variable_selection(
          data, gwr::select_variables(data, bw, gwr::Criterion::aicc, false));
  EXPECT_EQ(untimed(r.out), want + "\nWrote " + (dir / "t.csv").string() +
                                " (listwise table)\n");
  // The table: the global column's estimate at every row, the local
  // ones' own.
  const auto rows = table(slurp(dir / "t.csv"));
  // One header row and one row per observation, 121 for the 120 here. A shorter table must end the
  // test, since the loop reads rows[i + 1].
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(data.n) + 1);
  const std::size_t e3 = column(rows[0], "est_x3"),
                    s3 = column(rows[0], "se_x3"),
                    e1 = column(rows[0], "est_x1"),
                    yh = column(rows[0], "yhat");
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const std::vector<std::string> &row = rows[i + 1];
    // Exact equality needs the table to carry enough digits for strtod to return the same double.
    // a[0] is the first entry of the list {3}, not column 0 of the model.
    EXPECT_EQ(std::strtod(row[e3].c_str(), nullptr), fit.a[0]) << i;
    EXPECT_EQ(std::strtod(row[s3].c_str(), nullptr), fit.a_se[0]) << i;
    // Local estimates are laid out column by column like the data, so x1 at row 5 is b[125].
    EXPECT_EQ(std::strtod(row[e1].c_str(), nullptr),
              fit.fit.b[1 * data.n + i])
        << i;
    EXPECT_EQ(std::strtod(row[yh].c_str(), nullptr), fit.fit.yhat[i]) << i;
  }
}

TEST_F(CliMixed, APoissonModelReportsAndWritesTheLibrarysFit) {
  // Counts from the same table: the rounded exponential of y / 4.
  std::string text = "east,north,x1,x2,x3,count\n";
  // The cast drops the fraction: y = 4 gives exp(1) = 2.718 and a count of 2, and a negative y
  // gives 0, which a Poisson count may be.
  for (std::ptrdiff_t i = 0; i < data.n; ++i)
    text += gwr::number(data.u[i]) + "," + gwr::number(data.v[i]) + "," +
            gwr::number(data.at(i, 1)) + "," + gwr::number(data.at(i, 2)) +
            "," + gwr::number(data.at(i, 3)) + "," +
            std::to_string(static_cast<int>(std::exp(data.y[i] / 4))) + "\n";
  const fs::path counts = dir / "counts.csv";
  support::spit(counts, text);
  gwr::Columns c;
  c.y = "count";
  c.x = {"x1", "x2", "x3"};
  c.u = "east";
  c.v = "north";
  const gwr::Data d = gwr::read_csv(counts.string(), c);
  // Spelled out because run() is tied to csv and kModel names y as the response.
  const Result r = support::shell(
      dir, std::string(ZELVAN_GWR_CLI) + " " + counts.string() +
               " --y count --x x1,x2,x3 --coords east,north --quiet "
               "--family poisson --global x3 --neighbours 60 "
               "--variability-test --out " +
               (dir / "t.csv").string());
  ASSERT_EQ(r.status, 0) << r.err;
  // Left at its defaults, so the comparison holds only while these describe the same model as
  // --family poisson.
  gwr::GlmOptions o;
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(60);
  const gwr::MixedGlm fit = gwr::calibrate_mixed_glm(d, {3}, bw, o);
  EXPECT_EQ(untimed(r.out),
            gwr::report_mixed_glm(d, o, gwr::fit_global_glm(d, o), fit) +
                gwr::report_variability(
                    d, gwr::variability_test_glm(d, {3}, bw, o)) +
                "\nWrote " + (dir / "t.csv").string() +
                " (listwise table)\n");
  const auto rows = table(slurp(dir / "t.csv"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(d.n) + 1);
  const std::size_t e3 = column(rows[0], "est_x3"),
                    e1 = column(rows[0], "est_x1"),
                    mu = column(rows[0], "mu");
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    EXPECT_EQ(std::strtod(rows[i + 1][e3].c_str(), nullptr), fit.a[0]) << i;
    // Here b belongs to the fit itself, with no inner fit as in the test above; the offset d.n
    // again selects x1.
    EXPECT_EQ(std::strtod(rows[i + 1][e1].c_str(), nullptr), fit.b[d.n + i])
        << i;
    EXPECT_EQ(std::strtod(rows[i + 1][mu].c_str(), nullptr), fit.mu[i]) << i;
  }
}

TEST_F(CliMixed, ThreadsAndTheFullPathWriteTheSameBytes) {
  std::string out0, table0;
  for (const char *how :
       {"--threads 1", "--threads 4", "--threads 3 --full"}) {
    // The same path for each run, because the path is printed in the "Wrote" line and a different
    // one would make the outputs differ.
    const fs::path t = dir / "t.csv";
    const Result r = run(kModel +
                         " --global Intercept,x3 --select aicc "
                         "--variability-test research --out " +
                         t.string() + " " + how);
    ASSERT_EQ(r.status, 0) << how << ": " << r.err;
    // The first run, on one thread, sets the reference; the later two are compared with it byte
    // for byte.
    if (out0.empty()) {
      out0 = untimed(r.out);
      table0 = slurp(t);
      // Shows that "research" took effect; otherwise equal outputs would say nothing about the
      // repeated search.
      EXPECT_NE(out0.find("its bandwidth searched again"), std::string::npos);
    } else {
      EXPECT_EQ(untimed(r.out), out0) << how;
      EXPECT_EQ(slurp(t), table0) << how;
    }
  }
}

// The cases share one output path, so a table written by one of them would fail those after it
// too.
TEST_F(CliMixed, BadInputIsOneLineWithStatusTwoAndNoOutput) {
  struct Bad {
    std::string args, err;
  } cases[] = {
      {"--global x9 --neighbours 40",
       "zelvan-gwr: --global names x9, which is not a column of the model "
       "(the columns are those of --x and Intercept)"},
      {"--global x3 --multiscale",
       "zelvan-gwr: --global, --variability-test and --select-variables go "
       "with the model of a file, not --multiscale or --demo (see --help)"},
      {"--variability-test=twice",
       "zelvan-gwr: --variability-test takes no value or research (see "
       "--help)"},
      {"--select-variables both",
       "zelvan-gwr: --select-variables takes local or global (see --help)"},
      {"--global Intercept,x1,x2,x3 --select aicc",
       "zelvan-gwr: every column is global: the model has no local part and "
       "no bandwidth to search; give --bandwidth or --neighbours for the "
       "local R^2, or leave a column local"},
  };
  for (const Bad &b : cases) {
    const Result r =
        run(kModel + " " + b.args + " --out " + (dir / "t.csv").string());
    EXPECT_EQ(r.status, 2) << b.args;
    // The whole of stderr is compared, so a second line or a missing newline fails as well as a
    // changed wording.
    EXPECT_EQ(r.err, b.err + "\n") << b.args;
    EXPECT_FALSE(fs::exists(dir / "t.csv")) << b.args;
  }
}

}  // namespace
