// The long-double model of the local fits (long_double.cpp), for the
// local-regression tests that compare within a tolerance.
#ifndef ZELVAN_TESTS_MODELS_LONG_DOUBLE_H
#define ZELVAN_TESTS_MODELS_LONG_DOUBLE_H

#include <gtest/gtest.h>

#include <vector>

namespace ld {

using Vec = std::vector<double>;
using LVec = std::vector<long double>;

// Bi-square kernel weights of the observations around (uloc, vloc).
LVec kernel(double uloc, double vloc, double bw, const Vec &u, const Vec &v,
            const Vec &wt2);
// (X'WX)^-1, m by m, column-major; x is n by m, column-major.
LVec inverse_xtwx(const Vec &x, int n, int m, const LVec &w);
LVec coefficients(const Vec &x, int n, int m, const Vec &y, const LVec &w);
LVec variance_factors(const Vec &x, int n, int m, const LVec &w);
::testing::AssertionResult near(long double want, double got, double tol);

}  // namespace ld

#endif
