// The exchanges between the ranks, each with a bounded wait.
//
// Every exchange is a non-blocking collective on MPI_COMM_WORLD polled to a
// deadline. MPI's own error handler is set to return codes, so a failed
// call and a deadline passed end the same way: one line on stderr naming
// the rank and the step, then MPI_Abort, which ends every rank with a
// non-zero status. A rank that dies is normally noticed first by the
// launcher, which ends the others; the deadline covers the cases it does
// not notice (a rank that hangs, a launcher that keeps the job alive).
#ifndef ZELVAN_GWR_MPI_COMM_H
#define ZELVAN_GWR_MPI_COMM_H

#include <mpi.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zelvan::gwr::mpi {

// The status of a run that a rank ends on a fault of the job (not of the
// input, which gives 2 as zelvan-gwr does).
constexpr int kFaultStatus = 3;

class Comm {
 public:
  // timeout: the longest any rank waits in one exchange, in seconds.
  Comm(double timeout);

  int rank() const { return rank_; }
  int size() const { return size_; }

  // The contiguous block of 0 .. n - 1 that rank r calibrates, split as
  // the host library splits over threads.
  std::ptrdiff_t begin(std::ptrdiff_t n, int r) const {
    return n * r / size_;
  }
  std::ptrdiff_t end(std::ptrdiff_t n, int r) const {
    return n * (r + 1) / size_;
  }

  // Rank 0 to all: count elements (any count; sent in pieces below
  // MPI's int limit).
  void bcast(void *data, std::ptrdiff_t count, MPI_Datatype type,
             std::size_t size, const char *step);
  template <class T>
  void bcast(std::vector<T> &v, MPI_Datatype type, const char *step) {
    bcast(v.data(), static_cast<std::ptrdiff_t>(v.size()), type, sizeof(T),
          step);
  }

  // Every rank's block of an n-vector to rank 0, in rank order, which is
  // observation order: rank 0 receives into all (n elements), the others
  // pass nothing there.
  void gather(const double *block, std::ptrdiff_t n, double *all,
              const char *step);

  // The same for runs of any lengths: rank r sends its run of
  // runs[r + 1] - runs[r] elements (runs has size() + 1 entries, known on
  // every rank), and rank 0 receives them one after the other into all.
  void gather(const double *block, const std::vector<long long> &runs,
              double *all, const char *step);

  // Rank 0 receives one value of every rank, in rank order.
  std::vector<long long> gather_each(long long value, const char *step);

  // Rank 0 to one other rank, and that rank's side of it (count elements,
  // in pieces as bcast).
  void send(int to, const void *data, std::ptrdiff_t count, MPI_Datatype type,
            std::size_t size, const char *step);
  void receive(void *data, std::ptrdiff_t count, MPI_Datatype type,
               std::size_t size, const char *step);

  // Rank 0 receives the smallest or the logical and; min_all gives every
  // rank the smallest.
  long long min(long long value, const char *step);
  long long min_all(long long value, const char *step);
  bool all(bool value, const char *step);

  // Ends every rank: the message on stderr, then before_abort, then
  // MPI_Abort.
  [[noreturn]] void fatal(const std::string &what) const;
  // What this rank does before it aborts (rank 0: remove its partial
  // outputs), and what its waits poll to stop early (a signal).
  void on_fatal(std::function<void()> before_abort) {
    before_abort_ = std::move(before_abort);
  }
  void stop_when(std::function<bool()> stop) { stop_ = std::move(stop); }
  // Ends every rank, as fatal, if the stop predicate holds.
  void stop_if_asked(const char *step) const {
    if (stop_ && stop_()) fatal(std::string("interrupted at ") + step);
  }

 private:
  void wait(MPI_Request &request, const char *step);
  void check(int code, const char *step) const;
  // Runs start(first, count, request) on each piece of count elements that
  // an int counts, waiting on each; one exchange even for nothing, so that
  // every rank passes the step.
  void in_pieces(
      std::ptrdiff_t count, const char *step,
      const std::function<int(std::ptrdiff_t, int, MPI_Request *)> &start);

  int rank_ = 0, size_ = 1;
  double timeout_;
  std::function<void()> before_abort_;
  std::function<bool()> stop_;
};

}  // namespace zelvan::gwr::mpi

#endif
