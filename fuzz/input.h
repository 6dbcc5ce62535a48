// Decoding fuzz input into small problems. Values come mostly from a
// palette of awkward reals (signed zeros, infinities, NaN, huge and tiny),
// so that ties, boundaries and NaN paths are met often.
#ifndef ZELVAN_FUZZ_INPUT_H
#define ZELVAN_FUZZ_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "host/bits.h"

namespace fuzz {

using host::sentinel;

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : p_(data, size) {}

  int count(int lo, int hi) { return p_.ConsumeIntegralInRange<int>(lo, hi); }
  bool flag() { return p_.ConsumeBool(); }

  // A real, from the palette or small integers (which make ties and
  // boundary hits likely) or raw bits.
  double real(bool allow_nonfinite = true) {
    static const double palette[] = {
        0.0,    -0.0, 1.0,    -1.0,     0.5,
        2.0,    3.0,  1e-300, -1e-300,  1e300,
        -1e300, 1e20, 1e-20,  4.9e-324, 1.7976931348623157e308};
    const int kind = p_.ConsumeIntegralInRange<int>(0, 9);
    double v;
    if (kind <= 3)
      v = p_.ConsumeIntegralInRange<int>(-4, 4);
    else if (kind <= 5)
      v = palette[p_.ConsumeIntegralInRange<std::size_t>(
          0, sizeof palette / sizeof *palette - 1)];
    else if (kind <= 7)
      v = p_.ConsumeFloatingPointInRange<double>(-10.0, 10.0);
    else if (kind == 8)
      v = std::bit_cast<double>(p_.ConsumeIntegral<std::uint64_t>());
    else
      v = nonfinite();
    if (!allow_nonfinite && !std::isfinite(v)) v = 1.0;
    // Raw bits can spell the sentinel that marks unwritten elements: no
    // input NaN may carry its payload.
    if (host::sentinel_payload(v))
      v = std::numeric_limits<double>::quiet_NaN();
    return v;
  }
  std::vector<double> reals(std::size_t n, bool allow_nonfinite = true) {
    std::vector<double> a(n);
    for (double &e : a) e = real(allow_nonfinite);
    return a;
  }

 private:
  double nonfinite() {
    switch (p_.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: return std::numeric_limits<double>::infinity();
      case 1: return -std::numeric_limits<double>::infinity();
      default: return std::numeric_limits<double>::quiet_NaN();
    }
  }
  FuzzedDataProvider p_;
};

// The tests' rule (host::Rule::nan_aware): the same bits, or both NaN and
// neither the sentinel. On a difference, says where: the caller aborts next.
template <class T>
bool agree(const char *what, const std::vector<T> &want,
           const std::vector<T> &got) {
  if (want.size() != got.size()) {
    std::fprintf(stderr, "%s: sizes %zu and %zu\n", what, want.size(),
                 got.size());
    return false;
  }
  const std::ptrdiff_t i = host::first_difference(
      want.data(), got.data(), want.size(), host::Rule::nan_aware);
  if (i < 0) return true;
  std::fprintf(stderr, "%s(%td of %zu): model %s, library %s\n", what, i,
               want.size(), host::hex(want[i]).c_str(),
               host::hex(got[i]).c_str());
  return false;
}
template <class T>
bool agree(const char *what, T want, T got) {
  return agree(what, std::vector<T>{want}, std::vector<T>{got});
}

// Initial content of a workspace array: sentinels, or values that can
// carry over into the results.
inline std::vector<double> workspace(Input &in, std::size_t n) {
  if (in.flag()) return std::vector<double>(n, sentinel());
  return in.reals(n);
}

// The same bits (inputs a routine must not change).
template <class T>
bool same_bits(const T *a, const T *b, std::size_t n) {
  return host::first_difference(a, b, n, host::Rule::bits) < 0;
}

[[noreturn]] inline void fail(const char *what) {
  std::fprintf(stderr, "zelvan fuzz: %s differs from the literal model\n",
               what);
  std::abort();
}
inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

}  // namespace fuzz

#endif
