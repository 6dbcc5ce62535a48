// The call harness of the module tests: the argument bundles of the fits
// (Fit) and of the four local drivers (Local), one call_* per entry point
// that runs the library or the literal model on a bundle, agree(), the one
// comparison of results, untouched() for arrays a routine must leave alone,
// and Lcg, the small generator of the hand-sized data sets.
#ifndef ZELVAN_TESTS_HOST_CALLS_H
#define ZELVAN_TESTS_HOST_CALLS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/bits.h"
#include "host/module.h"
#include "models/literal.h"

namespace host {

using Vec = std::vector<double>;
using Ints = std::vector<int>;

inline std::size_t count(int n) {
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Every argument of fitreg_ and fitse_.
struct Fit {
  int n = 0, m = 0;
  Vec x, y, wt;
  Vec xtx, xty, rx, xtxinv, b, xtxinvx, seb;
  Ints lw, mw;
  int ifail = kIntSentinel;

  // Every array the fits write sized for n and m, filled with sentinels,
  // with pad sentinels beyond its end.
  void size_outputs(std::size_t pad) {
    const std::size_t nn = count(n), mm = count(m);
    xtx = sentinels(mm * mm + pad);
    xty = sentinels(mm + pad);
    rx = sentinels(mm * mm + pad);
    xtxinv = sentinels(mm * mm + pad);
    b = sentinels(mm + pad);
    xtxinvx = sentinels(mm * nn + pad);
    seb = sentinels(mm + pad);
    lw = int_sentinels(mm + pad);
    mw = int_sentinels(mm + pad);
  }
};

// Every argument of the four local drivers. n2 and the fit points belong to
// gwreg_ and gwregse_; trhat_ and hatmat_ use the observations as
// locations, with bw then one per observation, and ok in okflag.
struct Local {
  int n1 = 0, n2 = 0, m = 0;
  Vec x, y, u, v, uout, vout, bw, wt, wt2;
  Vec xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp, h;
  double trace = sentinel();
  Ints lw, mw, ok;
  int okflag = kIntSentinel;

  // Every array a driver writes sized for n1, n2 and m, filled with
  // sentinels, with pad sentinels beyond its end (h only with at_obs).
  void size_outputs(std::size_t pad, bool at_obs) {
    const std::size_t nn1 = count(n1), nn2 = count(n2), mm = count(m);
    wt = sentinels(nn1 + pad);
    xtx = sentinels(mm * mm + pad);
    xty = sentinels(mm + pad);
    rx = sentinels(mm * mm + pad);
    xtxinv = sentinels(mm * mm + pad);
    xtxinvx = sentinels(mm * nn1 + pad);
    btmp = sentinels(mm + pad);
    sebtmp = sentinels(mm + pad);
    b = sentinels(nn2 * mm + pad);
    seb = sentinels(nn2 * mm + pad);
    if (at_obs) {
      y = sentinels(nn1 + pad);
      h = sentinels(nn1 * nn1 + pad);
    }
    lw = int_sentinels(mm + pad);
    mw = int_sentinels(mm + pad);
    ok = int_sentinels(nn2 + pad);
  }
};

// The literal model in the shape of the loaded module (the fits and the
// drivers; its spatial routines take their counts by value).
inline const Module &literal_model() {
  static const Module mod = [] {
    Module m;
    m.minv = &literal::minv;
    m.fitreg = &literal::fitreg;
    m.fitse = &literal::fitse;
    m.gwreg = &literal::gwreg;
    m.gwregse = &literal::gwregse;
    m.trhat = &literal::trhat;
    m.hatmat = &literal::hatmat;
    return m;
  }();
  return mod;
}

inline void call_fitreg(const Module &api, Fit &f) {
  api.fitreg(f.x.data(), f.y.data(), f.wt.data(), f.xtx.data(), f.xty.data(),
             f.rx.data(), f.xtxinv.data(), f.b.data(), &f.n, &f.m,
             f.lw.data(), f.mw.data(), &f.ifail);
}
inline void call_fitse(const Module &api, Fit &f) {
  api.fitse(f.x.data(), f.y.data(), f.wt.data(), f.xtx.data(), f.xty.data(),
            f.rx.data(), f.xtxinv.data(), f.xtxinvx.data(), f.b.data(),
            f.seb.data(), &f.n, &f.m, f.lw.data(), f.mw.data(), &f.ifail);
}
inline void call_gwreg(const Module &api, Local &a) {
  api.gwreg(a.x.data(), a.y.data(), a.u.data(), a.v.data(), a.uout.data(),
            a.vout.data(), a.bw.data(), a.wt.data(), a.wt2.data(),
            a.xtx.data(), a.xty.data(), a.rx.data(), a.xtxinv.data(),
            a.b.data(), a.btmp.data(), &a.n1, &a.n2, &a.m, a.lw.data(),
            a.mw.data(), a.ok.data());
}
inline void call_gwregse(const Module &api, Local &a) {
  api.gwregse(a.x.data(), a.y.data(), a.u.data(), a.v.data(), a.uout.data(),
              a.vout.data(), a.bw.data(), a.wt.data(), a.wt2.data(),
              a.xtx.data(), a.xty.data(), a.rx.data(), a.xtxinv.data(),
              a.xtxinvx.data(), a.b.data(), a.seb.data(), a.btmp.data(),
              a.sebtmp.data(), &a.n1, &a.n2, &a.m, a.lw.data(), a.mw.data(),
              a.ok.data());
}
inline void call_trhat(const Module &api, Local &a) {
  api.trhat(a.x.data(), a.y.data(), a.u.data(), a.v.data(), &a.trace,
            a.bw.data(), a.wt.data(), a.wt2.data(), a.xtx.data(),
            a.xty.data(), a.rx.data(), a.xtxinv.data(), a.btmp.data(), &a.n1,
            &a.m, a.lw.data(), a.mw.data(), &a.okflag);
}
inline void call_hatmat(const Module &api, Local &a) {
  api.hatmat(a.x.data(), a.y.data(), a.u.data(), a.v.data(), a.h.data(),
             a.bw.data(), a.wt.data(), a.wt2.data(), a.xtx.data(),
             a.xty.data(), a.rx.data(), a.xtxinv.data(), a.btmp.data(), &a.n1,
             &a.m, a.lw.data(), a.mw.data(), &a.okflag);
}

// want and got agree element by element under rule (bits unless said
// otherwise); on a difference the message names what, the element and both
// values.
template <class T>
::testing::AssertionResult agree(const T *want, const T *got, std::size_t n,
                                 Rule rule = Rule::bits,
                                 const char *what = "") {
  const std::ptrdiff_t i = first_difference(want, got, n, rule);
  if (i < 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << what << "[" << i << "]: want " << hex(want[i]) << ", got "
         << hex(got[i]);
}
template <class T>
::testing::AssertionResult agree(const std::vector<T> &want,
                                 const std::vector<T> &got,
                                 Rule rule = Rule::bits,
                                 const char *what = "") {
  if (want.size() != got.size())
    return ::testing::AssertionFailure()
           << what << ": sizes " << want.size() << " and " << got.size();
  return agree(want.data(), got.data(), want.size(), rule, what);
}
template <class T>
::testing::AssertionResult agree(T want, T got, Rule rule = Rule::bits,
                                 const char *what = "") {
  return agree(&want, &got, 1, rule, what);
}

// Every argument of two bundles, inputs included, under rule.
inline ::testing::AssertionResult agree(const Fit &want, const Fit &got,
                                        Rule rule) {
  static const struct {
    Vec Fit::*p;
    const char *name;
  } reals[] = {{&Fit::x, "x"},
               {&Fit::y, "y"},
               {&Fit::wt, "wt"},
               {&Fit::xtx, "xtx"},
               {&Fit::xty, "xty"},
               {&Fit::rx, "rx"},
               {&Fit::xtxinv, "xtxinv"},
               {&Fit::b, "b"},
               {&Fit::xtxinvx, "xtxinvx"},
               {&Fit::seb, "seb"}};
  for (const auto &e : reals)
    if (auto r = agree(want.*e.p, got.*e.p, rule, e.name); !r) return r;
  if (auto r = agree(want.lw, got.lw, rule, "lw"); !r) return r;
  if (auto r = agree(want.mw, got.mw, rule, "mw"); !r) return r;
  return agree(want.ifail, got.ifail, rule, "ifail");
}
inline ::testing::AssertionResult agree(const Local &want, const Local &got,
                                        Rule rule) {
  static const struct {
    Vec Local::*p;
    const char *name;
  } reals[] = {{&Local::x, "x"},
               {&Local::y, "y"},
               {&Local::u, "u"},
               {&Local::v, "v"},
               {&Local::uout, "uout"},
               {&Local::vout, "vout"},
               {&Local::bw, "bw"},
               {&Local::wt, "wt"},
               {&Local::wt2, "wt2"},
               {&Local::xtx, "xtx"},
               {&Local::xty, "xty"},
               {&Local::rx, "rx"},
               {&Local::xtxinv, "xtxinv"},
               {&Local::xtxinvx, "xtxinvx"},
               {&Local::b, "b"},
               {&Local::seb, "seb"},
               {&Local::btmp, "btmp"},
               {&Local::sebtmp, "sebtmp"},
               {&Local::h, "h"}};
  for (const auto &e : reals)
    if (auto r = agree(want.*e.p, got.*e.p, rule, e.name); !r) return r;
  if (auto r = agree(want.trace, got.trace, rule, "trace"); !r) return r;
  if (auto r = agree(want.lw, got.lw, rule, "lw"); !r) return r;
  if (auto r = agree(want.mw, got.mw, rule, "mw"); !r) return r;
  if (auto r = agree(want.ok, got.ok, rule, "ok"); !r) return r;
  return agree(want.okflag, got.okflag, rule, "ok (one flag)");
}

// Every element still holds the sentinel.
inline ::testing::AssertionResult untouched(const std::vector<double> &a) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (bits(a[i]) != kSentinelBits)
      return ::testing::AssertionFailure()
             << "element " << i << " was written: " << hex(a[i]);
  return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult untouched(const std::vector<int> &a) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != kIntSentinel)
      return ::testing::AssertionFailure()
             << "element " << i << " was written: " << a[i];
  return ::testing::AssertionSuccess();
}

// A small deterministic generator, so that the hand-sized data sets are the
// same on every machine.
struct Lcg {
  std::uint64_t s;
  double next(double lo, double hi) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + (hi - lo) * static_cast<double>(s >> 11) * 0x1p-53;
  }
};

}  // namespace host

#endif
