// minv_, fitreg_ and fitse_ against the reference model: every array they
// write, workspace included, must agree (NaN-aware) with the model's.
#include "host/zelvan_host.h"
#include "input.h"
#include "ref/reference.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

void fuzz_minv(fz::Input &in) {
  const int n = in.count(-1, 9);
  Vec a = in.reals(sz(n) * sz(n)), ar = a;
  IVec l(sz(n), -7), m(sz(n), -7), lr = l, mr = m;
  float d = -7.0f, dr = -7.0f;
  zt::lib().minv(a.data(), &n, &d, l.data(), m.data());
  ref::minv(ar.data(), &n, &dr, lr.data(), mr.data());
  fz::check(fz::agree("a", ar, a), "minv_");
  fz::check(l == lr && m == mr, "minv_ pivots");
  fz::check(std::bit_cast<std::uint32_t>(d) == std::bit_cast<std::uint32_t>(dr) ||
                (std::isnan(d) && std::isnan(dr)),
            "minv_ d");
}

struct FitArrays {
  Vec xtx, xty, rx, xtxinv, xtxinvx, b, seb;
  IVec lw, mw;
  int ifail = -7;
  bool operator==(const FitArrays &o) const {
    return fz::agree("ifail", ifail, o.ifail) && fz::agree("lw", lw, o.lw) &&
           fz::agree("mw", mw, o.mw) && fz::agree("xtx", xtx, o.xtx) &&
           fz::agree("xty", xty, o.xty) && fz::agree("rx", rx, o.rx) &&
           fz::agree("xtxinv", xtxinv, o.xtxinv) &&
           fz::agree("xtxinvx", xtxinvx, o.xtxinvx) &&
           fz::agree("b", b, o.b) && fz::agree("seb", seb, o.seb);
  }
};

void fuzz_fit(fz::Input &in, bool with_se) {
  const int n = in.count(0, 40), m = in.count(0, 9);
  const std::size_t nn = sz(n), mm = sz(m);
  const Vec x = in.reals(nn * mm), y = in.reals(nn), wt = in.reals(nn);
  FitArrays lib;
  lib.xtx = fz::workspace(in, mm * mm);
  lib.xty = fz::workspace(in, mm);
  lib.rx = fz::workspace(in, mm * mm);
  lib.xtxinv = fz::workspace(in, mm * mm);
  lib.xtxinvx = fz::workspace(in, mm * nn);
  lib.b = fz::workspace(in, mm);
  lib.seb = fz::workspace(in, mm);
  lib.lw.assign(mm, -7);
  lib.mw.assign(mm, -7);
  FitArrays model = lib;
  const Vec x0 = x, y0 = y, wt0 = wt;
  if (with_se) {
    zt::lib().fitse(x.data(), y.data(), wt.data(), lib.xtx.data(),
                    lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                    lib.xtxinvx.data(), lib.b.data(), lib.seb.data(), &n, &m,
                    lib.lw.data(), lib.mw.data(), &lib.ifail);
    ref::fitse(x.data(), y.data(), wt.data(), model.xtx.data(),
               model.xty.data(), model.rx.data(), model.xtxinv.data(),
               model.xtxinvx.data(), model.b.data(), model.seb.data(), &n, &m,
               model.lw.data(), model.mw.data(), &model.ifail);
  } else {
    zt::lib().fitreg(x.data(), y.data(), wt.data(), lib.xtx.data(),
                     lib.xty.data(), lib.rx.data(), lib.xtxinv.data(),
                     lib.b.data(), &n, &m, lib.lw.data(), lib.mw.data(),
                     &lib.ifail);
    ref::fitreg(x.data(), y.data(), wt.data(), model.xtx.data(),
                model.xty.data(), model.rx.data(), model.xtxinv.data(),
                model.b.data(), &n, &m, model.lw.data(), model.mw.data(),
                &model.ifail);
  }
  fz::check(lib == model, with_se ? "fitse_" : "fitreg_");
  fz::check(fz::same_bits(x0.data(), x.data(), x.size()) &&
                fz::same_bits(y0.data(), y.data(), y.size()) &&
                fz::same_bits(wt0.data(), wt.data(), wt.size()),
            "fit inputs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fz::Input in(data, size);
  switch (in.count(0, 2)) {
    case 0: fuzz_minv(in); break;
    case 1: fuzz_fit(in, false); break;
    default: fuzz_fit(in, true); break;
  }
  return 0;
}
