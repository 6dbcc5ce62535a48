// zelvan-gwr-mpi against zelvan-gwr: the same report and files, byte for
// byte, with 1 to 4 ranks of 1 or 3 threads; and the faults of a run (a
// rank that exits or hangs, bad input) end every rank with a message, a
// non-zero status and no output file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "models/dense.h"
#include "support/programs.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/search.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;
using support::Result;

// The report without its one line that differs from run to run.
std::string untimed(const std::string &out) {
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("Time: ", 0) != 0) kept += line + "\n";
  return kept;
}

// Every file under dir, by relative name, with its contents.
std::map<std::string, std::string> tree(const fs::path &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.')
      files[fs::relative(e.path(), dir).string()] = support::slurp(e.path());
  return files;
}

// Runs cmd in dir; a run that is not over within a minute has hung and is
// killed (status 124).
Result run_in(const fs::path &dir, const std::string &cmd) {
  return support::shell(
      dir, "cd '" + dir.string() + "' && timeout -k 5 60 " + cmd);
}

std::string mpirun(int ranks) {
  std::string cmd = std::string(ZELVAN_MPIEXEC) + " --oversubscribe -n " +
                    std::to_string(ranks);
  if (::geteuid() == 0) cmd += " --allow-run-as-root";
  return cmd + " " + ZELVAN_GWR_MPI;
}

constexpr std::ptrdiff_t kN = 203;

void write(const gwr::Data &d, const fs::path &to) {
  const std::ptrdiff_t n = d.n;
  std::string text = "y,x1,x2,east,north,w\n";
  for (std::ptrdiff_t i = 0; i < n; ++i)
    text += gwr::number(d.y[i]) + "," + gwr::number(d.x[n + i]) + "," +
            gwr::number(d.x[2 * n + i]) + "," + gwr::number(d.u[i]) + "," +
            gwr::number(d.v[i]) + "," + gwr::number(d.wt2[i]) + "\n";
  support::spit(to, text);
}

// The sample moved into four clusters of different spread (so the
// neighbours of a fit point lie near or far, and a rank's halo takes in
// some clusters and not others), every seventh point on the coordinates of
// an earlier one (ties at the K-th neighbour and at the bandwidth).
gwr::Data clustered() {
  gwr::Data d = dense::sample(kN, 17, true);
  std::mt19937_64 rng(5);
  std::normal_distribution<double> g(0, 1);
  const double centre[4][3] = {
      {1, 1, 0.3}, {9, 1.5, 0.7}, {2, 8.5, 1.2}, {8.5, 9, 0.5}};
  for (std::ptrdiff_t i = 0; i < kN; ++i) {
    if (i % 7 == 6) {
      const std::ptrdiff_t j =
          std::uniform_int_distribution<std::ptrdiff_t>(0, i - 1)(rng);
      d.u[i] = d.u[j];
      d.v[i] = d.v[j];
      continue;
    }
    const double *c = centre[i % 4];
    d.u[i] = c[0] + c[2] * g(rng);
    d.v[i] = c[1] + c[2] * g(rng);
  }
  return d;
}

// A directory per test, holding the data: 203 observations (blocks of
// unequal length for 2, 3 and 4 ranks) with prior weights, spread evenly
// (data.csv) or in clusters (clustered.csv).
class Mpi : public support::InFolder {
 protected:
  Mpi() : InFolder("zelvan-mpi") {}
  void fill() override {
    write(dense::sample(kN, 17, true), dir / "data.csv");
    write(clustered(), dir / "clustered.csv");
  }

  // The run in a folder of its own, the data as ../data.csv (or another
  // file of the test's directory).
  Result run(const std::string &name, const std::string &program,
             const std::string &args, const std::string &data = "data.csv") {
    fs::create_directory(dir / name);
    return run_in(dir / name, program + " ../" + data + " " + args);
  }
};

const std::string kModel =
    "--y y --x x1,x2 --coords east,north --weights w --quiet";

struct Same {
  const char *name;
  std::string args;      // the bandwidth, and which outputs
  std::string mpi = "";  // options of zelvan-gwr-mpi alone
  std::string data = "data.csv";
};

class MpiSame
    : public Mpi,
      public ::testing::WithParamInterface<std::tuple<Same, int, int>> {};

