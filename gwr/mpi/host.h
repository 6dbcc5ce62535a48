// zelvan-gwr over MPI ranks. Rank 0 runs the command line itself (cli.h),
// with an engine whose passes over the observations are split over every
// rank; the other ranks serve it: each pass, rank 0 broadcasts what to do,
// every rank calibrates its contiguous block of fit points on the host
// library's threads, and the per-observation terms are gathered to rank 0
// in rank order, which is observation order. Rank 0 forms every reported
// sum from them, as one process does, and makes every decision of the
// bandwidth search. So the outputs are those of zelvan-gwr, bit for bit,
// with any number of ranks and threads.
//
// Input: rank 0 reads the file and broadcasts the data. The input then
// needs to exist only where rank 0 runs, a bad file gives the one message
// zelvan-gwr gives, and no rank can read a different file than another;
// reading is a small part of a run, and every rank would parse the whole
// file anyway, since each keeps all the observations.
#ifndef ZELVAN_GWR_MPI_HOST_H
#define ZELVAN_GWR_MPI_HOST_H

#include <memory>
#include <string>

#include "cli.h"
#include "comm.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr_blocks.h"

namespace zelvan::gwr::mpi {

// A test-only fault: rank `rank` exits (or hangs) when it reaches `step`
// (share: the data have arrived; search: a trial of the bandwidth search;
// calibrate: the final calibration).
struct Fault {
  int rank = -1;
  std::string step;
  bool hang = false;
};

class Host {
 public:
  Host(Comm &comm, Fault fault);

  // Rank 0: the engine for cli::main, and the end of the run for every
  // other rank (with the status they exit with), unless they are gone
  // already. The final calibration releases them with status 0: past it
  // rank 0 writes its outputs alone, and no rank's failure can cut them.
  cli::Engine engine();
  void release(int status);

  // The other ranks: serve rank 0 until released; returns the status.
  int serve();

 private:
  struct Command;
  void send(Command &c);
  void share(const Data &data, const Settings &settings);
  void receive_data(Command &c);
  void at(const char *step) const;

  // Every rank, on the same command. The terms are gathered on rank 0
  // only (begin 0, end n); elsewhere they are empty.
  std::vector<double> block_bw(const Bandwidth &bw);
  bool fits_ok(const Bandwidth &bw);
  Terms fit(const Bandwidth &bw, bool full);
  std::vector<double> local_r2(const Terms *all);

  Selection select(const Data &data, Kind kind, Criterion criterion,
                   const SearchHooks &hooks, const Bracket *bracket);
  Local calibrate(const Data &data, const Bandwidth &bw);
  double score(const Bandwidth &bw, Criterion criterion);

  Comm &comm_;
  Fault fault_;
  const Data *data_ = nullptr;  // rank 0's data, or own_ on the others
  Data own_;
  std::unique_ptr<Index> index_;  // over *data_, built once per data set
  Settings settings_;
  std::ptrdiff_t begin_ = 0, end_ = 0;  // this rank's block
  std::vector<double> bw_;              // its bandwidths in the last fit
  bool released_ = false;
};

}  // namespace zelvan::gwr::mpi

#endif
