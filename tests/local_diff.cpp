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

#include "host/calls.h"
#include "host/module.h"
#include "host/generate.h"
#include "models/literal.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

using host::kPad;  // sentinels beyond the end of every array

std::size_t len(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Every argument of every driver. n2 and the fit points belong to gwreg_
// and gwregse_; trhat_ and hatmat_ use the observations as locations, with
// bw then one per observation.
struct Args {
  int n1 = 0, n2 = 0, m = 0;
  Vec x, y, u, v, uout, vout, bw, wt, wt2;
  Vec xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp, h;
  double trace = host::sentinel();
  IVec lw, mw, ok;
  int okflag = host::kIntSentinel;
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

void pad(Vec &a) { a.resize(a.size() + kPad, host::sentinel()); }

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
  const double s = host::sentinel();
  a.wt = gen::workspace(r, n1 + kPad, s);
  a.xtx = gen::workspace(r, m * m + kPad, s);
  a.xty = gen::workspace(r, m + kPad, s);
  a.rx = gen::workspace(r, m * m + kPad, s);
  a.xtxinv = gen::workspace(r, m * m + kPad, s);
  a.xtxinvx = gen::workspace(r, m * n1 + kPad, s);
  a.btmp = gen::workspace(r, m + kPad, s);
  a.sebtmp = gen::workspace(r, m + kPad, s);
  a.b = host::sentinels(n2 * m + kPad);
  a.seb = host::sentinels(n2 * m + kPad);
  if (at_observations) {
    a.y = gen::workspace(r, n1 + kPad, s);
    a.h = gen::workspace(r, n1 * n1 + kPad, s);
  }
  a.lw = host::int_sentinels(m + kPad);
  a.mw = host::int_sentinels(m + kPad);
  a.ok = host::int_sentinels(n2 + kPad);
  if (r.chance(0.5)) a.okflag = 7;
  return a;
}

void expect_same(const Args &want, const Args &got) {
  EXPECT_TRUE(host::agree(want.x, got.x, host::Rule::nan_aware, "x"));
  EXPECT_TRUE(host::agree(want.y, got.y, host::Rule::nan_aware, "y"));
  EXPECT_TRUE(host::agree(want.u, got.u, host::Rule::nan_aware, "u"));
  EXPECT_TRUE(host::agree(want.v, got.v, host::Rule::nan_aware, "v"));
  EXPECT_TRUE(host::agree(want.uout, got.uout, host::Rule::nan_aware, "uout"));
  EXPECT_TRUE(host::agree(want.vout, got.vout, host::Rule::nan_aware, "vout"));
  EXPECT_TRUE(host::agree(want.bw, got.bw, host::Rule::nan_aware, "bw"));
  EXPECT_TRUE(host::agree(want.wt, got.wt, host::Rule::nan_aware, "wt"));
  EXPECT_TRUE(host::agree(want.wt2, got.wt2, host::Rule::nan_aware, "wt2"));
  EXPECT_TRUE(host::agree(want.xtx, got.xtx, host::Rule::nan_aware, "xtx"));
  EXPECT_TRUE(host::agree(want.xty, got.xty, host::Rule::nan_aware, "xty"));
  EXPECT_TRUE(host::agree(want.rx, got.rx, host::Rule::nan_aware, "rx"));
  EXPECT_TRUE(host::agree(want.xtxinv, got.xtxinv, host::Rule::nan_aware, "xtxinv"));
  EXPECT_TRUE(host::agree(want.xtxinvx, got.xtxinvx, host::Rule::nan_aware, "xtxinvx"));
  EXPECT_TRUE(host::agree(want.b, got.b, host::Rule::nan_aware, "b"));
  EXPECT_TRUE(host::agree(want.seb, got.seb, host::Rule::nan_aware, "seb"));
  EXPECT_TRUE(host::agree(want.btmp, got.btmp, host::Rule::nan_aware, "btmp"));
  EXPECT_TRUE(host::agree(want.sebtmp, got.sebtmp, host::Rule::nan_aware, "sebtmp"));
  EXPECT_TRUE(host::agree(want.h, got.h, host::Rule::nan_aware, "h"));
  EXPECT_TRUE(host::agree(Vec{want.trace}, Vec{got.trace}, host::Rule::nan_aware, "trace"));
  EXPECT_TRUE(host::agree(want.lw, got.lw, host::Rule::nan_aware, "lw"));
  EXPECT_TRUE(host::agree(want.mw, got.mw, host::Rule::nan_aware, "mw"));
  EXPECT_TRUE(host::agree(want.ok, got.ok, host::Rule::nan_aware, "ok"));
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
        host::lib().gwreg(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                        a.uout.data(), a.vout.data(), a.bw.data(), a.wt.data(),
                        a.wt2.data(), a.xtx.data(), a.xty.data(), a.rx.data(),
                        a.xtxinv.data(), a.b.data(), a.btmp.data(), &a.n1,
                        &a.n2, &a.m, a.lw.data(), a.mw.data(), a.ok.data());
      },
      [](Args &a) {
        literal::gwreg(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                   a.uout.data(), a.vout.data(), a.bw.data(), a.wt.data(),
                   a.wt2.data(), a.xtx.data(), a.xty.data(), a.rx.data(),
                   a.xtxinv.data(), a.b.data(), a.btmp.data(), &a.n1, &a.n2,
                   &a.m, a.lw.data(), a.mw.data(), a.ok.data());
      });
}

