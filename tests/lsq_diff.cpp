// Differential tests of the inversion and the two weighted fits: random
// inputs through the library and through the literal reference model, every
// array compared bit for bit (NaN-aware), sentinels beyond every array and
// in what a failed fit must leave alone. ZELVAN_LONG=1 runs many more cases;
// ZELVAN_SEED replays a run from another base seed.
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

std::string trace(std::uint64_t seed, int n, int m) {
  return "seed " + std::to_string(seed) + " (n = " + std::to_string(n) +
         ", m = " + std::to_string(m) + "); replay with ZELVAN_SEED";
}

// Sizes: mostly small, some up to a few hundred observations.
int draw_n(gen::Rng &r) {
  switch (r.below(8)) {
    case 0: return r.range(0, 3);
    case 1: return r.range(-2, 0);
    case 2:
    case 3: return r.range(4, 40);
    default: return r.range(40, 300);
  }
}
int draw_m(gen::Rng &r) {
  return r.chance(0.05) ? r.range(9, 11) : r.range(0, 8);
}

TEST(LsqDiff, MinvMatchesModel) {
  const std::uint64_t base = gen::base_seed(0x5eed1001);
  const int count = gen::cases(1500, 60000);
  for (int c = 0; c < count && !HasFailure(); ++c) {
    const std::uint64_t seed = base + c;
    gen::Rng r(seed);
    const int n = r.chance(0.05) ? r.range(-2, 0) : r.range(1, 10);
    const std::size_t nn = n > 0 ? n : 0;
    SCOPED_TRACE(trace(seed, n, n));
    Vec a = gen::design(r, n, n, gen::dirt(r));
    if (n >= 2 && r.chance(0.2)) {  // repeated row or column: singular
      const int i = r.below(n), j = r.below(n);
      for (std::size_t k = 0; k < nn; ++k) a[k * nn + i] = a[k * nn + j];
    }
    a.resize(nn * nn + kPad, zt::sentinel());
    Vec ma = a;
    IVec l = zt::int_sentinels(nn + kPad), m = l, ml = l, mm = l;
    float d = -7.0f, md = -7.0f;
    zt::lib().minv(a.data(), &n, &d, l.data(), m.data());
    ref::minv(ma.data(), &n, &md, ml.data(), mm.data());
    EXPECT_TRUE(ref::same("a", ma, a));
    EXPECT_TRUE(std::isnan(md) ? std::isnan(d) : zt::bits(md) == zt::bits(d))
        << "d: model " << zt::hex(md) << ", library " << zt::hex(d);
    EXPECT_TRUE(ref::same("l", ml, l));
    EXPECT_TRUE(ref::same("m", mm, m));
  }
}

// One fit's arguments, twice: for the library and for the model.
struct FitArgs {
  int n, m;
  Vec x, y, wt, xtx, xty, rx, xtxinv, b, xtxinvx, seb;
  IVec lw, mw;
  int ifail = zt::kIntSentinel;
};

FitArgs draw_fit(gen::Rng &r) {
  FitArgs f;
  f.n = draw_n(r);
  f.m = draw_m(r);
  const std::size_t nn = f.n > 0 ? f.n : 0, mm = f.m > 0 ? f.m : 0;
  const double p = gen::dirt(r);
  f.x = gen::design(r, f.n, f.m, p);
  f.y = gen::response(r, f.n, p);
  f.wt = gen::weights(r, f.n, p);
  // Kernel-like weights: a run of zeros around a few positive ones, the
  // shape a local fit sees.
  if (r.chance(0.4))
    for (double &w : f.wt)
      if (r.chance(0.8)) w = r.chance(0.9) ? 0.0 : -0.0;
  for (Vec *a : {&f.x, &f.y, &f.wt})
    a->resize(a->size() + kPad, zt::sentinel());
  const double s = zt::sentinel();
  f.xtx = gen::workspace(r, mm * mm + kPad, s);
  f.xty = gen::workspace(r, mm + kPad, s);
  f.rx = gen::workspace(r, mm * mm + kPad, s);
  f.xtxinv = gen::workspace(r, mm * mm + kPad, s);
  f.b = gen::workspace(r, mm + kPad, s);
  f.xtxinvx = gen::workspace(r, mm * nn + kPad, s);
  f.seb = gen::workspace(r, mm + kPad, s);
  f.lw = zt::int_sentinels(mm + kPad);
  f.mw = zt::int_sentinels(mm + kPad);
  return f;
}