TEST_P(MpiSame, ReportAndFilesAreThoseOfOneProcess) {
  const auto &[c, ranks, threads] = GetParam();
  const std::string args = kModel + " " + c.args + " --out listwise.csv";
  const Result one =
      run("one", ZELVAN_GWR_CLI, args + " --threads 2", c.data);
  ASSERT_EQ(one.status, 0) << one.err;
  const Result many = run(
      "many", mpirun(ranks),
      args + " " + c.mpi + " --threads " + std::to_string(threads), c.data);
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(many.err, "");
  EXPECT_EQ(untimed(many.out), untimed(one.out));
  const auto want = tree(dir / "one"), got = tree(dir / "many");
  ASSERT_TRUE(want.count("listwise.csv"));
  EXPECT_EQ(got.size(), want.size());
  for (const auto &[file, bytes] : want) {
    ASSERT_TRUE(got.count(file)) << file;
    EXPECT_TRUE(got.at(file) == bytes) << file << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpiSame,
    ::testing::Combine(
        ::testing::Values(
            Same{"fixed_k", "--neighbours 40"},
            Same{"fixed_distance", "--bandwidth 3.5"},
            Same{"aicc_search", "--select aicc --maps maps"},
            Same{"cv_search_fixed", "--select cv --fixed"},
            Same{"full_calls_in_a_range",
                 "--select aicc --range 30,90 --full"},
            // Each rank holds a part of the data. (A halo
            // one cell short changes the files of each.)
            Same{"halo_k", "--neighbours 12", "--halo", "clustered.csv"},
            Same{"halo_distance", "--bandwidth 2.5", "--halo"},
            Same{"halo_aicc_range", "--select aicc --range 10,40 --maps maps",
                 "--halo", "clustered.csv"},
            Same{"halo_cv_fixed_range", "--select cv --fixed --range 1.5,4",
                 "--halo", "clustered.csv"},
            // The halos widen trial by trial up to the
            // whole data.
            Same{"halo_cv_fixed_whole", "--select cv --fixed", "--halo",
                 "clustered.csv"}),
        ::testing::Values(1, 2, 3, 4), ::testing::Values(1, 3)),
    [](const auto &i) {
      return std::string(std::get<0>(i.param).name) + "_ranks" +
             std::to_string(std::get<1>(i.param)) + "_threads" +
             std::to_string(std::get<2>(i.param));
    });

// What each rank held: in the halo form fewer than all observations, with
// its fit points among them; in the whole form all of them. Either way the
// fit points are cut into even runs, one per rank. The halo form is asked
// for, or the default above 50,000 observations. (The outputs of these
// runs are those of one process: MpiSame, halo_*.)
struct Holding {
  const char *name;
  int ranks;
  std::string args;      // the bandwidth, and the form if asked for
  bool halo;             // the form expected
  std::ptrdiff_t n = 0;  // 0: the clustered data, else the sample of n
};

class MpiHoldings : public Mpi,
                    public ::testing::WithParamInterface<Holding> {};

TEST_P(MpiHoldings, EachRankHoldsItsPart) {
  const Holding &h = GetParam();
  const std::ptrdiff_t n = h.n ? h.n : kN;
  if (h.n) write(dense::sample(n, 23, true), dir / "sample.csv");
  const Result r =
      run("run", mpirun(h.ranks), kModel + " " + h.args + " --test-holdings",
          h.n ? "sample.csv" : "clustered.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.err);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    int rank = -1;
    long long held = -1, of = -1, fits = -1;
    char form[16] = "";
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "zelvan-gwr-mpi: rank %d holds %lld of the %lld "
                          "observations and fits %lld (%15[a-z] form)",
                          &rank, &held, &of, &fits, form),
              5)
        << line;
    EXPECT_EQ(rank, lines) << line;
    EXPECT_EQ(of, n) << line;
    EXPECT_EQ(fits, n * (rank + 1) / h.ranks - n * rank / h.ranks) << line;
    EXPECT_EQ(std::string(form), h.halo ? "halo" : "whole") << line;
    if (h.halo) {
      EXPECT_LT(held, n) << line;
      EXPECT_GE(held, fits) << line;
    } else {
      EXPECT_EQ(held, n) << line;
    }
    ++lines;
  }
  EXPECT_EQ(lines, h.ranks) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpiHoldings,
    ::testing::Values(
        Holding{"fixed_k", 4, "--neighbours 12 --halo", true},
        Holding{"fixed_distance", 3, "--bandwidth 2.5 --halo", true},
        Holding{"search_in_a_range", 4, "--select aicc --range 10,40 --halo",
                true},
        Holding{"whole_when_small", 2, "--neighbours 12", false},
        Holding{"halo_when_large", 2, "--neighbours 12", true, 50001},
        Holding{"whole_when_asked", 2, "--neighbours 12 --no-halo", false,
                50001}),
    [](const ::testing::TestParamInfo<Holding> &i) { return i.param.name; });

