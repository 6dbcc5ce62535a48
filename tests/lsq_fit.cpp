// The two weighted fits: cross-products, the singularity test on the 32-bit
// determinant, the failed-fit contract, and fitse_'s variance factors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"

namespace {

using Vec = std::vector<double>;
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Everything one call of fitreg_ and one of fitse_ leave behind. Each array
// is allocated one element long and filled with sentinels, so a write past
// the end or into an array the fit must not touch shows.
struct Fit : host::Fit {
  Fit(int n_, int m_, Vec x_, Vec y_, Vec wt_) {
    n = n_;
    m = m_;
    x = std::move(x_);
    y = std::move(y_);
    wt = std::move(wt_);
    size_outputs(1);
  }
  void run_fitreg() { host::call_fitreg(host::lib(), *this); }
  void run_fitse() { host::call_fitse(host::lib(), *this); }
  double X(int k, int i) const { return x[(i - 1) * std::size_t(n) + k - 1]; }
};

Vec head(const Vec &a, std::size_t len) {
  return Vec(a.begin(), a.begin() + len);
}

struct FitCase {
  std::string name;
  int n, m;
  Vec x, y, wt;  // x column-major, n by m
  int ifail;
  std::function<void(const Fit &)> extra;  // case-specific expectations
};

float f_lo() { return static_cast<float>(1e-40); }  // nearest float to 1e-40
float f_hi() { return std::nextafter(f_lo(), 1.0f); }

std::vector<FitCase> fit_cases() {
  auto all_nan = [](const Fit &f) {
    for (int i = 0; i < f.m; ++i) EXPECT_TRUE(std::isnan(f.b[i])) << i;
  };
  // clang-format off
  return {
      {"no_columns", 3, 0, {}, {1, 2, 3}, {1, 1, 1}, 0, nullptr},
      {"no_observations", 0, 2, {}, {}, {}, 1,
       [](const Fit &f) {
         for (int e = 0; e < 4; ++e) {
           EXPECT_EQ(host::bits(f.xtx[e]), host::bits(0.0));
           EXPECT_EQ(host::bits(f.rx[e]), host::bits(0.0));
         }
         EXPECT_EQ(f.lw[0], 1);
         EXPECT_EQ(f.mw[0], 1);
         EXPECT_EQ(f.lw[1], host::kIntSentinel);  // stopped at the first pivot
       }},
      {"all_weights_zero", 3, 2, {1, 1, 1, 1, 2, 3}, {1, 2, 4}, {0, 0, 0}, 1,
       nullptr},
      {"exact_one_by_one", 1, 1, {2}, {5}, {4}, 0,
       [](const Fit &f) {
         EXPECT_EQ(f.xtx[0], 16);
         EXPECT_EQ(f.xty[0], 40);
         EXPECT_EQ(f.xtxinv[0], 0.0625);
         EXPECT_EQ(f.b[0], 2.5);
       }},
      // Well posed, but the determinant 1e-42 is below the absolute limit.
      {"tiny_weights_fail", 2, 2, {1, 0, 0, 1}, {3, -7}, {1e-21, 1e-21}, 1,
       nullptr},
      // The determinant 1e40 overflows 32 bits to infinity and passes.
      {"huge_weights_pass", 2, 2, {1, 0, 0, 1}, {3, -7}, {1e20, 1e20}, 0,
       [](const Fit &f) {
         EXPECT_NEAR(f.b[0], 3, 3e-15);
         EXPECT_NEAR(f.b[1], -7, 7e-15);
       }},
      {"negative_determinant_fails", 2, 2, {1, 0, 0, 1}, {3, -7}, {1, -1}, 1,
       nullptr},
      {"nan_response", 2, 2, {1, 1, 0, 1}, {nan, 1}, {1, 1}, 0, all_nan},
      {"nan_weight_passes", 2, 2, {1, 1, 0, 1}, {2, 1}, {1, nan}, 0, all_nan},
      // Weight zero does not protect against an infinite value: 0 * inf.
      {"infinite_x_at_zero_weight", 3, 2, {1, 1, 1, 0, 1, inf}, {1, 2, 3},
       {1, 1, 0}, 0, all_nan},
      // m = 1: the test is on xtx rounded to 32 bits, against double 1e-40.
      {"boundary_largest_failing", 1, 1, {1}, {1}, {double(f_lo())}, 1,
       nullptr},
      {"boundary_smallest_passing", 1, 1, {1}, {1}, {double(f_hi())}, 0,
       [](const Fit &f) { EXPECT_EQ(f.xtxinv[0], 1 / double(f_hi())); }},
      // 1e-40 itself is not below 1e-40, but its float is.
      {"boundary_double_1e-40_fails", 1, 1, {1}, {1}, {1e-40}, 1, nullptr},
      // Above the midpoint of the two floats: rounds up and passes.
      {"boundary_rounds_up", 1, 1, {1}, {1},
       {0.5 * double(f_lo()) + 0.5 * double(f_hi()) * 1.0000001}, 0, nullptr},
  };
  // clang-format on
}

void PrintTo(const FitCase &c, std::ostream *os) { *os << c.name; }

class Fits : public ::testing::TestWithParam<FitCase> {};

// The contract every call keeps, checked on both fits: inputs untouched,
// nothing written past an array, the workspace written, the outputs written
// exactly when the fit succeeds, and fitse_ agreeing with fitreg_ bit for
// bit on everything they share.
TEST_P(Fits, KeepTheContract) {
  const FitCase &c = GetParam();
  ASSERT_LT(double(f_lo()), 1e-40);
  ASSERT_GT(double(f_hi()), 1e-40);
  Fit r(c.n, c.m, c.x, c.y, c.wt), s(c.n, c.m, c.x, c.y, c.wt);
  r.run_fitreg();
  s.run_fitse();
  const std::size_t mm = c.m;

  for (const Fit *f : {&r, &s}) {
    SCOPED_TRACE(f == &r ? "fitreg_" : "fitse_");
    EXPECT_EQ(f->ifail, c.ifail);
    EXPECT_TRUE(host::agree(c.x, f->x));
    EXPECT_TRUE(host::agree(c.y, f->y));
    EXPECT_TRUE(host::agree(c.wt, f->wt));
    for (const Vec *a :
         {&f->xtx, &f->xty, &f->rx, &f->xtxinv, &f->b, &f->xtxinvx, &f->seb})
      EXPECT_EQ(host::bits(a->back()), host::bits(host::sentinel()))
          << "overrun";
    EXPECT_EQ(f->lw.back(), host::kIntSentinel);
    EXPECT_EQ(f->mw.back(), host::kIntSentinel);

    // The cross-products, summed term by term in index order.
    for (int i = 1; i <= c.m; ++i) {
      for (int j = 1; j <= c.m; ++j) {
        double sum = 0.0;
        for (int k = 1; k <= c.n; ++k)
          sum = (f->X(k, i) * f->X(k, j)) * c.wt[k - 1] + sum;
        EXPECT_EQ(host::bits(sum), host::bits(f->xtx[(j - 1) * mm + i - 1]));
      }
      double sum = 0.0;
      for (int k = 1; k <= c.n; ++k)
        sum = (f->X(k, i) * c.y[k - 1]) * c.wt[k - 1] + sum;
      EXPECT_EQ(host::bits(sum), host::bits(f->xty[i - 1]));
    }

    if (c.ifail == 1) {
      EXPECT_TRUE(host::untouched(f->xtxinv));
      EXPECT_TRUE(host::untouched(f->b));
    } else {
      EXPECT_TRUE(
          host::agree(head(f->rx, mm * mm), head(f->xtxinv, mm * mm)));
      for (std::size_t i = 0; i < mm; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < mm; ++k)
          sum = f->xtxinv[k * mm + i] * f->xty[k] + sum;
        EXPECT_EQ(host::bits(sum), host::bits(f->b[i]));
      }
    }
    if (c.extra) c.extra(*f);
  }

