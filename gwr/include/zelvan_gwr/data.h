// The vocabulary of the host library: the observations of a model, a
// bandwidth, the criteria, the settings of a pass, and the errors. Every
// other header builds on these.
//
// Failures throw zelvan::gwr::Error with a one-line message.
#ifndef ZELVAN_GWR_DATA_H
#define ZELVAN_GWR_DATA_H

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvan::gwr {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown when Settings::stop asked a pass to stop.
struct Interrupted : Error {
  using Error::Error;
};

// The observations of one model. x is n by m, column-major (element (i, k)
// at x[k * n + i]); names holds the m column names. wt2 holds the prior
// weights, which multiply the kernel weights of every fit.
struct Data {
  std::ptrdiff_t n = 0;
  std::ptrdiff_t m = 0;
  std::vector<std::string> names;
  std::vector<double> x, y, u, v, wt2;

  double at(std::ptrdiff_t i, std::ptrdiff_t k) const { return x[k * n + i]; }
};

// Checks sizes and values; throws Error naming what is wrong.
void validate(const Data &data);

enum class Kind { fixed, adaptive };

// Bi-square bandwidth: one distance for every observation, or, adaptively,
// each observation's distance to its K-th nearest observation, counting
// itself (so the K-th neighbour itself gets weight zero).
struct Bandwidth {
  Kind kind = Kind::adaptive;
  double distance = 0;
  std::ptrdiff_t neighbours = 0;

  static Bandwidth fixed(double d) { return {Kind::fixed, d, 0}; }
  static Bandwidth adaptive(std::ptrdiff_t k) {
    return {Kind::adaptive, 0, k};
  }
};

// AICc (Hurvich, Simonoff and Tsai 1998), CV, and AIC and BIC with
// tr(S) + 1 parameters (Akaike 1973; Schwarz 1978), as calibrate() reports.
enum class Criterion { aicc, cv, aic, bic };

struct Settings {
  int threads = 0;  // 0 or less: one per core
  // Every local fit runs over all n observations (the module's full calls)
  // instead of over the neighbours gathered from the spatial index. The
  // results are the same bits; this is for comparison.
  bool full = false;
  // Called on the calling thread while a pass over the observations runs
  // (about every 0.1 s), and once more at its end with done == total
  // (not after a stopped pass). A calibration or a search makes several
  // passes; SearchHooks tell a caller which phase it is in.
  std::function<void(std::ptrdiff_t done, std::ptrdiff_t total)> progress;
  // Polled on the calling thread before a pass and while it runs; once it
  // returns true the workers stop at the end of their current small block
  // of observations and the pass throws Interrupted. A signal handler that
  // sets a flag can stop a calibration this way within a fraction of a
  // second.
  std::function<bool()> stop;
};

}  // namespace zelvan::gwr

#endif
