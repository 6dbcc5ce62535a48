// The Monte Carlo test of non-stationarity: the variance of the local
// estimates of the data against that of data whose locations are
// permuted among the observations.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "fit/workspace.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace {

// SplitMix64 (Steele, Lea and Flood 2014): fixed here, unlike the standard
// library's distributions, so a seed gives the same permutation anywhere.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform on 0 .. bound - 1, by rejection (no modulo bias).
  std::uint64_t below(std::uint64_t bound) {
    const std::uint64_t limit = -bound % bound;  // 2^64 mod bound
    for (;;) {
      const std::uint64_t x = next();
      if (x >= limit) return x % bound;
    }
  }
};

}  // namespace

std::vector<double> estimate_variance(const Local &local, std::ptrdiff_t n,
                                      std::ptrdiff_t m) {
  std::vector<double> v(m);
  const double nn = static_cast<double>(n);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const double *b = &local.b[k * n];
    double s = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) s = b[i] + s;
    const double mean = s / nn;
    double ss = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const double d = b[i] - mean;
      ss = d * d + ss;
    }
    v[k] = ss / nn;
  }
  return v;
}

std::vector<std::ptrdiff_t> permutation(std::ptrdiff_t n, std::uint64_t seed,
                                        std::ptrdiff_t r) {
  SplitMix seeder{seed};
  SplitMix g{seeder.next() ^
             (0xd1b54a32d192ed03ULL * (static_cast<std::uint64_t>(r) + 1))};
  std::vector<std::ptrdiff_t> p(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) p[i] = i;
  for (std::ptrdiff_t i = n - 1; i > 0; --i) {
    const auto j = static_cast<std::ptrdiff_t>(
        g.below(static_cast<std::uint64_t>(i) + 1));
    std::swap(p[i], p[j]);
  }
  return p;
}

namespace {

// Replicates run side by side, count at once, each calibration on the
// inner settings' threads: every calibration gives the same bits on any
// number of threads, so the split changes nothing. The replicates' own
// passes take the caller's path, and a stop request as the calling thread
// last read it (the caller's stop is polled there alone), but report no
// progress: that is the replicates' count.
struct Split {
  int count = 1;
  Settings inner;
};

Split split_threads(const Settings &settings, std::ptrdiff_t reps) {
  std::ptrdiff_t total = settings.threads;
  if (total <= 0) total = std::max(1u, std::thread::hardware_concurrency());
  Split s;
  s.count = static_cast<int>(std::min(total, reps));
  s.inner.threads =
      static_cast<int>(std::max<std::ptrdiff_t>(1, total / s.count));
  s.inner.full = settings.full;
  return s;
}

// d with the locations of data permuted by p.
void permute_locations(const Data &data, const std::vector<std::ptrdiff_t> &p,
                       Data &d) {
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    d.u[i] = data.u[p[i]];
    d.v[i] = data.v[p[i]];
  }
}

// The variances of the estimates of the permuted data d, at the observed
// bandwidth or at one selected again.
std::vector<double> replicate_variance(const Data &d, const Local &observed,
                                       const MonteCarloOptions &options,
                                       const Settings &inner) {
  const Bandwidth bw =
      options.reselect
          ? select(d, options.kind, options.criterion, inner, {}, 1e-4,
                   options.have_bracket ? &options.bracket : nullptr)
                .best
          : observed.bandwidth;
  return estimate_variance(calibrate(d, bw, inner), d.n, d.m);
}

// The first failure of a replicate, after they have all run.
void check_replicates(bool interrupted,
                      const std::vector<std::string> &error) {
  if (interrupted) throw Interrupted("interrupted");
  for (std::size_t rep = 0; rep < error.size(); ++rep)
    if (!error[rep].empty())
      throw Error("Monte Carlo replicate " + std::to_string(rep + 1) + ": " +
                  error[rep]);
}

// How many replicates reach each observed variance, and the p-values.
void count_exceedances(MonteCarlo &r, std::ptrdiff_t m, std::ptrdiff_t reps) {
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    std::ptrdiff_t c = 0;
    for (std::ptrdiff_t rep = 0; rep < reps; ++rep)
      if (r.replicate[k * reps + rep] >= r.observed[k]) ++c;
    r.exceed.push_back(c);
    r.p.push_back(static_cast<double>(c + 1) / static_cast<double>(reps + 1));
  }
}

}  // namespace

MonteCarlo monte_carlo(const Data &data, const Local &observed,
                       const MonteCarloOptions &options,
                       const Settings &settings) {
  validate(data);
  const std::ptrdiff_t n = data.n, m = data.m, reps = options.replicates;
  if (reps < 1)
    throw Error("the Monte Carlo test needs at least 1 replicate");
  MonteCarlo r;
  r.options = options;
  r.observed_bandwidth = observed.bandwidth;
  r.observed = estimate_variance(observed, n, m);
  r.replicate.assign(reps * m, 0);

  Split split = split_threads(settings, reps);
  // The replicates' passes run on the workers: they read the answer the
  // outer pass got from the caller's stop on this thread.
  std::atomic<bool> asked{false};
  Settings outer = settings;
  if (settings.stop) {
    outer.stop = [&] {
      if (!asked && settings.stop()) asked = true;
      return asked.load();
    };
    split.inner.stop = [&] { return asked.load(); };
  }
  std::vector<std::string> error(reps);
  std::atomic<bool> interrupted{false};
  detail::run_blocks(
      reps, split.count, outer,
      [&](int, std::ptrdiff_t begin, std::ptrdiff_t end,
          std::atomic<std::ptrdiff_t> &done) {
        Data d = data;
        for (std::ptrdiff_t rep = begin; rep < end; ++rep, ++done) {
          permute_locations(data, permutation(n, options.seed, rep), d);
          try {
            const std::vector<double> v =
                replicate_variance(d, observed, options, split.inner);
            for (std::ptrdiff_t k = 0; k < m; ++k)
              r.replicate[k * reps + rep] = v[k];
          } catch (const Interrupted &) {
            interrupted = true;
            return;
          } catch (const std::exception &e) {
            error[rep] = e.what();
            if (error[rep].empty()) error[rep] = "failed";
          }
        }
      });
  check_replicates(interrupted, error);
  count_exceedances(r, m, reps);
  return r;
}

}  // namespace zelvan::gwr
