// Bi-square kernel weights, seen through the weights the drivers leave in
// wt and through the cross-products the vector kernels form with their own
// weights: the strict test at the bandwidth, signed zeros, NaN paths,
// infinite and zero bandwidths, and the location each driver uses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"

namespace {

using Vec = std::vector<double>;
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
const double below1 = std::nextafter(1.0, 0.0);  // 1 - 2^-53
const double above1 = std::nextafter(1.0, 2.0);  // 1 + 2^-52

// What gwreg_ leaves after n2 fit points, all at (uloc, vloc) with
// bandwidth bw: wt, which the driver writes with the scalar weights of the
// last fit point, and xtx, which with one column of ones is the sum of the
// weights that the vector kernels formed on the fly for the last fit point,
// in observation order. n2 from 1 to 4 puts that fit point in each lane.
struct Seen {
  Vec wt;
  double xtx;
};
Seen gwreg_weights(double uloc, double vloc, double bw, const Vec &u,
                   const Vec &v, const Vec &wt2, int n2) {
  int n1 = static_cast<int>(u.size()), m = 1;
  Vec x(u.size(), 1.0), y(u.size(), 1.0);
  const Vec uout(n2, uloc), vout(n2, vloc), bws(n2, bw);
  Vec wt = host::sentinels(u.size() + 1);
  Vec xtx(1), xty(1), rx(1), xtxinv(1), b(n2), btmp(1, 0.0);
  std::vector<int> lw(1), mw(1), ok(n2);
  host::lib().gwreg(x.data(), y.data(), u.data(), v.data(), uout.data(),
                    vout.data(), bws.data(), wt.data(), wt2.data(),
                    xtx.data(), xty.data(), rx.data(), xtxinv.data(),
                    b.data(), btmp.data(), &n1, &n2, &m, lw.data(), mw.data(),
                    ok.data());
  EXPECT_EQ(host::bits(wt.back()), host::bits(host::sentinel()))
      << "wrote past wt";
  wt.pop_back();
  return {wt, xtx[0]};
}

struct KernelCase {
  std::string name;
  double uloc, vloc, bw;
  Vec u, v, wt2;
  Vec want;  // bits; NaN stands for any NaN
};

std::vector<KernelCase> kernel_cases() {
  // Around (1, 1) with bandwidth 2 (bw2 = 4): distance 1 gives
  // (1 - 1/4)^2 = 0.5625 of the prior weight; distance 2 is exactly at the
  // bandwidth and gives (1 - 1)^2 * wt2, a zero carrying wt2's sign; beyond
  // it the weight is +0 whatever the prior weight.
  const Vec u1 = {1, 1, 1, 1, 3, 3, 1, 4, 0, 1};
  const Vec v1 = {2, 1, 1, 1, 1, 1, -1, 5, 1, 1};
  const Vec p1 = {2, -3.5, 0, -0.0, 1, -1, 5, -1, -2, 1e-300};
  const Vec w1 = {1.125, -3.5, 0, -0.0, 0, -0.0, 0, 0, -1.125, 1e-300};
  // Around (0, 0) with bandwidth 1: at 1 - 2^-53 the squared distance rounds
  // to 1 - 2^-52, so the weight is (2^-52)^2 = 2^-104 of the prior weight; at
  // 1 + 2^-52 it is outside.
  const Vec u2 = {below1, 0, 1, above1};
  const Vec v2 = {0, below1, 0, 0};
  const Vec p2 = {1, 3, 1, 1};
  const Vec w2 = {0x1p-104, 3 * 0x1p-104, 0, 0};
  // An infinite bandwidth (or one whose square overflows) gives every
  // observation at a finite squared distance its prior weight; an infinite
  // squared distance meets inf/inf.
  const Vec u3 = {3, 1e150, 1e200, 0};
  const Vec v3 = {4, -1e150, 0, 0};
  const Vec p3 = {0.7, 2, 1, -0.0};
  const Vec w3 = {0.7, 2, nan, -0.0};
  // A NaN coordinate fails the strict test and goes through the formula.
  const Vec u4 = {nan, 0, 1, 100};
  const Vec v4 = {0, nan, 0, 0};
  const Vec p4 = {1, 1, 1, 1};
  // A square that is zero: the observations on the location take their
  // prior weight, all others 0, a NaN stays NaN.
  const Vec u5 = {2, 2, 2.5, 2, 2, nan};
  const Vec v5 = {3, 3, 3, 2.999, 3, 3};
  const Vec p5 = {1.5, -0.0, 1, 1, -2, 1};
  const Vec w5 = {1.5, -0.0, 0, 0, -2, nan};
  // A tiny bandwidth whose square is still positive takes the ordinary path:
  // the observation on the location gets (1 - 0)^2 * wt2.
  const Vec u6 = {2, 2.5};
  const Vec v6 = {3, 3};
  const Vec p6 = {1.5, 1};
  const Vec w6 = {1.5, 0};
  // Around (0, 0) with bandwidth 7 (bw2 = 49), each operation rounded on
  // its own: (1 - 36/49)^2 * 3 and so on. Dividing by a reciprocal of bw2,
  // or multiplying the prior weight into one factor of the square first,
  // gives other bits for each of these.
  const Vec u7 = {0, 1, 5};
  const Vec v7 = {6, 5, 1};
  const Vec p7 = {3, 0.7, 3};
  const Vec w7 = {0x1.b075b60110f3cp-3, 0x1.3bdb93ed7d897p-3,
                  0x1.526b4310bd5c6p-1};
  return {
      {"hand_example", 1, 1, 2, u1, v1, p1, w1},
      {"rounding_order", 0, 0, 7, u7, v7, p7, w7},
      {"negative_bandwidth", 1, 1, -2, u1, v1, p1, w1},
      {"just_inside", 0, 0, 1, u2, v2, p2, w2},
      {"just_inside_negative_bandwidth", 0, 0, -1, u2, v2, p2, w2},
      {"infinite_bandwidth", 0, 0, inf, u3, v3, p3, w3},
      {"minus_infinite_bandwidth", 0, 0, -inf, u3, v3, p3, w3},
      {"bandwidth_square_overflows", 0, 0, 1e200, u3, v3, p3, w3},
      {"nan_coordinate", 0, 0, 2, u4, v4, p4, {nan, nan, 0.5625, 0}},
      {"nan_location", nan, 0, 2, u4, v4, p4, {nan, nan, nan, nan}},
      {"nan_bandwidth", 0, 0, nan, u4, v4, p4, {nan, nan, nan, nan}},
      {"zero_bandwidth", 2, 3, 0, u5, v5, p5, w5},
      {"negative_zero_bandwidth", 2, 3, -0.0, u5, v5, p5, w5},
      {"bandwidth_square_underflows", 2, 3, 1e-200, u5, v5, p5, w5},
      {"tiny_bandwidth", 2, 3, 1e-150, u6, v6, p6, w6},
  };
}

class KernelWeights : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelWeights, MatchHandDerivation) {
  const KernelCase &c = GetParam();
  // The cross-product's terms are (1 * 1) * w: the weights themselves,
  // summed from +0 in order. One NaN weight hides the others in the sum, so
  // each observation is also weighted on its own, where xtx is w + 0.
  double sum = 0.0;
  for (const double w : c.want) sum = (1.0 * 1.0) * w + sum;
  for (int n2 = 1; n2 <= 4; ++n2) {
    SCOPED_TRACE("n2 = " + std::to_string(n2));
    const Seen seen =
        gwreg_weights(c.uloc, c.vloc, c.bw, c.u, c.v, c.wt2, n2);
    EXPECT_TRUE(host::agree(c.want, seen.wt, host::Rule::nan_aware, "wt"));
    EXPECT_TRUE(host::agree(sum, seen.xtx, host::Rule::nan_aware, "xtx"))
        << "the weights of the vector kernels";
    for (std::size_t j = 0; j < c.want.size(); ++j) {
      const Seen one = gwreg_weights(c.uloc, c.vloc, c.bw, {c.u[j]}, {c.v[j]},
                                     {c.wt2[j]}, n2);
      EXPECT_TRUE(
          host::agree(c.want[j] + 0.0, one.xtx, host::Rule::nan_aware, "xtx"))
          << "the vector kernels' weight of observation " << j + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Local, KernelWeights,
                         ::testing::ValuesIn(kernel_cases()),
                         [](const auto &info) { return info.param.name; });

// trhat_ and hatmat_ weight around observation i itself with bw(i), so on
// return wt holds the weights around the last observation with its own
// bandwidth. Around (3, 0) with bw(3) = 4 (bw2 = 16): (1 - 9/16)^2 =
// 0.19140625 and (1 - 4/16)^2 = 0.5625; observation 3 keeps wt2(3).
TEST(KernelWeights, LocationOfTheHatDriversIsTheObservation) {
  int n1 = 3, m = 1;
  const Vec x = {1, 1, 1}, u = {0, 1, 3}, v = {0, 0, 0};
  const Vec bw = {1, 1.5, 4}, wt2 = {1, 2, 0.5};
  const Vec want = {0.19140625, 1.125, 0.5};
  Vec xtx(1), xty(1), rx(1), xtxinv(1), btmp(1);
  std::vector<int> lw(1), mw(1);
  {
    Vec y(3), wt = host::sentinels(3);
    double trace = 0;
    int ok = -1;
    host::lib().trhat(x.data(), y.data(), u.data(), v.data(), &trace,
                      bw.data(), wt.data(), wt2.data(), xtx.data(),
                      xty.data(), rx.data(), xtxinv.data(), btmp.data(), &n1,
                      &m, lw.data(), mw.data(), &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(host::agree(want, wt));
  }
  {
    Vec y(3), wt = host::sentinels(3), h(9);
    int ok = -1;
    host::lib().hatmat(x.data(), y.data(), u.data(), v.data(), h.data(),
                       bw.data(), wt.data(), wt2.data(), xtx.data(),
                       xty.data(), rx.data(), xtxinv.data(), btmp.data(), &n1,
                       &m, lw.data(), mw.data(), &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(host::agree(want, wt));
  }
}

// A zero bandwidth leaves only the observation on the location weighted.
// Its row of x is (1, 0), so the cross-product matrix is exactly singular
// and the fit reports failure; 0/0 would have made it a NaN "success".
TEST(KernelWeights, ZeroBandwidthFailsTheFit) {
  const Vec x = {1, 1, 1, -1, 0, 2}, u = {0, 1, 2}, v = {0, 0, 0};
  const Vec wt2 = {1, 1.5, 1};
  int n1 = 3, m = 2;
  Vec xtx(4), xty(2), rx(4), xtxinv(4);
  std::vector<int> lw(2), mw(2);
  {
    const Vec y = {1, 2, 3}, uout = {1}, vout = {0}, bw = {0.0};
    Vec wt(3), b(2), btmp = {7.5, -0.25};
    std::vector<int> ok = {-1};
    int n2 = 1;
    host::lib().gwreg(x.data(), y.data(), u.data(), v.data(), uout.data(),
                      vout.data(), bw.data(), wt.data(), wt2.data(),
                      xtx.data(), xty.data(), rx.data(), xtxinv.data(),
                      b.data(), btmp.data(), &n1, &n2, &m, lw.data(),
                      mw.data(), ok.data());
    EXPECT_TRUE(host::agree({0, 1.5, 0}, wt));
    EXPECT_EQ(ok[0], 0);
    EXPECT_TRUE(host::agree({7.5, -0.25}, b));
  }
  {
    // Every bandwidth zero: the fit at observation 1 sees only itself.
    const Vec bw = {0.0, 0.0, 0.0}, x1 = {1, 1, 1, 0, -1, 2};
    Vec y(3), wt(3), btmp(2);
    double trace = -1;
    int ok = -1;
    host::lib().trhat(x1.data(), y.data(), u.data(), v.data(), &trace,
                      bw.data(), wt.data(), wt2.data(), xtx.data(),
                      xty.data(), rx.data(), xtxinv.data(), btmp.data(), &n1,
                      &m, lw.data(), mw.data(), &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(host::agree({1, 0, 0}, wt));
    EXPECT_TRUE(host::agree({1, 0, 0}, y));
    EXPECT_EQ(host::bits(trace), host::bits(0.0));
  }
}

}  // namespace