TEST(LocalDiff, GwregseMatchesModel) {
  run(0x5eed5005, gen::cases(600, 25000), false,
      [](Args &a) {
        host::lib().gwregse(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                          a.uout.data(), a.vout.data(), a.bw.data(),
                          a.wt.data(), a.wt2.data(), a.xtx.data(),
                          a.xty.data(), a.rx.data(), a.xtxinv.data(),
                          a.xtxinvx.data(), a.b.data(), a.seb.data(),
                          a.btmp.data(), a.sebtmp.data(), &a.n1, &a.n2, &a.m,
                          a.lw.data(), a.mw.data(), a.ok.data());
      },
      [](Args &a) {
        literal::gwregse(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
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
        host::lib().trhat(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                        &a.trace, a.bw.data(), a.wt.data(), a.wt2.data(),
                        a.xtx.data(), a.xty.data(), a.rx.data(),
                        a.xtxinv.data(), a.btmp.data(), &a.n1, &a.m,
                        a.lw.data(), a.mw.data(), &a.okflag);
      },
      [](Args &a) {
        literal::trhat(a.x.data(), a.y.data(), a.u.data(), a.v.data(), &a.trace,
                   a.bw.data(), a.wt.data(), a.wt2.data(), a.xtx.data(),
                   a.xty.data(), a.rx.data(), a.xtxinv.data(), a.btmp.data(),
                   &a.n1, &a.m, a.lw.data(), a.mw.data(), &a.okflag);
      });
}

TEST(LocalDiff, HatmatMatchesModel) {
  run(0x5eed7007, gen::cases(600, 25000), true,
      [](Args &a) {
        host::lib().hatmat(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                         a.h.data(), a.bw.data(), a.wt.data(), a.wt2.data(),
                         a.xtx.data(), a.xty.data(), a.rx.data(),
                         a.xtxinv.data(), a.btmp.data(), &a.n1, &a.m,
                         a.lw.data(), a.mw.data(), &a.okflag);
      },
      [](Args &a) {
        literal::hatmat(a.x.data(), a.y.data(), a.u.data(), a.v.data(),
                    a.h.data(), a.bw.data(), a.wt.data(), a.wt2.data(),
                    a.xtx.data(), a.xty.data(), a.rx.data(), a.xtxinv.data(),
                    a.btmp.data(), &a.n1, &a.m, a.lw.data(), a.mw.data(),
                    &a.okflag);
      });
}

}  // namespace
