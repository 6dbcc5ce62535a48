// Differential tests of the inversion and the two weighted fits: random
// inputs through the library and through the literal model, every
// array compared bit for bit (NaN-aware), sentinels beyond every array and
// in what a failed fit must leave alone. ZELVAN_LONG=1 runs many more cases;
// ZELVAN_SEED replays a run from another base seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/generate.h"
#include "host/module.h"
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
    EXPECT_TRUE(host::agree(md, d, host::Rule::nan_aware, "d"));
    EXPECT_TRUE(host::agree(ml, l, host::Rule::nan_aware, "l"));
    EXPECT_TRUE(host::agree(mm, m, host::Rule::nan_aware, "m"));
  }
}

host::Fit draw_fit(gen::Rng &r) {
  host::Fit f;
  f.n = draw_n(r);
  f.m = draw_m(r);
  const std::size_t nn = host::count(f.n), mm = host::count(f.m);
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

TEST(LsqDiff, FitregMatchesModel) {
  const std::uint64_t base = gen::base_seed(0x5eed2002);
  const int count = gen::cases(1500, 60000);
  for (int c = 0; c < count && !HasFailure(); ++c) {
    const std::uint64_t seed = base + c;
    gen::Rng r(seed);
    host::Fit lib = draw_fit(r);
    host::Fit mod = lib;
    SCOPED_TRACE(trace(seed, lib.n, lib.m));
    host::call_fitreg(host::lib(), lib);
    host::call_fitreg(host::literal_model(), mod);
    EXPECT_TRUE(host::agree(mod, lib, host::Rule::nan_aware));
  }
}

TEST(LsqDiff, FitseMatchesModel) {
  const std::uint64_t base = gen::base_seed(0x5eed3003);
  const int count = gen::cases(1500, 60000);
  for (int c = 0; c < count && !HasFailure(); ++c) {
    const std::uint64_t seed = base + c;
    gen::Rng r(seed);
    host::Fit lib = draw_fit(r);
    host::Fit mod = lib;
    SCOPED_TRACE(trace(seed, lib.n, lib.m));
    host::call_fitse(host::lib(), lib);
    host::call_fitse(host::literal_model(), mod);
    EXPECT_TRUE(host::agree(mod, lib, host::Rule::nan_aware));
  }
}

}  // namespace