struct Fault {
  const char *name;
  int ranks;
  std::string args;  // after the model
  int status;
  std::string err;   // the end of a line stderr holds
  bool once = true;  // and holds once (a wait that runs out may end on
                     // several ranks before the abort reaches them)
};

class MpiFault : public Mpi, public ::testing::WithParamInterface<Fault> {};

TEST_P(MpiFault, EveryRankStopsAndNothingIsWritten) {
  const Fault &f = GetParam();
  const Result r =
      run("run", mpirun(f.ranks),
          kModel + " " + f.args + " --out listwise.csv --maps maps");
  EXPECT_EQ(r.status, f.status) << r.err;
  const auto at = r.err.find(f.err + "\n");
  EXPECT_NE(at, std::string::npos) << r.err;
  if (f.once) {
    EXPECT_EQ(r.err.find(f.err, at + 1), std::string::npos)
        << "said twice: " << r.err;
  }
  // No file of any kind, temporaries included. When a rank dies, mpirun
  // may kill rank 0 outright before it has cleaned up, and a folder the
  // run made for the maps can then stay behind, empty: no output in it.
  std::string left;
  for (const auto &e : fs::recursive_directory_iterator(dir / "run"))
    if (!e.is_directory() || !fs::is_empty(e.path()))
      left.append(" ").append(e.path().lexically_relative(dir / "run"));
  EXPECT_TRUE(left.empty()) << "output left behind:" << left;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpiFault,
    ::testing::Values(
        Fault{"rank_exits_in_calibration", 3,
              "--neighbours 40 --test-exit 1:calibrate", 3,
              "zelvan-gwr-mpi: rank 1: exits at calibrate (--test-exit)"},
        Fault{"rank_exits_in_search", 4, "--select aicc --test-exit 1:search",
              3, "zelvan-gwr-mpi: rank 1: exits at search (--test-exit)"},
        Fault{"rank_exits_after_reading", 2, "--test-exit 1:share", 3,
              "zelvan-gwr-mpi: rank 1: exits at share (--test-exit)"},
        Fault{"rank_hangs", 3,
              "--bandwidth 3.5 --test-hang 2:calibrate --timeout 2", 3,
              ": no answer within 2 s at the calibration (a rank has died or "
              "hangs; --timeout sets the wait); stopping every rank",
              false},
        Fault{
            "rank0_hangs", 2,
            "--neighbours 40 --test-hang 0:share --timeout 2", 3,
            "zelvan-gwr-mpi: rank 1: no answer within 2 s at a command from "
            "rank 0 (a rank has died or hangs; --timeout sets the wait); "
            "stopping every rank"},
        Fault{"missing_column", 3, "--neighbours 40 --keep x3", 2,
              "zelvan-gwr-mpi: ../data.csv, line 1: no column \"x3\" in the "
              "header (--keep)"},
        Fault{"singular_fit", 2, "--bandwidth 0.01", 2,
              "zelvan-gwr-mpi: the local fit at observation 1 is singular "
              "with fixed bandwidth 0.01; a larger bandwidth is needed"},
        Fault{"too_many_neighbours", 4, "--neighbours 204", 2,
              "zelvan-gwr-mpi: --neighbours must lie between 2 and 203, the "
              "number of observations"},
        Fault{"bad_timeout", 2, "--timeout -1", 2,
              "zelvan-gwr-mpi: --timeout takes a positive number of seconds "
              "(see --help)"},
        // Options that only begin like this program's pass to zelvan-gwr's
        // parser, in either form, and end there.
        Fault{"prefix_with_equals", 2, "--timeoutx=5", 2,
              "zelvan-gwr-mpi: unknown option --timeoutx (see --help)"},
        Fault{"prefix_with_value", 2, "--test-exitfoo 1", 2,
              "zelvan-gwr-mpi: unknown option --test-exitfoo (see --help)"},
        Fault{"fault_without_rank", 2, "--test-exit=calibrate", 2,
              "zelvan-gwr-mpi: --test-exit takes RANK:STEP with STEP share, "
              "search or calibrate (see --help)"}),
    [](const ::testing::TestParamInfo<Fault> &i) { return i.param.name; });

