// zelvan-gwr-mpi: zelvan-gwr over the ranks of an MPI job.
//   mpirun -n R zelvan-gwr-mpi FILE.csv --y NAME --x A,B --coords U,V ...
#include <mpi.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "comm.h"
#include "host.h"

namespace mpi = zelvan::gwr::mpi;

namespace {

constexpr const char *kUsage = R"(usage:
  mpirun -n R zelvan-gwr-mpi FILE.csv --y NAME --x A,B,... --coords U,V [options]
  mpirun -n R zelvan-gwr-mpi --demo [--dir DIR] [--threads N]

Runs zelvan-gwr over R ranks: the same options (see zelvan-gwr --help) and
the same outputs, bit for bit, with any number of ranks and threads. Rank 0
reads the input, prints the report and writes the files. --threads counts
the threads of each rank (default: the cores of a node shared among its
ranks); give mpirun --bind-to none, or Open MPI binds each rank, threads
and all, to one core.

  --timeout SECONDS   the longest a rank waits for the others in one
                      exchange before it ends the run (default 600)
  --halo              each rank holds only the observations around its
                      fit points (the halo form; the default with several
                      ranks and more than 50000 observations)
  --no-halo           every rank holds all observations

A rank that fails ends every rank with a message and status 3; no output
file is left.
)";

struct Args {
  std::vector<char *> rest;  // for the command line of zelvan-gwr
  double timeout = 600;
  mpi::Fault fault;
  mpi::Form form = mpi::Form::automatic;
  bool holdings = false;  // report each rank's observations at the end
  bool help = false;
  std::string family;  // a --family other than gaussian
  bool multiscale = false;
  bool mixed = false;  // --global, --variability-test, --select-variables
  std::string error;
};

// This program's switches, which take no value.
bool take_switch(const std::string &arg, Args &a) {
  if (arg == "--halo" || arg == "--no-halo") {
    a.form = arg == "--halo" ? mpi::Form::halo : mpi::Form::whole;
    return true;
  }
  if (arg == "--test-holdings") {
    a.holdings = true;
    return true;
  }
  return false;
}

// The options of this program that take a value (or one of zelvan-gwr's
// with the same beginning).
bool takes_value(const std::string &arg) {
  return arg.rfind("--timeout", 0) == 0 || arg.rfind("--test-exit", 0) == 0 ||
         arg.rfind("--test-hang", 0) == 0;
}

// What zelvan-gwr's options i of argv tell this program: the help, a
// family other than gaussian, the multiscale model.
void note(const std::string &arg, int i, int argc, char **argv, Args &a) {
  if (arg == "--help" || arg == "-h") a.help = true;
  const std::string f = arg.rfind("--family=", 0) == 0      ? arg.substr(9)
                        : arg == "--family" && i + 1 < argc ? argv[i + 1]
                                                            : "";
  if (!f.empty() && f != "gaussian") a.family = f;
  if (arg == "--multiscale") a.multiscale = true;
  if (arg == "--global" || arg.rfind("--global=", 0) == 0 ||
      arg.rfind("--variability-test", 0) == 0 ||
      arg.rfind("--select-variables", 0) == 0)
    a.mixed = true;
}

void parse_timeout(const std::string &value, Args &a) {
  const auto r =
      std::from_chars(value.data(), value.data() + value.size(), a.timeout);
  if (r.ec != std::errc() || r.ptr != value.data() + value.size() ||
      !(a.timeout > 0) || !std::isfinite(a.timeout))
    a.error = "--timeout takes a positive number of seconds";
}

// RANK:STEP, for the tests of the fault handling.
void parse_fault(const std::string &arg, const std::string &value, Args &a) {
  const auto colon = value.find(':');
  const std::string step =
      colon == std::string::npos ? "" : value.substr(colon + 1);
  const char *end =
      value.data() + (colon == std::string::npos ? value.size() : colon);
  int rank = -1;
  const auto r = std::from_chars(value.data(), end, rank);
  if (colon == std::string::npos || r.ec != std::errc() || r.ptr != end ||
      (step != "share" && step != "search" && step != "calibrate"))
    a.error = arg + " takes RANK:STEP with STEP share, search or calibrate";
  a.fault = {rank, step, arg == "--test-hang"};
}

// Takes out the options of this program; the rest go to zelvan-gwr's.
Args strip(int argc, char **argv) {
  Args a;
  a.rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (take_switch(arg, a)) continue;
    const bool ours = takes_value(arg);
    note(arg, i, argc, argv, a);
    if (!ours) {
      a.rest.push_back(argv[i]);
      continue;
    }
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (arg != "--timeout" && arg != "--test-exit" && arg != "--test-hang") {
      a.rest.push_back(argv[i]);  // some other option with this prefix
      continue;
    }
    if (eq == std::string::npos) {
      if (i + 1 == argc) {
        a.error = arg + " needs a value";
        return a;
      }
      value = argv[++i];
    }
    if (arg == "--timeout")
      parse_timeout(value, a);
    else
      parse_fault(arg, value, a);
  }
  return a;
}

// Rank 0 runs zelvan-gwr's command line over the ranks, the others serve
// it; the status to exit with.
int run(Args &a, int rank) {
  mpi::Comm comm(a.timeout);
  mpi::Host host(comm, a.fault, a.form, a.holdings);
  if (rank != 0) return host.serve();
  comm.on_fatal(zelvan::gwr::cli::abandon_outputs);
  comm.stop_when(zelvan::gwr::cli::interrupted);
  // The generalised models calibrate in one process: the other ranks have
  // nothing to do.
  if (!a.family.empty()) {
    std::fprintf(stderr, "zelvan-gwr-mpi: --family %s runs on rank 0 alone\n",
                 a.family.c_str());
    host.release(0);
  } else if (a.multiscale) {
    // Its backfitting searches m bandwidths an iteration, each on its own
    // partial residual, through the host library's threads.
    std::fprintf(stderr,
                 "zelvan-gwr-mpi: --multiscale runs on rank 0 alone\n");
    host.release(0);
  } else if (a.mixed) {
    // Its passes keep the rows of S_l, through the host library's threads.
    std::fprintf(stderr,
                 "zelvan-gwr-mpi: the mixed model runs on rank 0 alone\n");
    host.release(0);
  }
  a.rest.push_back(nullptr);
  const int status = zelvan::gwr::cli::main(
      static_cast<int>(a.rest.size()) - 1, a.rest.data(), host.engine());
  host.release(status);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // The host library's threads make no MPI call.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);

  Args a = strip(argc, argv);
  int status = 0;
  if (!a.error.empty()) {
    // Every rank sees the same arguments, so all stop here.
    if (rank == 0)
      std::fprintf(stderr, "zelvan-gwr-mpi: %s (see --help)\n",
                   a.error.c_str());
    status = 2;
  } else if (a.help) {
    if (rank == 0) std::fputs(kUsage, stdout);
  } else {
    status = run(a, rank);
  }
  std::fflush(stdout);
  MPI_Finalize();
  return status;
}
