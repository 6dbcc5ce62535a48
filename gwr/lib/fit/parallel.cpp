// Splitting the observations over threads. The module keeps no state and
// calls that share no written array may run at once, so each thread gets a
// block of observations and a workspace of its own.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fit/workspace.h"
#include "zelvan_gwr/data.h"

namespace zelvan::gwr::detail {

// Blocks of fewer observations cost more to start than they save; the
// results are the same with any count.
constexpr std::ptrdiff_t kMinBlock = 16;
// A thread runs its block in pieces of this many observations and checks
// between them whether to stop; a piece costs at most a fraction of a
// second even for large n.
constexpr std::ptrdiff_t kPiece = 64;

int thread_count(const Settings &settings, std::ptrdiff_t n) {
  std::ptrdiff_t t = settings.threads;
  if (t <= 0) t = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(
      std::max<std::ptrdiff_t>(1, std::min(t, n / kMinBlock)));
}

int element_threads(const Settings &settings, std::ptrdiff_t len) {
  // Fresh pages and element-wise loops are bound by memory and the
  // kernel: 88 MB of new pages took 61, 17, 13 and 14 ms on 1, 4, 8 and 15
  // threads, so more than 8 only cost their starts.
  constexpr std::ptrdiff_t kThreadedFrom = std::ptrdiff_t{1} << 15;
  constexpr int kMost = 8;
  return len < kThreadedFrom ? 1
                             : std::min(kMost, thread_count(settings, len));
}

int count32(std::ptrdiff_t n) {
  if (n > std::numeric_limits<int>::max())
    throw Error(std::to_string(n) +
                " is too many for the module's 32-bit counts");
  return static_cast<int>(n);
}

namespace {

// What every message of a pass that could not have its threads or its
// memory ends with.
constexpr const char *kRemedy =
    "; use fewer threads (--threads) or allow more memory";

// The first failure among a pass's workers, for the calling thread.
class Failure {
 public:
  // Keeps the exception being handled, unless an earlier one is kept.
  void record(int thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) return;
    error_ = std::current_exception();
    thread_ = thread;
  }
  // Throws what was kept, as an Error naming what could not be had.
  void rethrow(int count) const {
    if (!error_) return;
    try {
      std::rethrow_exception(error_);
    } catch (const Error &) {
      throw;
    } catch (const std::bad_alloc &) {
      throw Error("not enough memory in thread " +
                  std::to_string(thread_ + 1) + " of " +
                  std::to_string(count) + kRemedy);
    } catch (const std::exception &e) {
      throw Error(std::string("thread ") + std::to_string(thread_ + 1) +
                  " of " + std::to_string(count) + " failed: " + e.what());
    } catch (...) {
      throw Error("thread " + std::to_string(thread_ + 1) + " of " +
                  std::to_string(count) + " failed");
    }
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
  int thread_ = 0;
};

// What a pass's threads share with the calling thread.
struct Pass {
  explicit Pass(int count) : running(count) {}
  std::atomic<std::ptrdiff_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  int running;  // the threads not yet ended, under mutex
  Failure failure;
};

// The threads of a pass; however the pass ends, they are told to stop and
// joined before what they share goes.
struct Crew {
  explicit Crew(std::atomic<bool> &stop) : stop(stop) {}
  ~Crew() {
    stop = true;
    join();
  }
  Crew(const Crew &) = delete;
  Crew &operator=(const Crew &) = delete;
  void join() {
    for (std::thread &th : threads)
      if (th.joinable()) th.join();
  }