void expect_same(const FitArgs &want, const FitArgs &got) {
  EXPECT_TRUE(ref::same("x", want.x, got.x));
  EXPECT_TRUE(ref::same("y", want.y, got.y));
  EXPECT_TRUE(ref::same("wt", want.wt, got.wt));
  EXPECT_TRUE(ref::same("xtx", want.xtx, got.xtx));
  EXPECT_TRUE(ref::same("xty", want.xty, got.xty));
  EXPECT_TRUE(ref::same("rx", want.rx, got.rx));
  EXPECT_TRUE(ref::same("xtxinv", want.xtxinv, got.xtxinv));
  EXPECT_TRUE(ref::same("b", want.b, got.b));
  EXPECT_TRUE(ref::same("xtxinvx", want.xtxinvx, got.xtxinvx));
  EXPECT_TRUE(ref::same("seb", want.seb, got.seb));
  EXPECT_TRUE(ref::same("lw", want.lw, got.lw));
  EXPECT_TRUE(ref::same("mw", want.mw, got.mw));
  EXPECT_EQ(want.ifail, got.ifail);
}

TEST(LsqDiff, FitregMatchesModel) {
  const std::uint64_t base = gen::base_seed(0x5eed2002);
  const int count = gen::cases(1500, 60000);
  for (int c = 0; c < count && !HasFailure(); ++c) {
    const std::uint64_t seed = base + c;
    gen::Rng r(seed);
    FitArgs lib = draw_fit(r);
    FitArgs mod = lib;
    SCOPED_TRACE(trace(seed, lib.n, lib.m));
    zt::lib().fitreg(lib.x.data(), lib.y.data(), lib.wt.data(), lib.xtx.data(),
                     lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                     lib.b.data(), &lib.n, &lib.m, lib.lw.data(),
                     lib.mw.data(), &lib.ifail);
    ref::fitreg(mod.x.data(), mod.y.data(), mod.wt.data(), mod.xtx.data(),
                mod.xty.data(), mod.rx.data(), mod.xtxinv.data(), mod.b.data(),
                &mod.n, &mod.m, mod.lw.data(), mod.mw.data(), &mod.ifail);
    expect_same(mod, lib);
  }
}

TEST(LsqDiff, FitseMatchesModel) {
  const std::uint64_t base = gen::base_seed(0x5eed3003);
  const int count = gen::cases(1500, 60000);
  for (int c = 0; c < count && !HasFailure(); ++c) {
    const std::uint64_t seed = base + c;
    gen::Rng r(seed);
    FitArgs lib = draw_fit(r);
    FitArgs mod = lib;
    SCOPED_TRACE(trace(seed, lib.n, lib.m));
    zt::lib().fitse(lib.x.data(), lib.y.data(), lib.wt.data(), lib.xtx.data(),
                    lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                    lib.xtxinvx.data(), lib.b.data(), lib.seb.data(), &lib.n,
                    &lib.m, lib.lw.data(), lib.mw.data(), &lib.ifail);
    ref::fitse(mod.x.data(), mod.y.data(), mod.wt.data(), mod.xtx.data(),
               mod.xty.data(), mod.rx.data(), mod.xtxinv.data(),
               mod.xtxinvx.data(), mod.b.data(), mod.seb.data(), &mod.n,
               &mod.m, mod.lw.data(), mod.mw.data(), &mod.ifail);
    expect_same(mod, lib);
  }
}

}  // namespace
