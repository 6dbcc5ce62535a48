// What the calibration passes share: the per-thread workspace of the
// module's local fits, and the split of the observations into blocks.
#ifndef ZELVAN_GWR_WORKSPACE_H
#define ZELVAN_GWR_WORKSPACE_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <vector>

#include "zelvan_gwr/data.h"

namespace zelvan::gwr::detail {

// Everything gwreg_, gwregse_ and adapt_ write for one fit point at a time;
// O(n m) reals.
struct Workspace {
  std::vector<double> wt, xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp,
      d;
  std::vector<int> lw, mw;
  int ok = 0;

  Workspace(std::ptrdiff_t n, std::ptrdiff_t m)
      : wt(n),
        xtx(m * m),
        xty(m),
        rx(m * m),
        xtxinv(m * m),
        xtxinvx(m * n),
        b(m),
        seb(m),
        btmp(m),
        sebtmp(m),
        d(n),
        lw(m),
        mw(m) {}
};

int thread_count(const Settings &settings, std::ptrdiff_t n);

// Runs work(t, begin, end, done) on threads t = 0 .. count - 1, thread t
// taking the contiguous block [begin, end) of 0 .. n - 1 in consecutive
// pieces, one call each, in increasing order; a worker adds to done as it
// goes. The calling thread reports progress meanwhile and polls
// Settings::stop (then throws Interrupted). What a worker throws stops the
// others and is thrown on the calling thread once all have ended: an Error
// as it is, std::bad_alloc and anything else as an Error naming the thread;
// a thread that cannot be started is one too, after those started end.
using Block =
    std::function<void(int t, std::ptrdiff_t begin, std::ptrdiff_t end,
                       std::atomic<std::ptrdiff_t> &done)>;
void run_blocks(std::ptrdiff_t n, int count, const Settings &settings,
                const Block &work);

// A worker's progress, counted on its own and added to done when the piece
// ends (or is left early): one shared increment a fit point would have
// every thread's core contend for the counter's cache line.
class Tally {
 public:
  explicit Tally(std::atomic<std::ptrdiff_t> &done) : done_(done) {}
  Tally(const Tally &) = delete;
  Tally &operator=(const Tally &) = delete;
  ~Tally() { done_.fetch_add(count_, std::memory_order_relaxed); }
  Tally &operator++() {
    ++count_;
    return *this;
  }

 private:
  std::atomic<std::ptrdiff_t> &done_;
  std::ptrdiff_t count_ = 0;
};

// run_blocks for work whose pieces may run in any order and on any thread:
// the threads take consecutive runs of 0 .. n - 1 from a shared counter,
// long at first and down to a few dozen positions at the end, and hand them
// to work in pieces, so that no thread idles while another still has a
// long block. A thread's pieces need not be consecutive or increasing.
void run_shared(std::ptrdiff_t n, int count, const Settings &settings,
                const Block &work);

// Runs work(t) for t = 0 .. count - 1, each on a thread of its own (on the
// calling thread when count is 1), and throws as run_blocks.
void on_threads(int count, const std::function<void(int t)> &work);

// The threads for element-wise work over len values: those of the
// settings up to 8, or only the calling thread below a length where
// starting threads costs more than they save.
int element_threads(const Settings &settings, std::ptrdiff_t len);

// Runs work(begin, end) on count threads, over consecutive parts of
// 0 .. len - 1.
template <class W>
void in_parts(std::ptrdiff_t len, int count, const W &work) {
  on_threads(count,
             [&](int t) { work(len * t / count, len * (t + 1) / count); });
}

// A vector and how many zeros it is to hold.
template <class T>
struct Zeros {
  std::vector<T> &v;
  std::ptrdiff_t len;
};

// Sets each vector to its count of zeros. The kernel's work on fresh pages
// costs more than writing the zeros: count threads, started once for all,
// touch their shares of the new storage first, so that filling it on the
// calling thread finds every page present.
template <class... T>
void zeros(int count, Zeros<T>... z) {
  // Fewer than a thousand pages are not worth a thread.
  const auto large = [count](const auto &a) {
    return count > 1 && a.len * static_cast<std::ptrdiff_t>(sizeof(a.v[0])) >=
                            (std::ptrdiff_t{1} << 22);
  };
  const auto reserve = [&](auto &a) {
    if (!large(a) || a.v.capacity() >= static_cast<std::size_t>(a.len))
      return;
    std::remove_reference_t<decltype(a.v)>().swap(a.v);
    a.v.reserve(a.len);
  };
  // The storage comes from operator new, where a store of a double begins
  // an object's lifetime (C++20, implicit object creation); assign then
  // constructs the elements over those pages.
  const auto touch = [&](auto &a, int t) {
    if (!large(a)) return;
    constexpr std::ptrdiff_t page = 4096 / sizeof(a.v[0]);
    auto *d = a.v.data();
    for (std::ptrdiff_t i = a.len * t / count; i < a.len * (t + 1) / count;
         i += page)
      d[i] = {};
  };
  (reserve(z), ...);
  if ((large(z) || ...))
    on_threads(count, [&](int t) { (touch(z, t), ...); });
  (z.v.assign(z.len, {}), ...);
}

template <class T>
void zeros(std::vector<T> &v, std::ptrdiff_t len, int count) {
  zeros(count, Zeros<T>{v, len});
}

// Whether a fit has at least m observations of positive weight. With fewer
// its matrix is singular in exact arithmetic, though rounding can leave a
// determinant that passes the module's test; such a fit counts as singular.
// Over the first c weights of wt, or all of them.
bool enough_weights(const double *wt, std::ptrdiff_t c, std::ptrdiff_t m);
inline bool enough_weights(const std::vector<double> &wt, std::ptrdiff_t m) {
  return enough_weights(wt.data(), static_cast<std::ptrdiff_t>(wt.size()), m);
}

// Lowers failed to i if i is smaller: the first failing observation of a
// pass, whichever thread finds it.
inline void first_failure(std::atomic<std::ptrdiff_t> &failed,
                          std::ptrdiff_t i) {
  std::ptrdiff_t f = failed.load();
  while (i < f && !failed.compare_exchange_weak(f, i)) {
  }
}

// The module takes 32-bit counts.
int count32(std::ptrdiff_t n);

}  // namespace zelvan::gwr::detail

#endif
