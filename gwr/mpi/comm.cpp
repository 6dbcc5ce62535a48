/*
 * Carries the exchanges between ranks by starting a non-blocking MPI call, passing its return code
 * to check() and polling the request in wait(). Long arrays are cut into pieces, each completed
 * before the next starts, so buffers need to live only until the call returns. Every rank must
 * make the same collective calls in the same order with the same counts, or requests stay
 * unmatched until the deadline. Errors, timeouts and stop requests all end in fatal().
 */
#include "comm.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace zelvan::gwr::mpi {

namespace {
// The largest piece of one collective: well inside int counts.
constexpr std::ptrdiff_t kPiece = std::ptrdiff_t{1} << 26;
}  // namespace

// MPI must be initialised already. Until the handler is replaced, a failing call ends the job
// inside MPI and check() never sees its code.
Comm::Comm(double timeout) : timeout_(timeout) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

void Comm::fatal(const std::string &what) const {
  // Flushed by hand because _exit does not write out stdio buffers.
  std::fflush(stdout);
  std::fprintf(stderr, "zelvan-gwr-mpi: rank %d: %s; stopping every rank\n",
               rank_, what.c_str());
  std::fflush(stderr);
  if (before_abort_) before_abort_();
  MPI_Abort(MPI_COMM_WORLD, kFaultStatus);
  _exit(kFaultStatus);  // MPI_Abort does not return; should it, still end
}

void Comm::check(int code, const char *step) const {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int len = 0;
  MPI_Error_string(code, text, &len);
  fatal(std::string("MPI error at ") + step + ": " + std::string(text, len));
}

// Polls with a growing pause (up to 2 ms), so a rank that waits long for
// the others' calibration leaves the cores to them.
void Comm::wait(MPI_Request &request, const char *step) {
  using clock = std::chrono::steady_clock;
  // Set anew for each wait, so an exchange in several pieces can take longer than timeout_ in
  // total.
  const auto deadline =
      clock::now() + std::chrono::duration<double>(timeout_);
  long pause = 1000;  // ns
  for (;;) {
    int done = 0;
    check(MPI_Test(&request, &done, MPI_STATUS_IGNORE), step);
    // Tested before the stop request and the deadline, so an exchange that completed during the
    // last sleep still counts.
    if (done) return;
    stop_if_asked(step);
    if (clock::now() > deadline) {
      char s[64];
      std::snprintf(s, sizeof s, "%g", timeout_);
      fatal(std::string("no answer within ") + s + " s at " + step +
            " (a rank has died or hangs; --timeout sets the wait)");
    }
    const timespec ts{0, pause};
    nanosleep(&ts, nullptr);
    // Doubles from 1 us: the tenth doubling gives 1.024 ms, the next is capped at 2 ms.
    pause = std::min(pause * 2, 2000000L);
  }
}

void Comm::in_pieces(
    std::ptrdiff_t count, const char *step,
    const std::function<int(std::ptrdiff_t, int, MPI_Request *)> &start) {
  std::ptrdiff_t done = 0;
  // A count of 2^26 + 5 gives pieces of 67108864 and 5 elements.
  do {
    const std::ptrdiff_t piece = std::min(kPiece, count - done);
    MPI_Request r;
    check(start(done, static_cast<int>(piece), &r), step);
    wait(r, step);
    done += piece;
  } while (done < count);
}

void Comm::bcast(void *data, std::ptrdiff_t count, MPI_Datatype type,
                 std::size_t size, const char *step) {
  char *p = static_cast<char *>(data);
  in_pieces(count, step,
            [&](std::ptrdiff_t first, int piece, MPI_Request *r) {
              // first counts elements and p bytes, so size must be the byte size of one element of
              // type.
              return MPI_Ibcast(p + first * size, piece, type, 0,
                                MPI_COMM_WORLD, r);
            });
}

void Comm::gather(const double *block, std::ptrdiff_t n, double *all,
                  const char *step) {
  std::vector<long long> runs;
  // The extra entry is n itself: 10 elements over 4 ranks give 0, 2, 5, 7, 10.
  for (int r = 0; r <= size_; ++r) runs.push_back(begin(n, r));
  gather(block, runs, all, step);
}

