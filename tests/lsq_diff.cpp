// Differential tests of the inversion and the two weighted fits: random
// inputs through the library and through the literal reference model, every
// array compared bit for bit (NaN-aware), sentinels beyond every array and
// in what a failed fit must leave alone. ZELVAN_LONG=1 runs many more cases;
// ZELVAN_SEED replays a run from another base seed.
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
    a.resize(nn * nn + kPad, host::sentinel());
    Vec ma = a;
    IVec l = host::int_sentinels(nn + kPad), m = l, ml = l, mm = l;
    float d = -7.0f, md = -7.0f;
    host::lib().minv(a.data(), &n, &d, l.data(), m.data());
    literal::minv(ma.data(), &n, &md, ml.data(), mm.data());
    EXPECT_TRUE(host::agree(ma, a, host::Rule::nan_aware, "a"));
    EXPECT_TRUE(std::isnan(md) ? std::isnan(d) : host::bits(md) == host::bits(d))
        << "d: model " << host::hex(md) << ", library " << host::hex(d);
    EXPECT_TRUE(host::agree(ml, l, host::Rule::nan_aware, "l"));
    EXPECT_TRUE(host::agree(mm, m, host::Rule::nan_aware, "m"));
  }
}

// One fit's arguments, twice: for the library and for the model.
struct FitArgs {
  int n, m;
  Vec x, y, wt, xtx, xty, rx, xtxinv, b, xtxinvx, seb;
  IVec lw, mw;
  int ifail = host::kIntSentinel;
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
    a->resize(a->size() + kPad, host::sentinel());
  const double s = host::sentinel();
  f.xtx = gen::workspace(r, mm * mm + kPad, s);
  f.xty = gen::workspace(r, mm + kPad, s);
  f.rx = gen::workspace(r, mm * mm + kPad, s);
  f.xtxinv = gen::workspace(r, mm * mm + kPad, s);
  f.b = gen::workspace(r, mm + kPad, s);
  f.xtxinvx = gen::workspace(r, mm * nn + kPad, s);
  f.seb = gen::workspace(r, mm + kPad, s);
  f.lw = host::int_sentinels(mm + kPad);
  f.mw = host::int_sentinels(mm + kPad);
  return f;
}

void expect_same(const FitArgs &want, const FitArgs &got) {
  EXPECT_TRUE(host::agree(want.x, got.x, host::Rule::nan_aware, "x"));
  EXPECT_TRUE(host::agree(want.y, got.y, host::Rule::nan_aware, "y"));
  EXPECT_TRUE(host::agree(want.wt, got.wt, host::Rule::nan_aware, "wt"));
  EXPECT_TRUE(host::agree(want.xtx, got.xtx, host::Rule::nan_aware, "xtx"));
  EXPECT_TRUE(host::agree(want.xty, got.xty, host::Rule::nan_aware, "xty"));
  EXPECT_TRUE(host::agree(want.rx, got.rx, host::Rule::nan_aware, "rx"));
  EXPECT_TRUE(host::agree(want.xtxinv, got.xtxinv, host::Rule::nan_aware, "xtxinv"));
  EXPECT_TRUE(host::agree(want.b, got.b, host::Rule::nan_aware, "b"));
  EXPECT_TRUE(host::agree(want.xtxinvx, got.xtxinvx, host::Rule::nan_aware, "xtxinvx"));
  EXPECT_TRUE(host::agree(want.seb, got.seb, host::Rule::nan_aware, "seb"));
  EXPECT_TRUE(host::agree(want.lw, got.lw, host::Rule::nan_aware, "lw"));
  EXPECT_TRUE(host::agree(want.mw, got.mw, host::Rule::nan_aware, "mw"));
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
    host::lib().fitreg(lib.x.data(), lib.y.data(), lib.wt.data(), lib.xtx.data(),
                     lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                     lib.b.data(), &lib.n, &lib.m, lib.lw.data(),
                     lib.mw.data(), &lib.ifail);
    literal::fitreg(mod.x.data(), mod.y.data(), mod.wt.data(), mod.xtx.data(),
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
    host::lib().fitse(lib.x.data(), lib.y.data(), lib.wt.data(), lib.xtx.data(),
                    lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                    lib.xtxinvx.data(), lib.b.data(), lib.seb.data(), &lib.n,
                    &lib.m, lib.lw.data(), lib.mw.data(), &lib.ifail);
    literal::fitse(mod.x.data(), mod.y.data(), mod.wt.data(), mod.xtx.data(),
               mod.xty.data(), mod.rx.data(), mod.xtxinv.data(),
               mod.xtxinvx.data(), mod.b.data(), mod.seb.data(), &mod.n,
               &mod.m, mod.lw.data(), mod.mw.data(), &mod.ifail);
    expect_same(mod, lib);
  }
}

}  // namespace
