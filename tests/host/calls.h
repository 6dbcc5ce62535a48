// The call harness of the module tests: agree(), the one comparison of
// results, untouched() for arrays a routine must leave alone, and Lcg, the
// small generator of the hand-sized data sets.
#ifndef ZELVAN_TESTS_HOST_CALLS_H
#define ZELVAN_TESTS_HOST_CALLS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/bits.h"

namespace host {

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
