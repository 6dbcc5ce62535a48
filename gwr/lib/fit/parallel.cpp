// Splitting the observations over threads. The module keeps no state and
// calls that share no written array may run at once, so each thread gets a
// block of observations and a workspace of its own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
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

void run_blocks(std::ptrdiff_t n, int count, const Settings &settings,
                const Block &work) {
  const auto asked = [&settings] { return settings.stop && settings.stop(); };
  if (asked()) throw Interrupted("interrupted");
  std::atomic<std::ptrdiff_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  int running = count;

  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int t = 0; t < count; ++t) {
    const std::ptrdiff_t begin = n * t / count;
    const std::ptrdiff_t end = n * (t + 1) / count;
    threads.emplace_back([&, t, begin, end] {
      for (std::ptrdiff_t b = begin; b < end && !stop.load(); b += kPiece)
        work(t, b, std::min(end, b + kPiece), done);
      std::lock_guard<std::mutex> lock(mutex);
      if (--running == 0) finished.notify_one();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      if (finished.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return running == 0; }))
        break;
      if (!stop.load() && asked()) stop = true;
      if (settings.progress) {
        lock.unlock();
        settings.progress(done.load(std::memory_order_relaxed), n);
        lock.lock();
      }
    }
  }
  for (std::thread &th : threads) th.join();
  if (stop.load() || asked()) throw Interrupted("interrupted");
  if (settings.progress) settings.progress(n, n);
}

}  // namespace zelvan::gwr::detail
