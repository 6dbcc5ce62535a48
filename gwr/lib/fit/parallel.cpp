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

// Thread t's block [begin, end), piece by piece until told to stop; what
// it throws is kept and stops the others.
void work_through(Pass &p, const Block &work, int t, std::ptrdiff_t begin,
                  std::ptrdiff_t end) {
  try {
    work_hook(t);
    for (std::ptrdiff_t b = begin; b < end && !p.stop.load(); b += kPiece)
      work(t, b, std::min(end, b + kPiece), p.done);
  } catch (...) {
    p.failure.record(t);
    p.stop = true;
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  if (--p.running == 0) p.finished.notify_one();
}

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

void run_blocks(std::ptrdiff_t n, int count, const Settings &settings,
                const Block &work) {
  const auto asked = [&settings] { return settings.stop && settings.stop(); };
  if (asked()) throw Interrupted("interrupted");
  Pass p(count);
  Crew crew(p.stop);
  crew.threads.reserve(count);
  for (int t = 0; t < count; ++t) {
    const std::ptrdiff_t begin = n * t / count;
    const std::ptrdiff_t end = n * (t + 1) / count;
    try {
      start_hook(t);
      crew.threads.emplace_back(
          [&, t, begin, end] { work_through(p, work, t, begin, end); });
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

}  // namespace zelvan::gwr::detail
