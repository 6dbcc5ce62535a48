// zelvan-gwr over MPI ranks. Rank 0 runs the command line itself (cli.h),
// with an engine whose passes over the observations are split over every
// rank; the other ranks serve it: each pass, rank 0 broadcasts what to do,
// every rank calibrates its fit points on the host library's threads, and
// the per-observation terms are gathered to rank 0 and put in observation
// order. Rank 0 forms every reported sum from them, as one process does,
// and makes every decision of the bandwidth search. So the outputs are
// those of zelvan-gwr, bit for bit, with any number of ranks and threads.
//
// Input: rank 0 reads the file and sends the other ranks the data. The
// input then needs to exist only where rank 0 runs, a bad file gives the
// one message zelvan-gwr gives, and no rank can read a different file than
// another; rank 0 holds every observation anyway, for the outputs.
//
// Two forms. In the whole form rank 0 broadcasts all observations, every
// rank keeps them and fits a contiguous block, whose terms arrive in rank
// order, which is observation order. In the halo form (halo.h) every rank
// fits the observations of its run of cells and holds only them and those
// of the cells around, a halo as wide as its fit points' bandwidths ask:
// before each pass every rank checks that the cells around each fit
// point's bandwidth lie in its halo, and rank 0 sends a wider part to any
// rank whose halo falls short, until none does. An adaptive bandwidth
// found over a part is at least the true one, and is the true one once the
// halo holds it. Every term then has the bits of the fit over all
// observations, and rank 0 places the gathered terms by observation before
// it sums them.
#ifndef ZELVAN_GWR_MPI_HOST_H
#define ZELVAN_GWR_MPI_HOST_H

#include <cstdint>
#include <memory>
#include <string>

#include "cli.h"
#include "comm.h"
#include "halo.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr::mpi {

// A test-only fault: rank `rank` exits (or hangs) when it reaches `step`
// (share: the data have arrived; search: a trial of the bandwidth search;
// calibrate: the final calibration).
struct Fault {
  int rank = -1;
  std::string step;
  bool hang = false;
};

// Which form: the halo form above a size (several ranks and more than
// kWholeDataLimit observations, where a search's bracket stops short of the
// whole data), or always, or never. It needs the gathered fits (finite
// values, no --full); without them every rank holds all observations.
enum class Form { automatic, halo, whole };

class Host {
 public:
  // holdings: at the end rank 0 reports how many observations each rank
  // held (for the tests).
  Host(Comm &comm, Fault fault, Form form = Form::automatic,
       bool holdings = false);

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
  std::string receive_head(const Command &c, const Data &from);
  void make_copy(const std::string &names);
  void receive_whole(const Data &from);
  void at(const char *step) const;

  // Every rank, on the same command. The terms are gathered on rank 0
  // only (begin 0, end n); elsewhere they are empty.
  std::vector<double> block_bw(const Bandwidth &bw);
  bool fits_ok(const Bandwidth &bw);
  std::vector<char> fits_ok_at(const Command &c, std::vector<double> ds);
  Terms fit(const Bandwidth &bw, bool full);
  std::vector<double> local_r2(const Terms *all);

  Selection select(const Data &data, Kind kind, Criterion criterion,
                   const SearchHooks &hooks, const Bracket *bracket);
  Local calibrate(const Data &data, const Bandwidth &bw);
  double score(const Bandwidth &bw, Criterion criterion);

  // The halo form.
  void receive_parts();
  void grow(const std::vector<long long> &widths);
  void drop_part();
  void send_part(int r);
  std::vector<std::int64_t> part_ids(int r) const;
  std::vector<std::int64_t> fit_positions(
      int r, const std::vector<std::int64_t> &ids) const;
  void send_part_ids(int r, std::vector<std::int64_t> &ids,
                     std::vector<std::int64_t> &own);
  void send_part_columns(int r, const std::vector<std::int64_t> &ids);
  void keep_part(int r, std::vector<std::int64_t> ids,
                 const std::vector<std::int64_t> &own);
  long long need(const Bandwidth &bw);
  bool in_halo(std::ptrdiff_t i, double r) const;
  long long need_fixed(double distance);
  long long need_adaptive(const Bandwidth &bw);
  void cover(const Bandwidth &bw);
  std::vector<double> place(const std::vector<double> &block,
                            std::ptrdiff_t columns, const char *step);
  void report_holdings();

  Comm &comm_;
  Fault fault_;
  Form form_;
  bool holdings_;
  const Data *data_ = nullptr;  // rank 0's data, or own_ on the others
  Data own_;
  std::unique_ptr<Index> index_;  // over the observations the fits use
  Settings settings_;
  std::ptrdiff_t n_ = 0, m_ = 0;
  std::ptrdiff_t begin_ = 0, end_ = 0;  // this rank's block (whole form)
  std::vector<double> bw_;              // its bandwidths in the last fit
  bool released_ = false;

  // The halo form: this rank's part (observations in increasing order),
  // which of them it fits, the grid and cut of the fit points (the runs
  // on every rank, the rest on rank 0) and every rank's halo width.
  bool halo_ = false;
  Data part_;
  std::vector<std::int64_t> ids_;     // the observation of each of part_
  std::vector<std::ptrdiff_t> fits_;  // positions in part_ of its fit points
  // This rank's halo cells, the K of bw_ (0: none), and whether each of
  // them was found inside the halo (so is the true one).
  Inside inside_;
  std::vector<std::uint8_t> occupied_;  // the cells that hold observations
  std::ptrdiff_t known_ = 0;
  std::vector<std::uint8_t> exact_;
  Grid grid_;
  std::vector<long long> runs_, widths_;
  std::vector<std::int64_t> order_;
  std::vector<std::vector<std::uint8_t>> cells_;  // each rank's own cells
};

}  // namespace zelvan::gwr::mpi

#endif
