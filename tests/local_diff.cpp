// Differential tests of the four local-regression drivers: random data,
// locations and bandwidths through the library and through the literal
// model, every array compared bit for bit (NaN-aware), inputs
// included, with sentinels beyond every array and random or sentinel entry
// content in the workspace. ZELVAN_LONG=1 runs many more cases; ZELVAN_SEED
// replays a run from another base seed.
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

std::size_t len(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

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
host::Local draw(gen::Rng &r, bool at_observations) {
  host::Local a;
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

std::string trace(std::uint64_t seed, const host::Local &a) {
  return "seed " + std::to_string(seed) + " (n1 = " + std::to_string(a.n1) +
         ", n2 = " + std::to_string(a.n2) + ", m = " + std::to_string(a.m) +
         "); replay with ZELVAN_SEED";
}

// Runs `count` random cases of one driver: draw, call both, compare.
void run(std::uint64_t fixed_seed, int count, bool at_observations,
         void (*call)(const host::Module &, host::Local &)) {
  const std::uint64_t base = gen::base_seed(fixed_seed);
  for (int c = 0; c < count && !::testing::Test::HasFailure(); ++c) {
    const std::uint64_t seed = base + c;
    gen::Rng r(seed);
    host::Local got = draw(r, at_observations);
    host::Local want = got;
    SCOPED_TRACE(trace(seed, got));
    call(host::lib(), got);
    call(host::literal_model(), want);
    EXPECT_TRUE(host::agree(want, got, host::Rule::nan_aware));
  }
}

TEST(LocalDiff, GwregMatchesModel) {
  run(0x5eed4004, gen::cases(700, 30000), false, host::call_gwreg);
}

TEST(LocalDiff, GwregseMatchesModel) {
  run(0x5eed5005, gen::cases(600, 25000), false, host::call_gwregse);
}

TEST(LocalDiff, TrhatMatchesModel) {
  run(0x5eed6006, gen::cases(700, 30000), true, host::call_trhat);
}

TEST(LocalDiff, HatmatMatchesModel) {
  run(0x5eed7007, gen::cases(600, 25000), true, host::call_hatmat);
}

}  // namespace
