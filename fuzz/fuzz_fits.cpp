// minv_, fitreg_ and fitse_ against the literal model: every array they
// write, workspace included, must agree (NaN-aware) with the model's.
#include "host/module.h"
#include "input.h"
#include "models/literal.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

// Negative sizes become empty arrays; n = -1 in fuzz_minv allocates nothing but is still passed on
// as -1.
std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// minv works in place on a, so the library and the model each get their own copy of the matrix,
// the pivot lists and d.
void fuzz_minv(fuzz::Input &in) {
  const int n = in.count(-1, 9);
  Vec a = in.reals(sz(n) * sz(n)), ar = a;
  IVec l(sz(n), host::kIntSentinel), m(sz(n), host::kIntSentinel), lr = l,
                                                                   mr = m;
  // Both start from the same arbitrary value, so if only one side sets d, the comparison can tell.
  float d = -7.0f, dr = -7.0f;
  host::lib().minv(a.data(), &n, &d, l.data(), m.data());
  literal::minv(ar.data(), &n, &dr, lr.data(), mr.data());
  fuzz::check(fuzz::agree("a", ar, a), "minv_");
  fuzz::check(l == lr && m == mr, "minv_ pivots");
  // Compared by bits, so 0.0 and -0.0 count as different, but two NaNs agree whatever their
  // payload.
  fuzz::check(
      std::bit_cast<std::uint32_t>(d) == std::bit_cast<std::uint32_t>(dr) ||
          (std::isnan(d) && std::isnan(dr)),
      "minv_ d");
}

// The outputs and workspace of one fit. fitreg is not given xtxinvx or seb, so in its runs those
// two stay as identical copies.
struct FitArrays {
  Vec xtx, xty, rx, xtxinv, xtxinvx, b, seb;
  IVec lw, mw;
  // Starts at the sentinel so that a status left unset by one side is not mistaken for a result.
  int ifail = host::kIntSentinel;
  bool operator==(const FitArrays &o) const {
    return fuzz::agree("ifail", ifail, o.ifail) &&
           fuzz::agree("lw", lw, o.lw) && fuzz::agree("mw", mw, o.mw) &&
           fuzz::agree("xtx", xtx, o.xtx) && fuzz::agree("xty", xty, o.xty) &&
           fuzz::agree("rx", rx, o.rx) &&
           fuzz::agree("xtxinv", xtxinv, o.xtxinv) &&
           fuzz::agree("xtxinvx", xtxinvx, o.xtxinvx) &&
           fuzz::agree("b", b, o.b) && fuzz::agree("seb", seb, o.seb);
  }
};

void fuzz_fit(fuzz::Input &in, bool with_se) {
  // n may be smaller than m, for example 3 observations with 5 columns, so problems with too few
  // observations for their coefficients are covered too.
  const int n = in.count(0, 40), m = in.count(0, 9);
  const std::size_t nn = sz(n), mm = sz(m);
  const Vec x = in.reals(nn * mm), y = in.reals(nn), wt = in.reals(nn);
  FitArrays lib;
  lib.xtx = fuzz::workspace(in, mm * mm);
  lib.xty = fuzz::workspace(in, mm);
  lib.rx = fuzz::workspace(in, mm * mm);
  lib.xtxinv = fuzz::workspace(in, mm * mm);
  lib.xtxinvx = fuzz::workspace(in, mm * nn);
  lib.b = fuzz::workspace(in, mm);
  lib.seb = fuzz::workspace(in, mm);
  lib.lw.assign(mm, host::kIntSentinel);
  lib.mw.assign(mm, host::kIntSentinel);
  // Must be copied before the library runs; afterwards it would hold the library's results instead
  // of the common starting contents.
  FitArrays model = lib;
  // Snapshots of the inputs. The library runs first on the same x, y and wt that the model then
  // reads, so a stray write to them would reach both sides and could leave their outputs equal.
  const Vec x0 = x, y0 = y, wt0 = wt;
  if (with_se) {
    host::lib().fitse(x.data(), y.data(), wt.data(), lib.xtx.data(),
                      lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                      lib.xtxinvx.data(), lib.b.data(), lib.seb.data(), &n,
                      &m, lib.lw.data(), lib.mw.data(), &lib.ifail);
    literal::fitse(x.data(), y.data(), wt.data(), model.xtx.data(),
                   model.xty.data(), model.rx.data(), model.xtxinv.data(),
                   model.xtxinvx.data(), model.b.data(), model.seb.data(), &n,
                   &m, model.lw.data(), model.mw.data(), &model.ifail);
  } else {
    host::lib().fitreg(x.data(), y.data(), wt.data(), lib.xtx.data(),
                       lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                       lib.b.data(), &n, &m, lib.lw.data(), lib.mw.data(),
                       &lib.ifail);
    literal::fitreg(x.data(), y.data(), wt.data(), model.xtx.data(),
                    model.xty.data(), model.rx.data(), model.xtxinv.data(),
                    model.b.data(), &n, &m, model.lw.data(), model.mw.data(),
                    &model.ifail);
  }
  fuzz::check(lib == model, with_se ? "fitse_" : "fitreg_");
  fuzz::check(fuzz::same_bits(x0.data(), x.data(), x.size()) &&
                  fuzz::same_bits(y0.data(), y.data(), y.size()) &&
                  fuzz::same_bits(wt0.data(), wt.data(), wt.size()),
              "fit inputs");
}

}  // namespace

// The first value read picks the routine, and the rest of the input is decoded by the function
// chosen.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.count(0, 2)) {
    case 0: fuzz_minv(in); break;
    case 1: fuzz_fit(in, false); break;
    default: fuzz_fit(in, true); break;
  }
  return 0;
}
