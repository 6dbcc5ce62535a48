// What the tests of the host library share: settings by thread count, the
// comparison with a long-double model, and the bandwidths over the dense
// sample of tests/models/dense.h.
#ifndef ZELVAN_GWR_TESTS_SUPPORT_LIBRARY_H
#define ZELVAN_GWR_TESTS_SUPPORT_LIBRARY_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"

namespace support {

namespace gwr = zelvan::gwr;

inline gwr::Settings threads(int t, bool full = false) {
  gwr::Settings s;
  s.threads = t;
  s.full = full;
  return s;
}

// Relative to the size of the value, or absolute below 1.
inline void near(long double want, double got, double tol,
                 const std::string &what) {
  const double w = static_cast<double>(want);
  EXPECT_NEAR(got, w, tol * std::max(1.0, std::fabs(w))) << what;
}

// A bandwidth over dense::sample, with or without prior weights.
struct DenseCase {
  const char *name;
  gwr::Bandwidth bw;
  bool weighted;
};

// A fixed and an adaptive kernel, each with unit and with prior weights.
inline std::vector<DenseCase> dense_cases() {
  return {{"fixed", gwr::Bandwidth::fixed(4.5), false},
          {"adaptive", gwr::Bandwidth::adaptive(17), false},
          {"fixed_weighted", gwr::Bandwidth::fixed(4.5), true},
          {"adaptive_weighted", gwr::Bandwidth::adaptive(17), true}};
}

inline std::string case_name(const ::testing::TestParamInfo<DenseCase> &i) {
  return i.param.name;
}

// Suites over the dense cases: a sample of 45 and the relative tolerance
// against the long-double model.
class DenseSample : public ::testing::TestWithParam<DenseCase> {
 protected:
  static constexpr std::ptrdiff_t n = 45;
  static constexpr double tol = 1e-10;
};

}  // namespace support

#endif
