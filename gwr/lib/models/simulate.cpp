// The demonstration data set, from a fixed seed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/models.h"

namespace zelvan::gwr {

namespace {

// Standard normal deviates by Marsaglia's polar method, from 53-bit
// uniforms of a generator whose sequence the C++ standard fixes, so the
// data are the same with every standard library.
class Normal {
 public:
  // The seed alone fixes the whole sequence, since the generator is the only source of randomness.
  explicit Normal(std::uint64_t seed) : rng_(seed) {}
  double operator()() {
    // Each accepted pair of uniforms yields two deviates; the second waits here, so the order of
    // calls decides who gets which.
    if (have_) {
      have_ = false;
      return spare_;
    }
    double a, b, s;
    // Points outside the unit disc are redrawn, and so is the centre, where log(s) / s has no
    // finite value.
    do {
      a = 2.0 * uniform() - 1.0;
      b = 2.0 * uniform() - 1.0;
      s = a * a + b * b;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = b * f;
    have_ = true;
    return a * f;
  }

 private:
  double uniform() {
    // Dropping the low 11 of 64 bits leaves an integer that a double holds exactly; the added half
    // keeps the result above 0.
    return (static_cast<double>(rng_() >> 11) + 0.5) * 0x1p-53;
  }
  std::mt19937_64 rng_;
  double spare_ = 0;
  bool have_ = false;
};

}  // namespace

Simulation simulate(std::uint64_t seed) {
  constexpr std::ptrdiff_t side = 25, n = side * side, m = 3;
  Simulation s;
  Data &d = s.data;
  d.n = n;
  d.m = m;
  d.names = {"Intercept", "x1", "x2"};
  d.x.resize(n * m);
  d.y.resize(n);
  d.u.resize(n);
  d.v.resize(n);
  d.wt2.assign(n, 1.0);
  s.beta.resize(n * m);
  Normal normal(seed);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // Locations fill a 25 by 25 grid row by row: i = 27 lies at u = 2, v = 1.
    const double u = static_cast<double>(i % side);
    const double v = static_cast<double>(i / side);
    const double pu = 6.0 - u / 2.0, pv = 6.0 - v / 2.0;
    const double b0 = 3.0;
    const double b1 = 1.0 + (u + v) / 12.0;
    // The surface is 1 along the grid's edges, where pu or pv is 6 or -6, and peaks at u = v = 12
    // with 1 + 36 * 36 / 324 = 5.
    const double b2 = 1.0 + (36.0 - pu * pu) * (36.0 - pv * pv) / 324.0;
    // The initialisers run left to right, so reordering these draws changes the data set.
    const double x1 = normal(), x2 = normal(), e = 0.5 * normal();
    d.u[i] = u;
    d.v[i] = v;
    d.x[i] = 1.0;
    d.x[n + i] = x1;
    d.x[2 * n + i] = x2;
    d.y[i] = b0 + b1 * x1 + b2 * x2 + e;
    s.beta[i] = b0;
    s.beta[n + i] = b1;
    s.beta[2 * n + i] = b2;
  }
  return s;
}

double rmse(const std::vector<double> &est, const std::vector<double> &truth,
            std::ptrdiff_t n, std::ptrdiff_t k) {
  double s = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double d = est[k * n + i] - truth[k * n + i];
    s = d * d + s;
  }
  return std::sqrt(s / static_cast<double>(n));
}

}  // namespace zelvan::gwr
