// gwreg_, gwregse_, trhat_ and hatmat_ against the literal model: every
// array they write, the workspace included, must agree (NaN-aware).
#include "host/module.h"
#include "input.h"
#include "models/literal.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

// A count of zero or below gives an empty array, while the driver still receives the raw int. With
// n1 = -1, for example, x, y, u and v are empty and &p.n1 points at -1.
std::size_t sz(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// The inputs of one call, shared unchanged by the library's run and the model's. bw holds one
// bandwidth per fit location (n2) and bwobs one per observation (n1); each driver is passed only
// one of the two.
struct Problem {
  int n1, n2, m;
  Vec x, y, u, v, uout, vout, bw, bwobs, wt2;
};

// Builds the problem by consuming the fuzz input strictly in sequence. Adding, dropping or
// reordering a read changes what every saved input decodes to.
Problem decode(fuzz::Input &in, int driver) {
  Problem p;
  // Sizes past the library's blocking: more locations than vector lanes,
  // more than one group of rows of h, more columns than the kernels take
  // (the general path), and now and then more observations than one
  // scanning stretch (where there are few locations: the model is slow).
  const bool long_scan = driver <= 1 && in.count(0, 31) == 0;
  // Drivers 2 and 3 never take the long size, since hatmat's h is n1 by n1: 540 observations would
  // need 291,600 doubles instead of at most 1,600. The -1 lets negative counts reach the drivers.
  p.n1 = long_scan ? in.count(513, 540) : in.count(-1, 40);
  p.n2 = in.count(-1, 10);
  p.m = in.count(0, 9);
  const std::size_t n1 = sz(p.n1), n2 = sz(p.n2), m = sz(p.m);
  // x is stored column by column, n1 values each, so the first n1 entries form column 0, the one
  // the intercept overwrites.
  p.x = in.reals(n1 * m);
  // An intercept column more often than not, so that fits succeed.
  if (m > 0 && in.flag())
    for (std::size_t k = 0; k < n1; ++k) p.x[k] = 1.0;
  p.y = in.reals(n1);
  p.u = in.reals(n1);
  p.v = in.reals(n1);
  p.wt2 = in.reals(n1);
  for (std::size_t i = 0; i < n2; ++i) {
    // Copying an observation's coordinates gives a distance of exactly zero, which independent
    // draws would seldom produce. The n1 > 0 test comes first because count(0, n1 - 1) has no
    // valid index when there are no observations.
    if (n1 > 0 && in.flag()) {  // a fit point on an observation
      const std::size_t j = in.count(0, static_cast<int>(n1) - 1);
      p.uout.push_back(p.u[j]);
      p.vout.push_back(p.v[j]);
    } else {
      p.uout.push_back(in.real());
      p.vout.push_back(in.real());
    }
  }
  // Infinity is drawn by flag, so unbounded bandwidths are common rather than left to chance. Each
  // call consumes input, so the calls must stay in order.
  auto bandwidth = [&in] {
    return in.flag() ? std::numeric_limits<double>::infinity() : in.real();
  };
  for (std::size_t i = 0; i < n2; ++i) p.bw.push_back(bandwidth());
  for (std::size_t i = 0; i < n1; ++i) p.bwobs.push_back(bandwidth());
  return p;
}

// Everything a driver may write, workspace included. Arrays that the chosen driver does not take
// stay empty on both sides and so compare equal.
struct Work {
  Vec wt, xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp, y, h, trace;
  IVec lw, mw, ok;
  // The comparison stops at the first array that disagrees, beginning with the status and pivot
  // arrays. A new member must be added here, or differences in it go unnoticed.
  bool operator==(const Work &o) const {
    return fuzz::agree("ok", ok, o.ok) && fuzz::agree("lw", lw, o.lw) &&
           fuzz::agree("mw", mw, o.mw) && fuzz::agree("wt", wt, o.wt) &&
           fuzz::agree("xtx", xtx, o.xtx) && fuzz::agree("xty", xty, o.xty) &&
           fuzz::agree("rx", rx, o.rx) &&
           fuzz::agree("xtxinv", xtxinv, o.xtxinv) &&
           fuzz::agree("xtxinvx", xtxinvx, o.xtxinvx) &&
           fuzz::agree("b", b, o.b) && fuzz::agree("seb", seb, o.seb) &&
           fuzz::agree("btmp", btmp, o.btmp) &&
           fuzz::agree("sebtmp", sebtmp, o.sebtmp) &&
           fuzz::agree("y", y, o.y) && fuzz::agree("h", h, o.h) &&
           fuzz::agree("trace", trace, o.trace);
  }
};

// Fills the arrays before the call, so that an element written by only one side can show up as a
// difference.
Work workspace(fuzz::Input &in, const Problem &p, int driver) {
  const std::size_t n1 = sz(p.n1), n2 = sz(p.n2), m = sz(p.m);
  Work w;
  w.wt = fuzz::workspace(in, n1);
  w.xtx = fuzz::workspace(in, m * m);
  w.xty = fuzz::workspace(in, m);
  w.rx = fuzz::workspace(in, m * m);
  w.xtxinv = fuzz::workspace(in, m * m);
  w.btmp = fuzz::workspace(in, m);
  w.lw.assign(m, host::kIntSentinel);
  w.mw.assign(m, host::kIntSentinel);
  // Drivers 0 and 1 report one ok per fit location; drivers 2 and 3 have a single ok for the whole
  // call.
  if (driver <= 1) {
    w.b = fuzz::workspace(in, n2 * m);
    w.ok.assign(n2, host::kIntSentinel);
  } else {
    w.ok.assign(1, host::kIntSentinel);
    w.y = fuzz::workspace(in, n1);
  }
  if (driver == 1) {
    w.xtxinvx = fuzz::workspace(in, m * n1);
    w.seb = fuzz::workspace(in, n2 * m);
    w.sebtmp = fuzz::workspace(in, m);
  }
  if (driver == 2) w.trace = fuzz::workspace(in, 1);
  if (driver == 3) w.h = fuzz::workspace(in, n1 * n1);
  return w;
}

// Both sides go through this one switch, so their argument lists cannot drift apart. Because p is
// const, the inputs are passed as pointers to const.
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
      // trhat and hatmat take no uout, vout or n2: they work at the observations themselves, hence
      // bwobs in place of bw.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  fuzz::Input in(data, size);
  const int driver = in.count(0, 3);
  const Problem p = decode(in, driver);
  // The model's arrays are copied before either run, so both sides start from the same workspace
  // contents.
  Work lib = workspace(in, p, driver), model = lib;
  const host::Module &z = host::lib();
  run(driver, p, lib, z.gwreg, z.gwregse, z.trhat, z.hatmat);
  run(driver, p, model, literal::gwreg, literal::gwregse, literal::trhat,
      literal::hatmat);
  // Indexed by the driver number, so the order must match the cases in run.
  static const char *names[] = {"gwreg_", "gwregse_", "trhat_", "hatmat_"};
  fuzz::check(lib == model, names[driver]);
  return 0;
}
