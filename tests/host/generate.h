// Random inputs for the differential tests: design matrices with duplicate,
// collinear, zero and extreme columns, prior weights of every sign and size,
// bandwidths from tiny to infinite, fit points on observations, and NaN,
// infinities and signed zeros sprinkled into any input. Deterministic for a
// given seed; the standard library only.
#ifndef ZELVAN_TESTS_HOST_GENERATE_H
#define ZELVAN_TESTS_HOST_GENERATE_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace gen {

using Vec = std::vector<double>;

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : g_(seed) {}
  double uniform(double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(g_);
  }
  double normal() { return std::normal_distribution<double>(0.0, 1.0)(g_); }
  int below(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(g_);
  }
  int range(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(g_);
  }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

 private:
  std::mt19937_64 g_;
};

inline double qnan() { return std::numeric_limits<double>::quiet_NaN(); }
inline double inf() { return std::numeric_limits<double>::infinity(); }

// A value that exercises an IEEE path: NaN of either sign, infinities,
// signed zeros, values whose products overflow or underflow, a subnormal.
inline double special(Rng &r) {
  switch (r.below(11)) {
    case 0: return qnan();
    case 1: return -qnan();
    case 2: return inf();
    case 3: return -inf();
    case 4: return -0.0;
    case 5: return 0.0;
    case 6: return 1e300;
    case 7: return -1e170;
    case 8: return 1e-300;
    case 9: return 4.9406564584124654e-324;
    default: return std::numeric_limits<double>::max();
  }
}

// How dirty a case is: the probability that one input value is replaced by
// a special value (0 for a clean case).
inline double dirt(Rng &r) {
  switch (r.below(4)) {
    case 0:
    case 1: return 0.0;
    case 2: return 0.002;
    default: return 0.03;
  }
}

inline void sprinkle(Rng &r, Vec &a, double p) {
  if (p <= 0.0) return;
  for (double &e : a)
    if (r.chance(p)) e = special(r);
}

// n by m column-major design matrix.
inline Vec design(Rng &r, int n, int m, double p) {
  const std::size_t nn = std::max(n, 0);
  Vec x(nn * std::max(m, 0));
  for (int c = 0; c < m; ++c) {
    double *col = x.data() + c * nn;
    int kind = r.below(12);
    if (c == 0 && r.chance(0.7)) kind = 0;
    if (c == 0 && kind >= 3 && kind <= 5) kind = 1;
    const int src = c > 0 ? r.below(c) : 0;
    const double *from = x.data() + src * nn;
    const double scale = r.chance(0.5) ? 1.0 : -0.5;
    for (std::size_t k = 0; k < nn; ++k) {
      switch (kind) {
        case 0: col[k] = 1.0; break;
        case 3: col[k] = from[k]; break;          // duplicate
        case 4: col[k] = from[k] * scale; break;  // collinear
        case 5: col[k] = r.chance(0.3) ? 0.0 : -0.0; break;
        case 6: col[k] = r.normal() * 1e160; break;   // products overflow
        case 7: col[k] = r.normal() * 1e-160; break;  // products underflow
        case 8: col[k] = static_cast<double>(r.range(-3, 3)); break;
        case 9: col[k] = r.uniform(0.0, 1.0); break;
        default: col[k] = r.normal(); break;
      }
    }
  }
  sprinkle(r, x, p);
  return x;
}

inline Vec response(Rng &r, int n, double p) {
  Vec y(std::max(n, 0));
  const double scale = r.chance(0.1) ? 1e200 : 1.0;
  for (double &e : y) e = r.normal() * scale;
  sprinkle(r, y, p);
  return y;
}

// Prior (or fit) weights: mostly positive, with zeros, negatives and
// extreme magnitudes.
inline Vec weights(Rng &r, int n, double p) {
  Vec w(std::max(n, 0));
  const int kind = r.below(6);
  for (double &e : w) {
    switch (kind) {
      case 0: e = 1.0; break;
      case 1: e = r.chance(0.5) ? 0.0 : r.uniform(0.1, 2.0); break;
      case 2:
        e = r.chance(0.2) ? -r.uniform(0.1, 2.0) : r.uniform(0.1, 2.0);
        break;
      case 3:
        e = r.chance(0.1) ? 1e200 : (r.chance(0.1) ? 1e-200 : 1.0);
        break;
      case 4: e = r.chance(0.1) ? -0.0 : r.uniform(0.5, 1.5); break;
      default: e = r.uniform(0.0, 3.0); break;
    }
  }
  sprinkle(r, w, p);
  return w;
}