void Comm::gather(const double *block, const std::vector<long long> &runs,
                  double *all, const char *step) {
  // Pieces of the whole, each split over the ranks like the whole.
  const std::ptrdiff_t n = runs[size_];
  std::ptrdiff_t lo = 0;
  do {
    const std::ptrdiff_t hi = std::min(n, lo + kPiece);
    // Clamping cuts each run to the window [lo, hi). With runs 0, 2, 5, 7, 10 and a window of 4 to
    // 8, the ranks send 0, 1, 2 and 1 elements, at displacements 0, 0, 1 and 3.
    const std::ptrdiff_t b = std::clamp<std::ptrdiff_t>(runs[rank_], lo, hi);
    const std::ptrdiff_t e =
        std::clamp<std::ptrdiff_t>(runs[rank_ + 1], lo, hi);
    std::vector<int> counts, displs;
    if (rank_ == 0)
      for (int r = 0; r < size_; ++r) {
        const std::ptrdiff_t rb = std::clamp<std::ptrdiff_t>(runs[r], lo, hi);
        const std::ptrdiff_t re =
            std::clamp<std::ptrdiff_t>(runs[r + 1], lo, hi);
        counts.push_back(static_cast<int>(re - rb));
        displs.push_back(static_cast<int>(rb - lo));
      }
    // block starts at runs[rank_] of the whole. For a run outside the window that offset could
    // point beyond the block, so an empty send uses block itself.
    const double *send = e > b ? block + (b - runs[rank_]) : block;
    MPI_Request r;
    check(MPI_Igatherv(send, static_cast<int>(e - b), MPI_DOUBLE,
                       rank_ == 0 ? all + lo : nullptr, counts.data(),
                       displs.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD, &r),
          step);
    wait(r, step);
    lo = hi;
  } while (lo < n);
}

std::vector<long long> Comm::gather_each(long long value, const char *step) {
  std::vector<long long> out(rank_ == 0 ? size_ : 0);
  MPI_Request r;
  check(MPI_Igather(&value, 1, MPI_LONG_LONG, out.data(), 1, MPI_LONG_LONG, 0,
                    MPI_COMM_WORLD, &r),
        step);
  wait(r, step);
  return out;
}

void Comm::send(int to, const void *data, std::ptrdiff_t count,
                MPI_Datatype type, std::size_t size, const char *step) {
  const char *p = static_cast<const char *>(data);
  in_pieces(count, step,
            [&](std::ptrdiff_t first, int piece, MPI_Request *r) {
              // All pieces share tag 0; MPI matches messages between two ranks in order, so the
              // receiver must post the same counts in the same sequence.
              return MPI_Isend(p + first * size, piece, type, to, 0,
                               MPI_COMM_WORLD, r);
            });
}

void Comm::receive(void *data, std::ptrdiff_t count, MPI_Datatype type,
                   std::size_t size, const char *step) {
  char *p = static_cast<char *>(data);
  in_pieces(count, step,
            [&](std::ptrdiff_t first, int piece, MPI_Request *r) {
              return MPI_Irecv(p + first * size, piece, type, 0, 0,
                               MPI_COMM_WORLD, r);
            });
}

long long Comm::min(long long value, const char *step) {
  // The reduction writes only on rank 0; the other ranks get their own value back.
  long long out = value;
  MPI_Request r;
  check(MPI_Ireduce(&value, &out, 1, MPI_LONG_LONG, MPI_MIN, 0,
                    MPI_COMM_WORLD, &r),
        step);
  wait(r, step);
  return out;
}

long long Comm::min_all(long long value, const char *step) {
  long long out = value;
  MPI_Request r;
  check(MPI_Iallreduce(&value, &out, 1, MPI_LONG_LONG, MPI_MIN,
                       MPI_COMM_WORLD, &r),
        step);
  wait(r, step);
  return out;
}

bool Comm::all(bool value, const char *step) {
  // As in min(), ranks other than 0 return their own input, not the combined answer.
  int in = value ? 1 : 0, out = in;
  MPI_Request r;
  check(MPI_Ireduce(&in, &out, 1, MPI_INT, MPI_LAND, 0, MPI_COMM_WORLD, &r),
        step);
  wait(r, step);
  return out != 0;
}

}  // namespace zelvan::gwr::mpi
