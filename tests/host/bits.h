// Bit patterns, sentinels and the one rule by which two results agree,
// shared by the test host, the fuzzers and the benchmarks. No test
// framework here: the fuzzers include it too.
#ifndef ZELVAN_TESTS_HOST_BITS_H
#define ZELVAN_TESTS_HOST_BITS_H

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

inline std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}
inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

inline std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (0x%016llx)", v,
                static_cast<unsigned long long>(bits(v)));
  return buf;
}
inline std::string hex(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (0x%08x)", static_cast<double>(v),
                static_cast<unsigned>(bits(v)));
  return buf;
}
inline std::string hex(int v) { return std::to_string(v); }

// A quiet NaN with a payload no computation produces: an element that still
// holds it was not written. No generated input carries its payload.
constexpr std::uint64_t kSentinelBits = 0x7ff8dead5e47beefULL;
inline double sentinel() { return std::bit_cast<double>(kSentinelBits); }
constexpr int kIntSentinel = -0x5a5a5a5b;

// True when v is a NaN whose payload is the sentinel's, in either sign
// (arithmetic keeps a NaN's payload, quieting it, maybe changing its sign).
inline bool sentinel_payload(double v) {
  const std::uint64_t p =
      (bits(v) | 0x0008000000000000ULL) & 0x7fffffffffffffffULL;
  return std::isnan(v) && p == kSentinelBits;
}

// Sentinels past the end of an array show a write one element too far.
// Under AddressSanitizer arrays keep their exact sizes instead, so that a
// read one element too far is reported as well.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kPad = 0;
#else
constexpr std::size_t kPad = 3;
#endif

inline std::vector<double> sentinels(std::size_t n) {
  return std::vector<double>(n, sentinel());
}
inline std::vector<int> int_sentinels(std::size_t n) {
  return std::vector<int>(n, kIntSentinel);
}

// How two results must agree. bits: the same bits (so +0 and -0 differ, and
// NaN payloads count). nan_aware: the same bits, or both NaN and neither the
// sentinel; which NaN an operation on two NaN operands returns depends on
// operand order, which IEEE leaves open, so a model written in a different
// order may return the other one. Signed zeros, infinities and every finite
// value match to the bit under both rules, and an unwritten element agrees
// only with another unwritten one.
enum class Rule { bits, nan_aware };

inline bool agrees(double want, double got, Rule rule) {
  if (bits(want) == bits(got)) return true;
  return rule == Rule::nan_aware && std::isnan(want) && std::isnan(got) &&
         bits(want) != kSentinelBits && bits(got) != kSentinelBits;
}
inline bool agrees(float want, float got, Rule rule) {
  if (bits(want) == bits(got)) return true;
  return rule == Rule::nan_aware && std::isnan(want) && std::isnan(got);
}
inline bool agrees(int want, int got, Rule) { return want == got; }

// The first element where want and got disagree, or -1.
template <class T>
std::ptrdiff_t first_difference(const T *want, const T *got, std::size_t n,
                                Rule rule) {
  for (std::size_t i = 0; i < n; ++i)
    if (!agrees(want[i], got[i], rule)) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

}  // namespace host

#endif
