// gwreg_, gwregse_, trhat_ and hatmat_ against the reference model: every
// array they write, the workspace included, must agree (NaN-aware).
#include "host/zelvan_host.h"
#include "input.h"
#include "ref/reference.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

struct Problem {
  int n1, n2, m;
  Vec x, y, u, v, uout, vout, bw, bwobs, wt2;
};

Problem decode(fz::Input &in, int driver) {
  Problem p;
  // Sizes past the library's blocking: more locations than vector lanes,
  // more than one group of rows of h, more columns than the kernels take
  // (the general path), and now and then more observations than one
  // scanning stretch (where there are few locations: the model is slow).
  const bool long_scan = driver <= 1 && in.count(0, 31) == 0;
  p.n1 = long_scan ? in.count(513, 540) : in.count(-1, 40);
  p.n2 = in.count(-1, 10);
  p.m = in.count(0, 9);
  const std::size_t n1 = sz(p.n1), n2 = sz(p.n2), m = sz(p.m);
  p.x = in.reals(n1 * m);
  // An intercept column more often than not, so that fits succeed.
  if (m > 0 && in.flag())
    for (std::size_t k = 0; k < n1; ++k) p.x[k] = 1.0;
  p.y = in.reals(n1);
  p.u = in.reals(n1);
  p.v = in.reals(n1);
  p.wt2 = in.reals(n1);
  for (std::size_t i = 0; i < n2; ++i) {
    if (n1 > 0 && in.flag()) {  // a fit point on an observation
      const std::size_t j = in.count(0, static_cast<int>(n1) - 1);
      p.uout.push_back(p.u[j]);
      p.vout.push_back(p.v[j]);
    } else {
      p.uout.push_back(in.real());
      p.vout.push_back(in.real());
    }
  }
  auto bandwidth = [&in] {
    return in.flag() ? std::numeric_limits<double>::infinity()
                     : in.real();
  };
  for (std::size_t i = 0; i < n2; ++i) p.bw.push_back(bandwidth());
  for (std::size_t i = 0; i < n1; ++i) p.bwobs.push_back(bandwidth());
  return p;
}

struct Work {
  Vec wt, xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp, y, h, trace;
  IVec lw, mw, ok;
  bool operator==(const Work &o) const {
    return fz::agree("ok", ok, o.ok) && fz::agree("lw", lw, o.lw) &&
           fz::agree("mw", mw, o.mw) && fz::agree("wt", wt, o.wt) &&
           fz::agree("xtx", xtx, o.xtx) && fz::agree("xty", xty, o.xty) &&
           fz::agree("rx", rx, o.rx) && fz::agree("xtxinv", xtxinv, o.xtxinv) &&
           fz::agree("xtxinvx", xtxinvx, o.xtxinvx) && fz::agree("b", b, o.b) &&
           fz::agree("seb", seb, o.seb) && fz::agree("btmp", btmp, o.btmp) &&
           fz::agree("sebtmp", sebtmp, o.sebtmp) && fz::agree("y", y, o.y) &&
           fz::agree("h", h, o.h) && fz::agree("trace", trace, o.trace);
  }
};

Work workspace(fz::Input &in, const Problem &p, int driver) {
  const std::size_t n1 = sz(p.n1), n2 = sz(p.n2), m = sz(p.m);
  Work w;
  w.wt = fz::workspace(in, n1);
  w.xtx = fz::workspace(in, m * m);
  w.xty = fz::workspace(in, m);
  w.rx = fz::workspace(in, m * m);
  w.xtxinv = fz::workspace(in, m * m);
  w.btmp = fz::workspace(in, m);
  w.lw.assign(m, -7);
  w.mw.assign(m, -7);
  if (driver <= 1) {
    w.b = fz::workspace(in, n2 * m);
    w.ok.assign(n2, -7);
  } else {
    w.ok.assign(1, -7);
    w.y = fz::workspace(in, n1);
  }
  if (driver == 1) {
    w.xtxinvx = fz::workspace(in, m * n1);
    w.seb = fz::workspace(in, n2 * m);
    w.sebtmp = fz::workspace(in, m);
  }
  if (driver == 2) w.trace = fz::workspace(in, 1);
  if (driver == 3) w.h = fz::workspace(in, n1 * n1);
  return w;
}

template <class Gwreg, class Gwregse, class Trhat, class Hatmat>
void run(int driver, const Problem &p, Work &w, Gwreg gwreg, Gwregse gwregse,
         Trhat trhat, Hatmat hatmat) {
  switch (driver) {
    case 0:
      gwreg(p.x.data(), p.y.data(), p.u.data(), p.v.data(), p.uout.data(),
            p.vout.data(), p.bw.data(), w.wt.data(), p.wt2.data(),
            w.xtx.data(), w.xty.data(), w.rx.data(), w.xtxinv.data(),
            w.b.data(), w.btmp.data(), &p.n1, &p.n2, &p.m, w.lw.data(),
            w.mw.data(), w.ok.data());
      break;
    case 1:
      gwregse(p.x.data(), p.y.data(), p.u.data(), p.v.data(), p.uout.data(),
              p.vout.data(), p.bw.data(), w.wt.data(), p.wt2.data(),
              w.xtx.data(), w.xty.data(), w.rx.data(), w.xtxinv.data(),
              w.xtxinvx.data(), w.b.data(), w.seb.data(), w.btmp.data(),
              w.sebtmp.data(), &p.n1, &p.n2, &p.m, w.lw.data(), w.mw.data(),
              w.ok.data());
      break;
    case 2:
      trhat(p.x.data(), w.y.data(), p.u.data(), p.v.data(), w.trace.data(),
            p.bwobs.data(), w.wt.data(), p.wt2.data(), w.xtx.data(),
            w.xty.data(), w.rx.data(), w.xtxinv.data(), w.btmp.data(), &p.n1,
            &p.m, w.lw.data(), w.mw.data(), w.ok.data());
      break;
    default:
      hatmat(p.x.data(), w.y.data(), p.u.data(), p.v.data(), w.h.data(),
             p.bwobs.data(), w.wt.data(), p.wt2.data(), w.xtx.data(),
             w.xty.data(), w.rx.data(), w.xtxinv.data(), w.btmp.data(), &p.n1,
             &p.m, w.lw.data(), w.mw.data(), w.ok.data());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fz::Input in(data, size);
  const int driver = in.count(0, 3);
  const Problem p = decode(in, driver);
  Work lib = workspace(in, p, driver), model = lib;
  const zt::Module &z = zt::lib();
  run(driver, p, lib, z.gwreg, z.gwregse, z.trhat, z.hatmat);
  run(driver, p, model, ref::gwreg, ref::gwregse, ref::trhat, ref::hatmat);
  static const char *names[] = {"gwreg_", "gwregse_", "trhat_", "hatmat_"};
  fz::check(lib == model, names[driver]);
  return 0;
}
