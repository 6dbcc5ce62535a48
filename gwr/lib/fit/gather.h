// One thread's copy of the observations a gathered fit sees: those the
// index finds inside the bandwidth, in increasing observation order, as a
// Data of their own. With finite values every observation left out would
// have had kernel weight exactly 0 and added exact zeros to every sum of
// the fit, so a fit over the copy has the bits of the fit over all n.
#ifndef ZELVAN_GWR_GATHER_H
#define ZELVAN_GWR_GATHER_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fit/index.h"
#include "fit/workspace.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"

namespace zelvan::gwr::detail {

struct Gather {
  Data d;                             // the gathered observations
  std::vector<std::ptrdiff_t> slots;  // their slots in the index
  Index::Impl::Near near;
  Workspace w;  // see workspace()

  explicit Gather(std::ptrdiff_t m) : w(0, m) { d.m = m; }

  // Gathers the observations within bw of (u, v), through the cache that
  // neighbouring fits share or (shared false) straight from the cells. The
  // buffers keep their storage from one fit to the next.
  void take(const Index::Impl &g, double u, double v, double bw,
            bool shared = true) {
    if (shared)
      g.within(u, v, bw, slots, near);
    else
      g.within(u, v, bw, slots);
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(slots.size()),
                         m = d.m;
    d.n = c;
    d.x.resize(c * m);
    d.y.resize(c);
    d.u.resize(c);
    d.v.resize(c);
    d.wt2.resize(c);
    g.copy(slots, m, d.x.data(), d.y.data(), d.u.data(), d.v.data(),
           d.wt2.data());
  }

  // The observation gathered t-th.
  std::ptrdiff_t id(const Index::Impl &g, std::ptrdiff_t t) const {
    return g.id[slots[t]];
  }

  // The module's workspace for a fit over the gathered observations, grown
  // (at least doubling) when they outnumber it.
  Workspace &workspace() {
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(w.wt.size());
    if (size < d.n) w = Workspace(std::max(d.n, 2 * size), d.m);
    return w;
  }
};

// Each thread's observations for the fits of one pass: gathered around
// every fit point from the index where that is exact (gathering()), else
// all n with a workspace of their size.
class PassBuffers {
 public:
  PassBuffers(const Data &data, const Index &index, const Settings &settings,
              int count)
      : data_(data), g_(impl_of(index)), gather_(gathering(index, settings)) {
    if (gather_)
      gs_.assign(count, Gather(data.m));
    else
      ws_.assign(count, Workspace(data.n, data.m));
  }

  // The index, where the pass gathers: for its visiting order.
  const Index::Impl *grid() const { return gather_ ? &g_ : nullptr; }

  // The observations of the fit at (u, v) with bandwidth bw on thread t
  // and the module's workspace for it; shared as Gather::take has it.
  struct View {
    const Data *d;
    Workspace *w;
  };
  View at(int t, double u, double v, double bw, bool shared = true) {
    if (!gather_) return {&data_, &ws_[t]};
    Gather &a = gs_[t];
    a.take(g_, u, v, bw, shared);
    return {&a.d, &a.workspace()};
  }

  // Where observation i stands among those of thread t's last at(), or -1
  // if it is not there.
  std::ptrdiff_t self(int t, std::ptrdiff_t i) const {
    if (!gather_) return i;
    const Gather &a = gs_[t];
    // They stand in increasing order.
    std::ptrdiff_t lo = 0, hi = a.d.n;
    while (lo < hi) {
      const std::ptrdiff_t mid = lo + (hi - lo) / 2;
      if (a.id(g_, mid) < i)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < a.d.n && a.id(g_, lo) == i ? lo : -1;
  }

  // The observation that stands s-th among those of thread t's last at().
  std::ptrdiff_t id(int t, std::ptrdiff_t s) const {
    return gather_ ? gs_[t].id(g_, s) : s;
  }

  // Thread t's workspace and count of observations after its last at().
  const Workspace &workspace(int t) const {
    return gather_ ? gs_[t].w : ws_[t];
  }
  std::ptrdiff_t observations(int t) const {
    return gather_ ? gs_[t].d.n : data_.n;
  }

 private:
  const Data &data_;
  const Index::Impl &g_;
  bool gather_;
  std::vector<Gather> gs_;
  std::vector<Workspace> ws_;
};

}  // namespace zelvan::gwr::detail

#endif
