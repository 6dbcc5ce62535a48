// Bit-for-bit comparison and sentinels for the test host.
#ifndef ZELVAN_TEST_BITS_H
#define ZELVAN_TEST_BITS_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zt {

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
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

// A quiet NaN with a payload no computation produces: an element that still
// holds it was not written.
inline double sentinel() { return std::bit_cast<double>(0x7ff8dead5e47beefULL); }
constexpr int kIntSentinel = -0x5a5a5a5b;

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

// Same bits (so +0 and -0 differ, and NaN payloads count).
inline ::testing::AssertionResult same_bits(const double *want,
                                            const double *got,
                                            std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bits(want[i]) != bits(got[i]))
      return ::testing::AssertionFailure()
             << "element " << i << ": want " << hex(want[i]) << ", got "
             << hex(got[i]);
  return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult same_bits(const std::vector<double> &want,
                                            const std::vector<double> &got) {
  if (want.size() != got.size())
    return ::testing::AssertionFailure()
           << "sizes " << want.size() << " and " << got.size();
  return same_bits(want.data(), got.data(), want.size());
}
inline ::testing::AssertionResult same_ints(const std::vector<int> &want,
                                            const std::vector<int> &got) {
  if (want.size() != got.size())
    return ::testing::AssertionFailure()
           << "sizes " << want.size() << " and " << got.size();
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return ::testing::AssertionFailure() << "element " << i << ": want "
                                           << want[i] << ", got " << got[i];
  return ::testing::AssertionSuccess();
}

// Every element still holds the sentinel.
inline ::testing::AssertionResult untouched(const std::vector<double> &a) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (bits(a[i]) != bits(sentinel()))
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

}  // namespace zt

#endif