  EXPECT_TRUE(host::untouched(r.xtxinvx));
  EXPECT_TRUE(host::untouched(r.seb));
  if (c.ifail == 1) {
    EXPECT_TRUE(host::untouched(s.xtxinvx));
    EXPECT_TRUE(host::untouched(s.seb));
  }
  EXPECT_TRUE(host::agree(r.xtx, s.xtx));
  EXPECT_TRUE(host::agree(r.xty, s.xty));
  EXPECT_TRUE(host::agree(r.rx, s.rx));
  EXPECT_TRUE(host::agree(r.xtxinv, s.xtxinv));
  EXPECT_TRUE(host::agree(r.b, s.b));
  EXPECT_TRUE(host::agree(r.lw, s.lw));
  EXPECT_TRUE(host::agree(r.mw, s.mw));
  if (c.m == 0) {
    for (const Fit *f : {&r, &s}) {
      EXPECT_TRUE(host::untouched(f->xtx));
      EXPECT_TRUE(host::untouched(f->lw));
      EXPECT_TRUE(host::untouched(f->b));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Fits, ::testing::ValuesIn(fit_cases()),
                         [](const auto &info) {
                           std::string s = info.param.name;
                           for (char &ch : s)
                             if (ch == '-') ch = '_';
                           return s;
                         });

TEST(FitWithVarianceFactors, ExactOneByOne) {
  Fit f(1, 1, {2}, {5}, {4});
  f.run_fitse();
  ASSERT_EQ(f.ifail, 0);
  EXPECT_EQ(f.xtxinvx[0], 0.5);
  EXPECT_EQ(f.seb[0], 0.25);
}

TEST(FitWithVarianceFactors, ZeroWeightGivesZeroColumnAndAddsNothing) {
  // Observation 2 has weight zero and a finite row: its column of xtxinvx is
  // +0 and every result equals the fit without it, bit for bit.
  const Vec x = {1, 1, 1, 1, 0.5, 9, 2, 3}, y = {1, 5, 2, 4},
            wt = {1, 0, 2, 0.5};
  Fit with(4, 2, x, y, wt);
  Fit without(3, 2, {1, 1, 1, 0.5, 2, 3}, {1, 2, 4}, {1, 2, 0.5});
  with.run_fitse();
  without.run_fitse();
  ASSERT_EQ(with.ifail, 0);
  EXPECT_TRUE(host::agree(without.b, with.b));
  EXPECT_TRUE(host::agree(without.seb, with.seb));
  EXPECT_TRUE(host::agree(without.xtxinv, with.xtxinv));
  EXPECT_EQ(host::bits(with.xtxinvx[2]), host::bits(0.0));
  EXPECT_EQ(host::bits(with.xtxinvx[3]), host::bits(0.0));
  EXPECT_TRUE(host::agree(&without.xtxinvx[2], &with.xtxinvx[4], 4));
}

// An independent solve: Householder QR of sqrt(W) X in long double.
struct Independent {
  std::vector<long double> b, seb;
};
Independent independent_solve(int n, int m, const Vec &x, const Vec &y,
                              const Vec &wt) {
  std::vector<long double> A(std::size_t(n) * m), r(n);
  for (int k = 0; k < n; ++k) {
    const long double s = std::sqrt(static_cast<long double>(wt[k]));
    for (int j = 0; j < m; ++j)
      A[j * std::size_t(n) + k] = s * x[j * std::size_t(n) + k];
    r[k] = s * y[k];
  }
  // Q'A = R, Q'r, column by column.
  std::vector<std::vector<long double>> vs;
  for (int j = 0; j < m; ++j) {
    long double norm = 0;
    for (int k = j; k < n; ++k)
      norm += A[j * std::size_t(n) + k] * A[j * std::size_t(n) + k];
    norm = std::sqrt(norm);
    const long double a0 = A[j * std::size_t(n) + j];
    const long double alpha = a0 > 0 ? -norm : norm;
    std::vector<long double> v(n, 0);
    for (int k = j; k < n; ++k) v[k] = A[j * std::size_t(n) + k];
    v[j] -= alpha;
    long double vv = 0;
    for (int k = j; k < n; ++k) vv += v[k] * v[k];
    auto reflect = [&](long double *col) {
      long double d = 0;
      for (int k = j; k < n; ++k) d += v[k] * col[k];
      for (int k = j; k < n; ++k) col[k] -= 2 * d / vv * v[k];
    };
    for (int c = j; c < m; ++c) reflect(&A[c * std::size_t(n)]);
    reflect(r.data());
    vs.push_back(v);
  }
  Independent out;
  out.b.assign(m, 0);
  for (int i = m - 1; i >= 0; --i) {
    long double s = r[i];
    for (int c = i + 1; c < m; ++c) s -= A[c * std::size_t(n) + i] * out.b[c];
    out.b[i] = s / A[i * std::size_t(n) + i];
  }
  // (X'WX)^-1 = R^-1 R^-T; seb(i) = sum over j of ((X'WX)^-1 x_j w_j)(i)^2.
  std::vector<long double> Rinv(std::size_t(m) * m, 0);
  for (int c = 0; c < m; ++c) {
    for (int i = m - 1; i >= 0; --i) {
      long double s = (i == c) ? 1 : 0;
      for (int q = i + 1; q < m; ++q)
        s -= A[q * std::size_t(n) + i] * Rinv[c * std::size_t(m) + q];
      Rinv[c * std::size_t(m) + i] = s / A[i * std::size_t(n) + i];
    }
  }
  std::vector<long double> C(std::size_t(m) * m, 0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      for (int q = 0; q < m; ++q)
        C[j * std::size_t(m) + i] +=
            Rinv[q * std::size_t(m) + i] * Rinv[q * std::size_t(m) + j];
  out.seb.assign(m, 0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < m; ++i) {
      long double e = 0;
      for (int q = 0; q < m; ++q)
        e += C[q * std::size_t(m) + i] * x[q * std::size_t(n) + k];
      e *= wt[k];
      out.seb[i] += e * e;
    }
  return out;
}

TEST(Fits, WellConditionedSystemAgreesWithAnIndependentSolve) {
  const int n = 30, m = 4;
  std::mt19937_64 rng(20261222);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> w(0.2, 3);
  Vec x(n * m), y(n), wt(n);
  for (int k = 0; k < n; ++k) {
    x[k] = 1;
    for (int j = 1; j < m; ++j) x[j * n + k] = g(rng);
    y[k] =
        2 - x[n + k] + 0.5 * x[2 * n + k] + 3 * x[3 * n + k] + 0.1 * g(rng);
    wt[k] = w(rng);
  }
  const Independent want = independent_solve(n, m, x, y, wt);
  Fit f(n, m, x, y, wt);
  f.run_fitse();
  ASSERT_EQ(f.ifail, 0);
  for (int i = 0; i < m; ++i) {
    EXPECT_NEAR(f.b[i], double(want.b[i]),
                1e-12 * (1 + std::fabs(double(want.b[i]))))
        << i;
    EXPECT_NEAR(f.seb[i], double(want.seb[i]), 1e-12 * double(want.seb[i]))
        << i;
    // xtxinvx maps the response to the coefficients.
    long double by = 0;
    for (int j = 0; j < n; ++j)
      by += f.xtxinvx[j * m + i] * static_cast<long double>(y[j]);
    EXPECT_NEAR(double(by), f.b[i], 1e-12 * (1 + std::fabs(f.b[i])));
  }
}

}  // namespace
