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

namespace fz {

// A NaN no operation produces: an element that still holds it was not
// written.
constexpr std::uint64_t kSentinelBits = 0x7ff8dead5e47beefULL;
inline double sentinel() { return std::bit_cast<double>(kSentinelBits); }

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : p_(data, size) {}

  int count(int lo, int hi) { return p_.ConsumeIntegralInRange<int>(lo, hi); }
  bool flag() { return p_.ConsumeBool(); }

  // A real, from the palette or small integers (which make ties and
  // boundary hits likely) or raw bits.
  double real(bool allow_nonfinite = true) {
    static const double palette[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 1e-300, -1e-300, 1e300,
        -1e300, 1e20, 1e-20, 4.9e-324, 1.7976931348623157e308};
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
    // Raw bits can spell the sentinel that marks unwritten elements, and
    // arithmetic keeps a NaN's payload (quieting it, maybe changing its
    // sign): no input NaN may carry the sentinel's payload.
    const std::uint64_t payload = (std::bit_cast<std::uint64_t>(v) |
                                   0x0008000000000000ULL) & 0x7fffffffffffffffULL;
    if (std::isnan(v) && payload == kSentinelBits)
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

// Bits agree, or both are NaN produced by arithmetic (which NaN an
// operation on two NaN operands returns depends on their order, which IEEE
// leaves open); the sentinel only ever agrees with itself.
inline bool agree(double want, double got) {
  const auto w = std::bit_cast<std::uint64_t>(want), g = std::bit_cast<std::uint64_t>(got),
             s = std::bit_cast<std::uint64_t>(sentinel());
  return w == g || (std::isnan(want) && std::isnan(got) && w != s && g != s);
}
// On a difference, says where: the caller aborts next.
inline bool agree(const char *what, const std::vector<double> &want,
                  const std::vector<double> &got) {
  if (want.size() != got.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!agree(want[i], got[i])) {
      std::fprintf(stderr, "%s(%zu of %zu): model %a (%016llx), library %a (%016llx)\n",
                   what, i, want.size(), want[i],
                   static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(want[i])),
                   got[i],
                   static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(got[i])));
      return false;
    }
  return true;
}

inline bool agree(const char *what, const std::vector<int> &want,
                  const std::vector<int> &got) {
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (want[i] != got[i]) {
      std::fprintf(stderr, "%s(%zu of %zu): model %d, library %d\n", what, i,
                   want.size(), want[i], got[i]);
      return false;
    }
  return want.size() == got.size();
}
inline bool agree(const char *what, int want, int got) {
  return agree(what, std::vector<int>{want}, std::vector<int>{got});
}

// Initial content of a workspace array: sentinels, or values that can
// carry over into the results.
inline std::vector<double> workspace(Input &in, std::size_t n) {
  if (in.flag()) return std::vector<double>(n, sentinel());
  return in.reals(n);
}

inline bool same_bits(const double *a, const double *b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}
inline bool same_ints(const int *a, const int *b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(int)) == 0;
}

[[noreturn]] inline void fail(const char *what) {
  std::fprintf(stderr, "zelvan fuzz: %s differs from the reference model\n",
               what);
  std::abort();
}
inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

}  // namespace fz

#endif
