// Calls on different threads that share no written array do not disturb
// each other: every entry point at once on many threads, sharing the
// read-only inputs, each result bit-identical to the same call made alone.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "host/calls.h"
#include "host/module.h"

namespace {

using Vec = std::vector<double>;

// Read-only data every thread shares.
struct Shared {
  int n1 = 240, n2 = 180, m = 3, npol = 5;
  Vec x, y, u, v, uout, vout, bw, bwobs, wt2, xpol, ypol, q;
  std::vector<int> ind;
  Shared() {
    // The fixed seed makes every Shared hold the same values, which lets the test build a second
    // one and use it as the reference for untouched inputs.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> c(0, 10), w(0.5, 2);
    std::normal_distribution<double> g(0, 1);
    // Column-major, n1 by m: the element of row k and column c sits at c * n1 + k, and column 0 is
    // the constant term.
    x.resize(std::size_t(n1) * m);
    for (int k = 0; k < n1; ++k) {
      x[k] = 1;
      x[n1 + k] = g(rng);
      x[2 * n1 + k] = g(rng);
      u.push_back(c(rng));
      v.push_back(c(rng));
      y.push_back(1 + x[n1 + k] - 2 * x[2 * n1 + k] + 0.1 * g(rng));
      wt2.push_back(w(rng));
      bwobs.push_back(3 + c(rng) / 5);
    }
    for (int i = 0; i < n2; ++i) {
      uout.push_back(c(rng));
      vout.push_back(c(rng));
      // Points 0, 17, ..., 170 get the radius 0.3. With 240 observations over a 10 by 10 square,
      // such a circle holds about 0.7 of them on average, fewer than the 3 columns a fit needs, so
      // the failure path runs concurrently too.
      bw.push_back(i % 17 == 0 ? 0.3 : 3 + c(rng) / 5);  // some fits fail
    }
    xpol = {1, 9, 8, 5, 2};
    ypol = {1, 2, 9, 4, 8};
    // Ranks count from 1 and ascend; the last equals n1, so changing n1 means changing this list.
    ind = {1, 60, 120, 240};
  }
};

// Everything the calls write, one set per thread.
struct Outputs {
  Vec a, xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp, wt, y, h, trace,
      bwq, d, sorted, fb;
  std::vector<int> lw, mw, ok, okse, oktr, okh, inside, ifail, pl, pm;
  float det = 0;
};

// Every output is reset before use, so a run depends on s alone. The work arrays pass from one
// call to the next, which makes the order of calls part of the expected result.
void run_all(const Shared &s, Outputs &o) {
  const host::Module &z = host::lib();
  const std::size_t n1 = s.n1, n2 = s.n2, m = s.m;
  o.xtx.assign(m * m, 0);
  o.xty.assign(m, 0);
  o.rx.assign(m * m, 0);
  o.xtxinv.assign(m * m, 0);
  o.xtxinvx.assign(m * n1, 0);
  // The starting value matters: a local fit that fails can hand on what btmp held at entry.
  o.btmp.assign(m, 0);
  o.sebtmp.assign(m, 0);
  o.wt.assign(n1, 0);
  o.lw.assign(m, 0);
  o.mw.assign(m, 0);
  o.ifail.assign(2, 0);

  // The inversion and both fits, on the global weights.
  o.a = {4, 1, 2, 1, 5, 1, 2, 1, 6};
  o.pl.assign(3, 0);
  o.pm.assign(3, 0);
  const int three = 3;
  z.minv(o.a.data(), &three, &o.det, o.pl.data(), o.pm.data());
  // Two coefficient sets end to end: fitreg fills the first m entries, fitse the next m.
  o.fb.assign(2 * m, 0);
  z.fitreg(s.x.data(), s.y.data(), s.wt2.data(), o.xtx.data(), o.xty.data(),
           o.rx.data(), o.xtxinv.data(), o.fb.data(), &s.n1, &s.m,
           o.lw.data(), o.mw.data(), &o.ifail[0]);
  o.seb.assign(m, 0);
  z.fitse(s.x.data(), s.y.data(), s.wt2.data(), o.xtx.data(), o.xty.data(),
          o.rx.data(), o.xtxinv.data(), o.xtxinvx.data(), o.fb.data() + m,
          o.seb.data(), &s.n1, &s.m, o.lw.data(), o.mw.data(), &o.ifail[1]);

  // The first n2 * m entries (540) belong to gwreg, the rest to gwregse.
  o.b.assign(2 * n2 * m, 0);
  o.ok.assign(n2, -1);
  z.gwreg(s.x.data(), s.y.data(), s.u.data(), s.v.data(), s.uout.data(),
          s.vout.data(), s.bw.data(), o.wt.data(), s.wt2.data(), o.xtx.data(),
          o.xty.data(), o.rx.data(), o.xtxinv.data(), o.b.data(),
          o.btmp.data(), &s.n1, &s.n2, &s.m, o.lw.data(), o.mw.data(),
          o.ok.data());
  o.seb.assign(n2 * m, 0);
  o.okse.assign(n2, -1);
  z.gwregse(s.x.data(), s.y.data(), s.u.data(), s.v.data(), s.uout.data(),
            s.vout.data(), s.bw.data(), o.wt.data(), s.wt2.data(),
            o.xtx.data(), o.xty.data(), o.rx.data(), o.xtxinv.data(),
            o.xtxinvx.data(), o.b.data() + n2 * m, o.seb.data(),
            o.btmp.data(), o.sebtmp.data(), &s.n1, &s.n2, &s.m, o.lw.data(),
            o.mw.data(), o.okse.data());

  // The calls at the observations use y as workspace, so they get this private array instead of
  // the shared s.y.
  o.y.assign(n1, 0);
  o.trace.assign(1, 0);
  o.oktr.assign(1, -1);
  z.trhat(s.x.data(), o.y.data(), s.u.data(), s.v.data(), o.trace.data(),
          s.bwobs.data(), o.wt.data(), s.wt2.data(), o.xtx.data(),
          o.xty.data(), o.rx.data(), o.xtxinv.data(), o.btmp.data(), &s.n1,
          &s.m, o.lw.data(), o.mw.data(), o.oktr.data());
  o.h.assign(n1 * n1, 0);
  o.okh.assign(1, -1);
  z.hatmat(s.x.data(), o.y.data(), s.u.data(), s.v.data(), o.h.data(),
           s.bwobs.data(), o.wt.data(), s.wt2.data(), o.xtx.data(),
           o.xty.data(), o.rx.data(), o.xtxinv.data(), o.btmp.data(), &s.n1,
           &s.m, o.lw.data(), o.mw.data(), o.okh.data());

  o.bwq.assign(n2, 0);
  o.d.assign(n1, 0);
  // By the literal model's rule the rank is the integer part of 239 * 0.3 + 0.5 = 72.2, plus 1,
  // hence the 73rd nearest observation.
  const double q = 0.3;
  z.adapt(s.u.data(), s.v.data(), s.uout.data(), s.vout.data(), o.bwq.data(),
          o.d.data(), &q, &s.n1, &s.n2);
  // The partial sort rearranges its array in place, so it works on a copy of the shared y.
  o.sorted = s.y;
  const int ni = static_cast<int>(s.ind.size());
  z.psort(o.sorted.data(), &s.n1, s.ind.data(), &ni);
  o.inside.assign(n2, -1);
  z.mpip(s.xpol.data(), s.ypol.data(), &s.npol, s.uout.data(), s.vout.data(),
         &s.n2, o.inside.data());
}

void expect_same(const Outputs &want, const Outputs &got) {
  for (auto p : {&Outputs::a, &Outputs::xtx, &Outputs::xty, &Outputs::rx,
                 &Outputs::xtxinv, &Outputs::xtxinvx, &Outputs::b,
                 &Outputs::seb, &Outputs::btmp, &Outputs::sebtmp,
                 &Outputs::wt, &Outputs::y, &Outputs::h, &Outputs::trace,
                 &Outputs::bwq, &Outputs::d, &Outputs::sorted, &Outputs::fb})
    EXPECT_TRUE(host::agree(want.*p, got.*p));
  for (auto p : {&Outputs::lw, &Outputs::mw, &Outputs::ok, &Outputs::okse,
                 &Outputs::oktr, &Outputs::okh, &Outputs::inside,
                 &Outputs::ifail, &Outputs::pl, &Outputs::pm})
    EXPECT_TRUE(host::agree(want.*p, got.*p));
  // Comparing bits tells 0 from -0 and lets identical NaNs match, which == on floats would not.
  EXPECT_EQ(host::bits(want.det), host::bits(got.det));
}

TEST(Concurrency, EveryEntryPointOnManyThreadsMatchesTheSoloCall) {
  const Shared s;
  Outputs solo;
  run_all(s, solo);
  const Shared copy;  // the shared inputs must come back untouched
  const int threads = 8, rounds = 3;
  // Sized in full before any thread starts, so no reallocation can move a slot in use.
  std::vector<Outputs> out(threads * rounds);
  std::vector<std::thread> pool;
  // t is captured by value because the loop goes on changing it while earlier threads run.
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Each thread owns its own block of slots; thread 2 writes 6, 7 and 8.
      for (int r = 0; r < rounds; ++r) run_all(s, out[t * rounds + r]);
    });
  // All comparisons wait for the joins, so they read finished results and run on the main thread
  // only.
  for (std::thread &th : pool) th.join();
  for (const Outputs &o : out) expect_same(solo, o);
  for (auto p :
       {&Shared::x, &Shared::y, &Shared::u, &Shared::v, &Shared::uout,
        &Shared::vout, &Shared::bw, &Shared::bwobs, &Shared::wt2})
    EXPECT_TRUE(host::agree(copy.*p, s.*p));
}

}  // namespace