  std::atomic<bool> &stop;
  std::vector<std::thread> threads;
};

std::string not_started(int t, int count, const std::exception &e) {
  const auto *s = dynamic_cast<const std::system_error *>(&e);
  return "cannot start thread " + std::to_string(t + 1) + " of " +
         std::to_string(count) + " (" +
         (s ? s->code().message() : std::string("not enough memory")) + ")" +
         kRemedy;
}

// The test build fails a pass on request, ZELVAN_TEST_FAIL=thread:T (thread
// T, from 0, cannot be started) or alloc:T (thread T runs out of memory).
#ifdef ZELVAN_GWR_TEST_HOOKS
bool fails(const char *what, int t) {
  const char *want = std::getenv("ZELVAN_TEST_FAIL");
  if (!want) return false;
  std::string step = what;
  step += ':';
  step += std::to_string(t);
  return step == want;
}
#endif

void start_hook([[maybe_unused]] int t) {
#ifdef ZELVAN_GWR_TEST_HOOKS
  if (fails("thread", t))
    throw std::system_error(EAGAIN, std::generic_category());
#endif
}

void work_hook([[maybe_unused]] int t) {
#ifdef ZELVAN_GWR_TEST_HOOKS
  if (fails("alloc", t)) throw std::bad_alloc();
#endif
}

// Ends thread t's share of a pass: what it threw is kept and stops the
// others.
template <class Body>
void work_through(Pass &p, int t, const Body &body) {
  try {
    work_hook(t);
    body();
  } catch (...) {
    p.failure.record(t);
    p.stop = true;
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  if (--p.running == 0) p.finished.notify_one();
}

// Runs [begin, end) in pieces of kPiece until told to stop.
void in_pieces(Pass &p, const Block &work, int t, std::ptrdiff_t begin,
               std::ptrdiff_t end) {
  for (std::ptrdiff_t b = begin; b < end && !p.stop.load(); b += kPiece)
    work(t, b, std::min(end, b + kPiece), p.done);
}

// The positions of a shared pass, handed out from one counter in runs that
// shrink as the pass goes (guided self-scheduling, Polychronopoulos and
// Kuck 1987): a run is half a thread's share of what is left, so a thread
// starts on a long stretch of consecutive positions and threads that end
// early, or ran on a core other work shares, take over the last ones in
// pieces.
class Cursor {
 public:
  Cursor(std::ptrdiff_t n, int count) : n_(n), count_(count) {}
  bool claim(std::ptrdiff_t &begin, std::ptrdiff_t &end) {
    std::ptrdiff_t b = next_.load(std::memory_order_relaxed);
    for (;;) {
      if (b >= n_) return false;
      const std::ptrdiff_t e =
          std::min(n_, b + std::max(kPiece, (n_ - b) / (2 * count_)));
      if (next_.compare_exchange_weak(b, e, std::memory_order_relaxed)) {
        begin = b;
        end = e;
        return true;
      }
    }
  }

 private:
  const std::ptrdiff_t n_;
  const std::ptrdiff_t count_;
  std::atomic<std::ptrdiff_t> next_{0};
};

// On the calling thread until every worker has ended: progress, and
// Settings::stop, polled.
void await(Pass &p, std::ptrdiff_t n, const Settings &settings) {
  std::unique_lock<std::mutex> lock(p.mutex);
  while (p.running > 0) {
    if (p.finished.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return p.running == 0; }))
      break;
    if (!p.stop.load() && settings.stop && settings.stop()) p.stop = true;
    if (settings.progress) {
      lock.unlock();
      settings.progress(p.done.load(std::memory_order_relaxed), n);
      lock.lock();
    }
  }
}

}  // namespace

namespace {

// Starts thread t = 0 .. count - 1 on body(p, t), polls while they run and
// throws what they left.
template <class Body>
void run_threads(std::ptrdiff_t n, int count, const Settings &settings,
                 const Body &body) {
  const auto asked = [&settings] { return settings.stop && settings.stop(); };
  if (asked()) throw Interrupted("interrupted");
  Pass p(count);
  Crew crew(p.stop);
  crew.threads.reserve(count);
  for (int t = 0; t < count; ++t) {
    try {
      start_hook(t);
      crew.threads.emplace_back(
          [&, t] { work_through(p, t, [&] { body(p, t); }); });
    } catch (const std::exception &e) {
      p.stop = true;
      crew.join();
      throw Error(not_started(t, count, e));
    }
  }
  await(p, n, settings);
  crew.join();
  p.failure.rethrow(count);
  if (p.stop.load() || asked()) throw Interrupted("interrupted");
  if (settings.progress) settings.progress(n, n);
}

}  // namespace

void run_blocks(std::ptrdiff_t n, int count, const Settings &settings,
                const Block &work) {
  run_threads(n, count, settings, [&](Pass &p, int t) {
    in_pieces(p, work, t, n * t / count, n * (t + 1) / count);
  });
}

void run_shared(std::ptrdiff_t n, int count, const Settings &settings,
                const Block &work) {
  Cursor cursor(n, count);
  run_threads(n, count, settings, [&](Pass &p, int t) {
    std::ptrdiff_t b, e;
    while (!p.stop.load() && cursor.claim(b, e)) in_pieces(p, work, t, b, e);
  });
}

void on_threads(int count, const std::function<void(int t)> &work) {
  if (count <= 1) {
    work(0);
    return;
  }
  run_threads(count, count, Settings{}, [&](Pass &, int t) { work(t); });
}

}  // namespace zelvan::gwr::detail
