// The collinearity diagnostics over the observations inside each bandwidth
// against those over all n (Settings::full), to the bit, and the same bits
// for every thread count.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/library.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"

namespace {

namespace gwr = zelvan::gwr;
using support::threads;

void same_bits(const std::vector<double> &want,
               const std::vector<double> &got, const std::string &what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(want[i]),
              std::bit_cast<std::uint64_t>(got[i]))
        << what << " [" << i << "]: " << want[i] << " against " << got[i];
}

void same_bits(const gwr::Collinearity &want, const gwr::Collinearity &got,
               const std::string &what) {
  EXPECT_EQ(want.covariates, got.covariates) << what;
  same_bits(want.corr, got.corr, what + ", correlations");
  same_bits(want.vif, got.vif, what + ", VIF");
  same_bits(want.condition, got.condition, what + ", condition numbers");
  same_bits(want.vdp, got.vdp, what + ", VDP");
  EXPECT_EQ(want.share_above_30, got.share_above_30) << what;
}

// Gathered with 1, 3 and 8 threads against all n with one thread.
void gathered_as_full(const gwr::Data &d, const std::vector<double> &bw,
                      const std::string &what) {
  const gwr::Collinearity full = gwr::collinearity(d, bw, threads(1, true));
  for (int t : {1, 3, 8})
    same_bits(full, gwr::collinearity(d, bw, threads(t)),
              what + ", " + std::to_string(t) + " threads");
  same_bits(full, gwr::collinearity(d, bw, threads(4, true)),
            what + ", all n on 4 threads");
}

// x2 leaning on x1 more in the east, so the figures vary over the square.
gwr::Data leaning(std::ptrdiff_t n, unsigned seed, bool weighted) {
  gwr::Data d = dense::sample(n, seed, weighted);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    d.x[2 * n + i] = d.x[2 * n + i] * (0.002 + d.u[i] / 40) + d.x[n + i];
  return d;
}

// A 12 by 12 integer grid, every other point given twice: repeated
// coordinates, and distances that fall exactly on integer bandwidths.
gwr::Data grid() {
  gwr::Data s = leaning(216, 5, true);
  std::ptrdiff_t k = 0;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c) {
      s.u[k] = c;
      s.v[k] = r;
      if (((r + c) & 1) == 0 && k + 1 < s.n) {
        ++k;
        s.u[k] = c;
        s.v[k] = r;
      }
      ++k;
    }
  for (; k < s.n; ++k) {
    s.u[k] = k % 12;
    s.v[k] = (k / 12) % 12;
  }
  return s;
}

TEST(CollinearityGathered, AdaptiveAndFixedBandwidthsKeepEveryBit) {
  for (bool weighted : {false, true}) {
    const gwr::Data d = leaning(300, 17, weighted);
    const std::string w = weighted ? "weighted" : "unweighted";
    for (std::ptrdiff_t k : {8, 40, 299})
      gathered_as_full(d, gwr::bandwidths(d, gwr::Bandwidth::adaptive(k)),
                       w + ", K = " + std::to_string(k));
    for (double r : {1.5, 3.0, 30.0})
      gathered_as_full(d, std::vector<double>(d.n, r),
                       w + ", fixed " + std::to_string(r));
  }
}

TEST(CollinearityGathered, RepeatedCoordinatesAndTiesAtTheBandwidth) {
  const gwr::Data d = grid();
  // Neighbours lie at exactly 1, sqrt 2, 2, ...: the bandwidth's own
  // distance is reached, with weight exactly 0 inside the bandwidth.
  for (double r : {1.0, 2.0, 3.0})
    gathered_as_full(d, std::vector<double>(d.n, r),
                     "grid, fixed " + std::to_string(r));
  for (std::ptrdiff_t k : {5, 9, 13, 25})
    gathered_as_full(d, gwr::bandwidths(d, gwr::Bandwidth::adaptive(k)),
                     "grid, K = " + std::to_string(k));
  // With two observations on each of its points, a bandwidth of 0 keeps
  // the pair.
  gathered_as_full(d, std::vector<double>(d.n, 0.0), "grid, bandwidth 0");
}

TEST(CollinearityGathered, ZeroPriorWeightsAndOddBandwidths) {
  gwr::Data d = grid();
  // Weights 0 over the west strip: some bandwidths hold no weight at all
  // and their means are 0/0, which the sums over all n carry into every
  // centred product.
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    if (d.u[i] < 3 || i % 7 == 0) d.wt2[i] = 0;
  for (double r : {1.0, 2.5})
    gathered_as_full(d, std::vector<double>(d.n, r),
                     "zero weights, fixed " + std::to_string(r));
  gathered_as_full(d, gwr::bandwidths(d, gwr::Bandwidth::adaptive(10)),
                   "zero weights, K = 10");
  std::vector<double> bw(d.n, 2.0);
  bw[3] = NAN;
  bw[10] = -2.0;
  bw[20] = INFINITY;
  bw[30] = 1e200;   // its square overflows
  bw[40] = 1e-170;  // its square is 0
  gathered_as_full(d, bw, "odd bandwidths");
}

TEST(CollinearityGathered, ValuesNearOverflowKeepEveryBit) {
  gwr::Data d = leaning(120, 23, false);
  // x1 near +1.5e308 in the west and -1.5e308 in the east, with prior
  // weights small enough that the weighted sums stay finite: the difference
  // from a western mean overflows in the east, where the sums over all n
  // take 0 times infinity.
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    d.x[d.n + i] =
        (d.u[i] < 5 ? 1.5e308 : -1.5e308) * (1 + 0.01 * d.x[d.n + i]);
    d.wt2[i] = 1e-3;
  }
  for (double r : {2.0, 6.0})
    gathered_as_full(d, std::vector<double>(d.n, r),
                     "near overflow, fixed " + std::to_string(r));
}

TEST(CollinearityGathered, NonFiniteValuesRunOverAllObservations) {
  gwr::Data d = leaning(80, 29, false);
  d.x[d.n + 5] = INFINITY;
  gathered_as_full(d, std::vector<double>(d.n, 3.0), "an infinite x");
}

}  // namespace