// Every name under dir that a run keeps beside its outputs.
std::vector<std::string> temporaries(const fs::path &dir) {
  std::vector<std::string> left;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp.") != std::string::npos ||
        name.rfind(".zelvan-", 0) == 0)
      left.push_back(e.path().lexically_relative(dir).string());
  }
  return left;
}

// mpirun follows SIGTERM with SIGKILL before rank 0 has cleaned up; here
// every rank is killed outright while rank 0 holds its outputs'
// temporaries: none has a name, so none stays, and the next run writes.
TEST_F(Mpi, KilledRankZeroLeavesNoTemporary) {
  std::string cmd = mpirun(2);
  cmd.insert(cmd.rfind(' ') + 1, "timeout -s KILL 8 ");
  const Result r = run("run", cmd,
                       kModel +
                           " --neighbours 40 --test-hang 0:calibrate "
                           "--out listwise.csv --maps maps");
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rank 0: hangs at calibrate"), std::string::npos)
      << r.err;
  EXPECT_EQ(temporaries(dir / "run"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "run" / "listwise.csv"));
  const Result next = run("run", mpirun(2),
                          kModel +
                              " --neighbours 40 --out listwise.csv "
                              "--maps maps");
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(fs::exists(dir / "run" / "listwise.csv"));
  EXPECT_EQ(temporaries(dir / "run"), std::vector<std::string>{});
}

// A vector layer is read on rank 0 by the command line's own reader: the
// same table as one process makes of its CSV file, and a bad feature
// refused in one line by every rank's run.
TEST_F(Mpi, LayerInputIsReadOnRankZero) {
  const gwr::Data d = dense::sample(kN, 17, true);
  const std::ptrdiff_t n = d.n;
  std::string json = R"({"type": "FeatureCollection", "features": [)";
  for (std::ptrdiff_t i = 0; i < n; ++i)
    json += std::string(i ? "," : "") +
            R"({"type": "Feature", "geometry": {"type": "Point", )"
            R"("coordinates": [)" +
            gwr::number(d.u[i]) + ", " + gwr::number(d.v[i]) +
            R"(]}, "properties": {"y": )" + gwr::number(d.y[i]) +
            R"(, "x1": )" + gwr::number(d.x[n + i]) + R"(, "x2": )" +
            gwr::number(d.x[2 * n + i]) + R"(, "w": )" +
            gwr::number(d.wt2[i]) + "}}";
  support::spit(dir / "data.geojson", json + "]}");
  // A GeoJSON file without a "crs" member is longitude and latitude
  // (RFC 7946): these are planar.
  const std::string model =
      "--y y --x x1,x2 --weights w --quiet --neighbours 40 --planar --out "
      "listwise.csv";
  const Result one = run("one", ZELVAN_GWR_CLI,
                         kModel + " --neighbours 40 --out listwise.csv");
  ASSERT_EQ(one.status, 0) << one.err;
  const Result many = run("many", mpirun(3), model, "data.geojson");
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(support::slurp(dir / "many" / "listwise.csv"),
            support::slurp(dir / "one" / "listwise.csv"));
  // The fourth feature (FID 3, GeoJSON counting from 0) without its
  // response.
  const std::size_t at = json.find(R"("y": )", json.find(R"("y": )") + 1);
  const std::size_t third = json.find(R"("y": )", at + 1);
  const std::size_t fourth = json.find(R"("y": )", third + 1);
  json.replace(fourth + 5, json.find(',', fourth) - fourth - 5, "null");
  support::spit(dir / "bad.geojson", json + "]}");
  const Result bad = run("bad", mpirun(2), model, "bad.geojson");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("zelvan-gwr-mpi: ../bad.geojson, layer bad, "
                         "feature 3, field \"y\": no value"),
            std::string::npos)
      << bad.err;
  EXPECT_FALSE(fs::exists(dir / "bad" / "listwise.csv"));
}

}  // namespace