// Observation coordinates, uniform in a square of random scale, with
// repeated points.
struct Points {
  Vec u, v;
};

inline Points observations(Rng &r, int n, double p) {
  Points pt{Vec(std::max(n, 0)), Vec(std::max(n, 0))};
  const double side = std::ldexp(1.0, r.range(-4, 8));
  for (std::size_t k = 0; k < pt.u.size(); ++k) {
    if (k > 0 && r.chance(0.05)) {
      const std::size_t s = r.below(static_cast<int>(k));
      pt.u[k] = pt.u[s];
      pt.v[k] = pt.v[s];
      continue;
    }
    pt.u[k] = r.uniform(0.0, side);
    pt.v[k] = r.uniform(0.0, side);
  }
  sprinkle(r, pt.u, p);
  sprinkle(r, pt.v, p);
  return pt;
}

// Fit points: many on observations, the rest uniform near the data.
inline Points fit_points(Rng &r, const Points &obs, int n2, double p) {
  Points pt{Vec(std::max(n2, 0)), Vec(std::max(n2, 0))};
  const int n1 = static_cast<int>(obs.u.size());
  double hi = 1.0;
  for (double e : obs.u)
    if (std::isfinite(e)) hi = std::max(hi, std::fabs(e));
  const double on = r.uniform(0.0, 1.0);
  for (std::size_t i = 0; i < pt.u.size(); ++i) {
    if (n1 > 0 && r.chance(on)) {
      const int s = r.below(n1);
      pt.u[i] = obs.u[s];
      pt.v[i] = obs.v[s];
    } else {
      pt.u[i] = r.uniform(-0.1 * hi, 1.1 * hi);
      pt.v[i] = r.uniform(-0.1 * hi, 1.1 * hi);
    }
  }
  sprinkle(r, pt.u, p);
  sprinkle(r, pt.v, p);
  return pt;
}

// One bandwidth per location: mostly the distance to a random neighbour
// rank (some exactly on an observation's distance), otherwise tiny (its
// square is zero), huge, negative, infinite, zero or NaN.
inline Vec bandwidths(Rng &r, const Points &obs, const Points &loc,
                      double p) {
  Vec bw(loc.u.size());
  const int n1 = static_cast<int>(obs.u.size());
  const int style = r.below(5);  // one flavour per call, with exceptions
  for (std::size_t i = 0; i < bw.size(); ++i) {
    int kind = style == 4 ? r.below(9) : style;
    if (r.chance(0.05)) kind = r.below(9);
    switch (kind) {
      case 0:
      case 1: {
        if (n1 == 0) {
          bw[i] = 1.0;
          break;
        }
        const int s = r.below(n1);
        const double du = obs.u[s] - loc.u[i], dv = obs.v[s] - loc.v[i];
        const double d = std::sqrt(du * du + dv * dv);
        bw[i] = kind == 0 ? d : d * r.uniform(1.0, 3.0);
        break;
      }
      case 2: bw[i] = inf(); break;
      case 3: bw[i] = r.chance(0.5) ? 1e200 : -inf(); break;
      case 4: bw[i] = 1e-300; break;  // the square is zero
      case 5: bw[i] = -r.uniform(0.0, 1.0); break;
      case 6: bw[i] = 0.0; break;
      case 7: bw[i] = qnan(); break;
      default: bw[i] = r.uniform(0.0, 0.3); break;
    }
  }
  sprinkle(r, bw, p);
  return bw;
}

// Entry content of a workspace: sentinels (to see what is written) or
// ordinary values (to see what carries over).
inline Vec workspace(Rng &r, std::size_t len, double sentinel) {
  Vec a(len, sentinel);
  if (r.chance(0.5))
    for (double &e : a) e = r.normal();
  return a;
}

// Run length: ZELVAN_LONG=1 multiplies the number of cases.
inline int cases(int normal, int long_run) {
  const char *e = std::getenv("ZELVAN_LONG");
  return e && *e && *e != '0' ? long_run : normal;
}

// Base seed: fixed, unless ZELVAN_SEED overrides it to replay a run.
inline std::uint64_t base_seed(std::uint64_t fixed) {
  const char *e = std::getenv("ZELVAN_SEED");
  return e && *e ? std::strtoull(e, nullptr, 0) : fixed;
}

}  // namespace gen

#endif
