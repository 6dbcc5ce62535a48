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

}  // namespace zelvan::gwr::detail

#endif
