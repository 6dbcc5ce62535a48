// NaN-aware bit comparison for the differential tests: two values agree
// when their bits agree, or when both are NaN and neither is the sentinel
// that marks an element nobody wrote. (Which NaN an operation on two NaN
// operands returns depends on operand order, which IEEE leaves open; signed
// zeros, infinities and every finite value must match to the bit.)
#ifndef ZELVAN_TESTS_REF_SAME_H
#define ZELVAN_TESTS_REF_SAME_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/bits.h"

namespace ref {

inline bool agree(double want, double got) {
  if (zt::bits(want) == zt::bits(got)) return true;
  const auto s = zt::bits(zt::sentinel());
  return std::isnan(want) && std::isnan(got) && zt::bits(want) != s &&
         zt::bits(got) != s;
}

inline ::testing::AssertionResult same(const char *what,
                                       const std::vector<double> &want,
                                       const std::vector<double> &got) {
  if (want.size() != got.size())
    return ::testing::AssertionFailure() << what << ": sizes differ";
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!agree(want[i], got[i]))
      return ::testing::AssertionFailure()
             << what << "[" << i << "]: model " << zt::hex(want[i])
             << ", library " << zt::hex(got[i]);
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same(const char *what,
                                       const std::vector<int> &want,
                                       const std::vector<int> &got) {
  if (want.size() != got.size())
    return ::testing::AssertionFailure() << what << ": sizes differ";
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return ::testing::AssertionFailure() << what << "[" << i << "]: model "
                                           << want[i] << ", library "
                                           << got[i];
  return ::testing::AssertionSuccess();
}

}  // namespace ref

#endif
