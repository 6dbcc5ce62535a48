// Differential tests of the four local-regression drivers: random data,
// locations and bandwidths through the library and through the literal
// reference model, every array compared bit for bit (NaN-aware), inputs
// included, with sentinels beyond every array and random or sentinel entry
// content in the workspace. ZELVAN_LONG=1 runs many more cases; ZELVAN_SEED
// replays a run from another base seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/bits.h"
#include "host/zelvan_host.h"
#include "ref/generate.h"
#include "ref/reference.h"
#include "ref/same.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;
namespace gen = ref::gen;

using zt::kPad;  // sentinels beyond the end of every array

std::size_t len(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Every argument of every driver. n2 and the fit points belong to gwreg_
// and gwregse_; trhat_ and hatmat_ use the observations as locations, with
// bw then one per observation.
struct Args {
  int n1 = 0, n2 = 0, m = 0;
  Vec x, y, u, v, uout, vout, bw, wt, wt2;
  Vec xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp, h;
  double trace = zt::sentinel();
  IVec lw, mw, ok;
  int okflag = zt::kIntSentinel;
};

int draw_count(gen::Rng &r) {
  switch (r.below(10)) {
    case 0: return r.range(-2, 2);
    case 1:
    case 2:
    case 3: return r.range(3, 24);
    case 4:
    case 5:
    case 6:
    case 7: return r.range(25, 90);
    default: return r.range(90, 260);
  }
}

void pad(Vec &a) { a.resize(a.size() + kPad, zt::sentinel()); }

// at_observations: locations are the observations (trhat_, hatmat_).
Args draw(gen::Rng &r, bool at_observations) {
  Args a;
  a.n1 = draw_count(r);
  a.n2 = at_observations ? a.n1 : draw_count(r);
  // Now and then more observations than the library scans in one stretch,
  // with few fit points to keep the model quick.
  if (r.chance(0.025)) {
    a.n1 = at_observations ? r.range(513, 640) : r.range(513, 1500);
    a.n2 = at_observations ? a.n1 : r.range(1, 12);
  }
  a.m = r.chance(0.04) ? r.range(9, 10) : r.range(0, 8);
  if (r.chance(0.3)) a.m = r.range(1, 4);
  const std::size_t n1 = len(a.n1), n2 = len(a.n2), m = len(a.m);
  const double p = gen::dirt(r);
  a.x = gen::design(r, a.n1, a.m, p);
  a.y = gen::response(r, a.n1, p);
  a.wt2 = gen::weights(r, a.n1, p);
  gen::Points obs = gen::observations(r, a.n1, p);
  gen::Points loc = at_observations ? obs : gen::fit_points(r, obs, a.n2, p);
  a.bw = gen::bandwidths(r, obs, loc, p);
  a.u = obs.u;
  a.v = obs.v;
  a.uout = loc.u;
  a.vout = loc.v;
  for (Vec *e : {&a.x, &a.y, &a.wt2, &a.u, &a.v, &a.uout, &a.vout, &a.bw})
    pad(*e);
  const double s = zt::sentinel();
  a.wt = gen::workspace(r, n1 + kPad, s);
  a.xtx = gen::workspace(r, m * m + kPad, s);
  a.xty = gen::workspace(r, m + kPad, s);
  a.rx = gen::workspace(r, m * m + kPad, s);
  a.xtxinv = gen::workspace(r, m * m + kPad, s);
  a.xtxinvx = gen::workspace(r, m * n1 + kPad, s);
  a.btmp = gen::workspace(r, m + kPad, s);
  a.sebtmp = gen::workspace(r, m + kPad, s);
  a.b = zt::sentinels(n2 * m + kPad);
  a.seb = zt::sentinels(n2 * m + kPad);
  if (at_observations) {
    a.y = gen::workspace(r, n1 + kPad, s);
    a.h = gen::workspace(r, n1 * n1 + kPad, s);
  }
  a.lw = zt::int_sentinels(m + kPad);
  a.mw = zt::int_sentinels(m + kPad);
  a.ok = zt::int_sentinels(n2 + kPad);
  if (r.chance(0.5)) a.okflag = 7;
  return a;
}

void expect_same(const Args &want, const Args &got) {
  EXPECT_TRUE(ref::same("x", want.x, got.x));
  EXPECT_TRUE(ref::same("y", want.y, got.y));
  EXPECT_TRUE(ref::same("u", want.u, got.u));
  EXPECT_TRUE(ref::same("v", want.v, got.v));
  EXPECT_TRUE(ref::same("uout", want.uout, got.uout));
  EXPECT_TRUE(ref::same("vout", want.vout, got.vout));
  EXPECT_TRUE(ref::same("bw", want.bw, got.bw));
  EXPECT_TRUE(ref::same("wt", want.wt, got.wt));
  EXPECT_TRUE(ref::same("wt2", want.wt2, got.wt2));
  EXPECT_TRUE(ref::same("xtx", want.xtx, got.xtx));
  EXPECT_TRUE(ref::same("xty", want.xty, got.xty));
  EXPECT_TRUE(ref::same("rx", want.rx, got.rx));
  EXPECT_TRUE(ref::same("xtxinv", want.xtxinv, got.xtxinv));
  EXPECT_TRUE(ref::same("xtxinvx", want.xtxinvx, got.xtxinvx));
  EXPECT_TRUE(ref::same("b", want.b, got.b));
  EXPECT_TRUE(ref::same("seb", want.seb, got.seb));
  EXPECT_TRUE(ref::same("btmp", want.btmp, got.btmp));
  EXPECT_TRUE(ref::same("sebtmp", want.sebtmp, got.sebtmp));
  EXPECT_TRUE(ref::same("h", want.h, got.h));
  EXPECT_TRUE(ref::same("trace", Vec{want.trace}, Vec{got.trace}));
  EXPECT_TRUE(ref::same("lw", want.lw, got.lw));
  EXPECT_TRUE(ref::same("mw", want.mw, got.mw));
  EXPECT_TRUE(ref::same("ok", want.ok, got.ok));
  EXPECT_EQ(want.okflag, got.okflag) << "ok";
}

std::string trace(std::uint64_t seed, const Args &a) {
  return "seed " + std::to_string(seed) + " (n1 = " + std::to_string(a.n1) +
         ", n2 = " + std::to_string(a.n2) + ", m = " + std::to_string(a.m) +
         "); replay with ZELVAN_SEED";
}

// Runs `count` random cases of one driver: draw, call both, compare.
template <class Lib, class Model>
void run(std::uint64_t fixed_seed, int count, bool at_observations, Lib lib,
         Model model) {
  const std::uint64_t base = gen::base_seed(fixed_seed);
  for (int c = 0; c < count && !::testing::Test::HasFailure(); ++c) {
    const std::uint64_t seed = base + c;
    gen::Rng r(seed);
    Args got = draw(r, at_observations);
    Args want = got;
    SCOPED_TRACE(trace(seed, got));
    lib(got);
    model(want);
    expect_same(want, got);
  }
}

TEST(LocalDiff, GwregMatchesModel) {
  run(0x5eed4004, gen::cases(700, 30000), false,
      [](Args &a) {
        zt::lib().gwreg(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                        a.uout.data(), a.vout.data(), a.bw.data(), a.wt.data(),
                        a.wt2.data(), a.xtx.data(), a.xty.data(), a.rx.data(),
                        a.xtxinv.data(), a.b.data(), a.btmp.data(), &a.n1,
                        &a.n2, &a.m, a.lw.data(), a.mw.data(), a.ok.data());
      },
      [](Args &a) {
        ref::gwreg(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                   a.uout.data(), a.vout.data(), a.bw.data(), a.wt.data(),
                   a.wt2.data(), a.xtx.data(), a.xty.data(), a.rx.data(),
                   a.xtxinv.data(), a.b.data(), a.btmp.data(), &a.n1, &a.n2,
                   &a.m, a.lw.data(), a.mw.data(), a.ok.data());
      });
}

TEST(LocalDiff, GwregseMatchesModel) {
  run(0x5eed5005, gen::cases(600, 25000), false,
      [](Args &a) {
        zt::lib().gwregse(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                          a.uout.data(), a.vout.data(), a.bw.data(),
                          a.wt.data(), a.wt2.data(), a.xtx.data(),
                          a.xty.data(), a.rx.data(), a.xtxinv.data(),
                          a.xtxinvx.data(), a.b.data(), a.seb.data(),
                          a.btmp.data(), a.sebtmp.data(), &a.n1, &a.n2, &a.m,
                          a.lw.data(), a.mw.data(), a.ok.data());
      },
      [](Args &a) {
        ref::gwregse(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                     a.uout.data(), a.vout.data(), a.bw.data(), a.wt.data(),
                     a.wt2.data(), a.xtx.data(), a.xty.data(), a.rx.data(),
                     a.xtxinv.data(), a.xtxinvx.data(), a.b.data(),
                     a.seb.data(), a.btmp.data(), a.sebtmp.data(), &a.n1,
                     &a.n2, &a.m, a.lw.data(), a.mw.data(), a.ok.data());
      });
}

TEST(LocalDiff, TrhatMatchesModel) {
  run(0x5eed6006, gen::cases(700, 30000), true,
      [](Args &a) {
        zt::lib().trhat(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                        &a.trace, a.bw.data(), a.wt.data(), a.wt2.data(),
                        a.xtx.data(), a.xty.data(), a.rx.data(),
                        a.xtxinv.data(), a.btmp.data(), &a.n1, &a.m,
                        a.lw.data(), a.mw.data(), &a.okflag);
      },
      [](Args &a) {
        ref::trhat(a.x.data(), a.y.data(), a.u.data(), a.v.data(), &a.trace,
                   a.bw.data(), a.wt.data(), a.wt2.data(), a.xtx.data(),
                   a.xty.data(), a.rx.data(), a.xtxinv.data(), a.btmp.data(),
                   &a.n1, &a.m, a.lw.data(), a.mw.data(), &a.okflag);
      });
}

TEST(LocalDiff, HatmatMatchesModel) {
  run(0x5eed7007, gen::cases(600, 25000), true,
      [](Args &a) {
        zt::lib().hatmat(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                         a.h.data(), a.bw.data(), a.wt.data(), a.wt2.data(),
                         a.xtx.data(), a.xty.data(), a.rx.data(),
                         a.xtxinv.data(), a.btmp.data(), &a.n1, &a.m,
                         a.lw.data(), a.mw.data(), &a.okflag);
      },
      [](Args &a) {
        ref::hatmat(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                    a.h.data(), a.bw.data(), a.wt.data(), a.wt2.data(),
                    a.xtx.data(), a.xty.data(), a.rx.data(), a.xtxinv.data(),
                    a.btmp.data(), &a.n1, &a.m, a.lw.data(), a.mw.data(),
                    &a.okflag);
      });
}

}  // namespace
