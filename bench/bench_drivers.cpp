// Timings of the four drivers against the literal model, in one
// run: synthetic data (n points uniform in the unit square, an intercept
// plus m - 1 standard normal covariates), fit points = observations,
// bandwidths from adapt_ with 100 neighbours, with 10% of the observations,
// and infinite (the global fit). The library is loaded with dlopen like any
// host; the model is compiled into this program with the same floating-point
// flags. After the runs a table of medians, ratios and the rate of the
// literal floating-point operations is printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host/module.h"
#include "models/literal.h"

namespace {

using Vec = std::vector<double>;

// The enumerator values, cast to int, are part of the cache keys and the result keys. Their order
// therefore sets the order of the bandwidth rows within one driver, n and m in the summary table.
enum class Band { nn100, p10, global };
const char *band_name(Band b) {
  return b == Band::nn100 ? "nn100" : b == Band::p10 ? "10%" : "global";
}
// As with Band, the numeric order of these values is the order of the table's rows, because
// results is a sorted map whose key starts with the driver.
enum class Driver { gwreg, gwregse, trhat, hatmat, fitreg, fitse };
const char *driver_name(Driver d) {
  switch (d) {
    case Driver::fitreg: return "fitreg_";
    case Driver::fitse: return "fitse_";
    case Driver::gwreg: return "gwreg_";
    case Driver::gwregse: return "gwregse_";
    case Driver::trhat: return "trhat_";
    default: return "hatmat_";
  }
}

// One synthetic data set. x holds its columns one after another, so covariate j of observation k
// is x[j * n + k] and column 0 is the intercept.
struct Data {
  int n = 0, m = 0;
  Vec x, y, u, v, wt2;
};

// Builds each (n, m) data set once and hands out a reference that stays valid for the whole run,
// since the cache owns it through a unique_ptr and drops nothing. Call keeps a bare pointer to it
// and relies on that.
const Data &data(int n, int m) {
  static std::map<std::pair<int, int>, std::unique_ptr<Data>> cache;
  auto &slot = cache[{n, m}];
  if (!slot) {
    slot = std::make_unique<Data>();
    Data &d = *slot;
    d.n = n;
    d.m = m;
    // The seed depends on n but not on m, and the coordinates are drawn before the covariates.
    // Data sets with the same n thus share u and v whatever m is, which is what lets bandwidths,
    // inside and fit_weights use data(n, 4) for every m. Drawing x first, or seeding by m, would
    // break this.
    std::mt19937_64 g(20240611u + n);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    d.u.resize(n);
    d.v.resize(n);
    for (int k = 0; k < n; ++k) {
      d.u[k] = unit(g);
      d.v[k] = unit(g);
    }
    d.x.resize(std::size_t(n) * m);
    for (int k = 0; k < n; ++k) d.x[k] = 1.0;
    for (std::size_t e = n; e < d.x.size(); ++e) d.x[e] = normal(g);
    d.y.resize(n);
    // y starts as unit normal noise and adds the columns with coefficients 0.5, 1.5, 2.5 and so
    // on; for m = 4 the last one is 3.5.
    for (int k = 0; k < n; ++k) {
      double s = normal(g);
      for (int j = 0; j < m; ++j)
        s += (0.5 + j) * d.x[std::size_t(j) * n + k];
      d.y[k] = s;
    }
    d.wt2.assign(n, 1.0);
  }
  return *slot;
}

// Bandwidths per observation, with the observations as fit points.
const Vec &bandwidths(int n, Band b) {
  static std::map<std::pair<int, int>, Vec> cache;
  Vec &bw = cache[{n, static_cast<int>(b)}];
  // An empty vector marks an entry not yet computed, since operator[] has just created it.
  if (bw.empty()) {
    const Data &d = data(n, 4);
    // The infinite value is the final one for the global band; for the other two, adapt is given
    // this array to fill.
    bw.assign(n, INFINITY);
    if (b != Band::global) {
      // The fraction for 100 neighbours shrinks with n: about 0.0991 at n = 1000 but about 0.0062
      // at n = 16000. At n = 1000 the nn100 and 10% bands are therefore nearly the same work.
      const double q = b == Band::nn100 ? 99.0 / (n - 1) : 0.1;
      Vec dist(n);
      host::lib().adapt(d.u.data(), d.v.data(), d.u.data(), d.v.data(),
                        bw.data(), dist.data(), &q, &n, &n);
    }
  }
  return bw;
}

// Kernel evaluations that take the formula (squared distance not above the
// squared bandwidth), summed over the first nfit locations.
double inside(int n, Band b, int nfit) {
  static std::map<std::tuple<int, int, int>, double> cache;
  auto key = std::make_tuple(n, static_cast<int>(b), nfit);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const Data &d = data(n, 4);
  const Vec &bw = bandwidths(n, b);
  double count = 0;
  for (int i = 0; i < nfit; ++i) {
    const double bw2 = bw[i] * bw[i];
    for (int j = 0; j < n; ++j) {
      const double du = d.u[i] - d.u[j], dv = d.v[i] - d.v[j];
      // The negated comparison counts a point exactly on the bandwidth, and the location itself at
      // distance 0. With an infinite bandwidth nothing is above bw2, so each location counts all n
      // observations.
      if (!(du * du + dv * dv > bw2)) count += 1;
    }
  }
  return cache[key] = count;
}

// Floating-point operations the literal operation order makes for nfit
// locations: kernel (5 per observation, 4 more where the formula is taken),
// the cross products (3 per term), the inversion, the coefficients, and each
// driver's own extra work.
double literal_flops(Driver drv, int n, int m, Band b, int nfit) {
  const double N = n, M = m, F = nfit;
  // The single fits receive ready weights from fit_weights, so no kernel work is counted for them
  // and inside is not called.
  const bool fit = drv == Driver::fitreg || drv == Driver::fitse;
  double per_fit = (fit ? 0 : 5 * N) + 3 * M * M * N + 3 * M * N;
  per_fit += M * (2 * (M - 1) * (M - 1) + 2 * (M - 1) + 2);  // inversion
  per_fit += 2 * M * M;                                      // coefficients
  if (drv == Driver::gwregse || drv == Driver::fitse)
    per_fit += 3 * M * M * N + 2 * M * N;
  if (drv == Driver::trhat) per_fit += 2 * M;
  if (drv == Driver::hatmat) per_fit += 2 * M * N;
  return F * per_fit + (fit ? 0 : 4 * inside(n, b, nfit));
}

// The weights one local fit sees: those of observation 1 at its bandwidth.
const Vec &fit_weights(int n, Band b) {
  static std::map<std::pair<int, int>, Vec> cache;
  Vec &w = cache[{n, static_cast<int>(b)}];
  if (w.empty()) {
    const Data &d = data(n, 4);
    w.resize(n);
    literal::kernwt(d.u[0], d.v[0], bandwidths(n, b)[0], d.u.data(),
                    d.v.data(), d.wt2.data(), n, w.data());
  }
  return w;
}

// The arguments of one driver call.
struct Call {
  int n1, n2, m;
  const Data *d;
  const Vec *bw;
  const Vec *fw = nullptr;  // the weights of a single fit
  // The constructor leaves h empty; the hatmat benchmark sizes it to n * n itself, so the other
  // drivers do not pay for it. The y here is handed to trhat and hatmat in place of the observed
  // y.
  Vec wt, xtx, xty, rx, xtxinv, xtxinvx, b, seb, btmp, sebtmp, h, y;
  std::vector<int> lw, mw, ok;
  double trace = 0;
  int okflag = 0;

  // nfit becomes n2 and sizes b, seb and ok. With n2 below n1, the drivers that take n2 are given
  // the first n2 observations as fit points, since call passes the same coordinates for both
  // roles.
  Call(const Data &data, const Vec &bandwidth, int nfit)
      : n1(data.n), n2(nfit), m(data.m), d(&data), bw(&bandwidth) {
    const std::size_t nn = n1, mm = m, ff = n2;
    wt.assign(nn, 0);
    xtx.assign(mm * mm, 0);
    xty.assign(mm, 0);
    rx.assign(mm * mm, 0);
    xtxinv.assign(mm * mm, 0);
    xtxinvx.assign(mm * nn, 0);
    b.assign(ff * mm, 0);
    seb.assign(ff * mm, 0);
    btmp.assign(mm, 0);
    sebtmp.assign(mm, 0);
    y.assign(nn, 0);
    lw.assign(mm, 0);
    mw.assign(mm, 0);
    ok.assign(ff, 0);
  }
};

// Lib picks the library's entry point or the literal model's at compile time. Both get the
// identical argument list, so the two timings differ only in the function called.
template <bool Lib>
void call(Driver drv, Call &c) {
  const Data &d = *c.d;
  const double *bw = c.bw->data();
  switch (drv) {
    case Driver::gwreg:
      (Lib ? host::lib().gwreg : literal::gwreg)(
          d.x.data(), d.y.data(), d.u.data(), d.v.data(), d.u.data(),
          d.v.data(), bw, c.wt.data(), d.wt2.data(), c.xtx.data(),
          c.xty.data(), c.rx.data(), c.xtxinv.data(), c.b.data(),
          c.btmp.data(), &c.n1, &c.n2, &c.m, c.lw.data(), c.mw.data(),
          c.ok.data());
      break;
    case Driver::gwregse:
      (Lib ? host::lib().gwregse : literal::gwregse)(
          d.x.data(), d.y.data(), d.u.data(), d.v.data(), d.u.data(),
          d.v.data(), bw, c.wt.data(), d.wt2.data(), c.xtx.data(),
          c.xty.data(), c.rx.data(), c.xtxinv.data(), c.xtxinvx.data(),
          c.b.data(), c.seb.data(), c.btmp.data(), c.sebtmp.data(), &c.n1,
          &c.n2, &c.m, c.lw.data(), c.mw.data(), c.ok.data());
      break;
    case Driver::trhat:
      (Lib ? host::lib().trhat : literal::trhat)(
          d.x.data(), c.y.data(), d.u.data(), d.v.data(), &c.trace, bw,
          c.wt.data(), d.wt2.data(), c.xtx.data(), c.xty.data(), c.rx.data(),
          c.xtxinv.data(), c.btmp.data(), &c.n1, &c.m, c.lw.data(),
          c.mw.data(), &c.okflag);
      break;
    case Driver::fitreg: {
      int ifail;
      (Lib ? host::lib().fitreg : literal::fitreg)(
          d.x.data(), d.y.data(), c.fw->data(), c.xtx.data(), c.xty.data(),
          c.rx.data(), c.xtxinv.data(), c.btmp.data(), &c.n1, &c.m,
          c.lw.data(), c.mw.data(), &ifail);
      break;
    }
    case Driver::fitse: {
      int ifail;
      (Lib ? host::lib().fitse : literal::fitse)(
          d.x.data(), d.y.data(), c.fw->data(), c.xtx.data(), c.xty.data(),
          c.rx.data(), c.xtxinv.data(), c.xtxinvx.data(), c.btmp.data(),
          c.sebtmp.data(), &c.n1, &c.m, c.lw.data(), c.mw.data(), &ifail);
      break;
    }
    case Driver::hatmat:
      (Lib ? host::lib().hatmat : literal::hatmat)(
          d.x.data(), c.y.data(), d.u.data(), d.v.data(), c.h.data(), bw,
          c.wt.data(), d.wt2.data(), c.xtx.data(), c.xty.data(), c.rx.data(),
          c.xtxinv.data(), c.btmp.data(), &c.n1, &c.m, c.lw.data(),
          c.mw.data(), &c.okflag);
      break;
  }
}

// Medians collected for the summary: key "driver n m band", per impl.
struct Result {
  double lib = 0, ref = 0;   // seconds per fit point
  double lib_call = 0;       // seconds per call
  double flops_per_fit = 0;  // literal operations per fit point
};
std::map<std::tuple<int, int, int, int>, Result> results;
// Maps a benchmark's registered name to driver, n, m, band, library or model, fit points per call
// and literal operations per call. register_all fills it and Collector reads it, so both must use
// the same name string.
std::map<std::string, std::tuple<int, int, int, int, bool, int, double>> info;
double peak_flops = 0;

// Picks the medians out of the stream of reports for print_summary and still passes every report
// on to the console.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median")
        continue;
      // The reported time is accumulated over the iterations, so the division gives seconds per
      // call.
      const double sec = r.real_accumulated_time / r.iterations;
      // function_name is the name as registered. The full benchmark name also carries suffixes
      // such as the repetition count and would not be found in info.
      const std::string name = r.run_name.function_name;
      if (name == "peak") {
        peak_flops = r.counters.at("flops").value;
        continue;
      }
      auto it = info.find(name);
      if (it == info.end()) continue;
      auto [drv, n, m, band, lib, nfit, flops] = it->second;
      Result &res = results[{drv, n, m, band}];
      if (lib) {
        // Dividing by nfit makes library and model comparable even where the model ran fewer fit
        // points per call.
        res.lib = sec / nfit;
        res.lib_call = sec;
        res.flops_per_fit = flops / nfit;
      } else {
        res.ref = sec / nfit;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Throughput of independent 4-wide multiplies and adds, the machine's
// double-precision limit without fused multiply-add: six multiply and six
// add chains, enough to hide a latency of three cycles on two pipes each.
typedef double v4d __attribute__((vector_size(32)));
// The volatile asm keeps the compiler from removing, merging or fusing the operations. The twelve
// chains and k occupy 13 of the 16 vector registers, so nothing needs to spill inside the loop.
// With c = 1 the products stay at 1 and the sums grow by 1 per step, far from overflow or
// denormals.
__attribute__((target("avx2"), noinline)) double peak_loop(long iters,
                                                           double c) {
  v4d k = {c, c, c, c};
  v4d p0 = k, p1 = k, p2 = k, p3 = k, p4 = k, p5 = k;
  v4d s0 = k, s1 = k, s2 = k, s3 = k, s4 = k, s5 = k;
  for (long t = 0; t < iters; ++t) {
    __asm__ volatile(
        "vmulpd %[k], %[p0], %[p0]\n\tvaddpd %[k], %[s0], %[s0]\n\t"
        "vmulpd %[k], %[p1], %[p1]\n\tvaddpd %[k], %[s1], %[s1]\n\t"
        "vmulpd %[k], %[p2], %[p2]\n\tvaddpd %[k], %[s2], %[s2]\n\t"
        "vmulpd %[k], %[p3], %[p3]\n\tvaddpd %[k], %[s3], %[s3]\n\t"
        "vmulpd %[k], %[p4], %[p4]\n\tvaddpd %[k], %[s4], %[s4]\n\t"
        "vmulpd %[k], %[p5], %[p5]\n\tvaddpd %[k], %[s5], %[s5]"
        : [p0] "+x"(p0), [p1] "+x"(p1), [p2] "+x"(p2), [p3] "+x"(p3),
          [p4] "+x"(p4), [p5] "+x"(p5), [s0] "+x"(s0), [s1] "+x"(s1),
          [s2] "+x"(s2), [s3] "+x"(s3), [s4] "+x"(s4), [s5] "+x"(s5)
        : [k] "x"(k));
  }
  // Every chain feeds the returned value, so all of them count as used.
  const v4d r = p0 + p1 + p2 + p3 + p4 + p5 + s0 + s1 + s2 + s3 + s4 + s5;
  return r[0];
}
// Twelve instructions per pass, each on four doubles: 48 operations.
constexpr double kPeakOpsPerIter = 12 * 4;

void register_all() {
  benchmark::RegisterBenchmark(
      "peak",
      [](benchmark::State &st) {
        // Read at run time, so the compiler cannot treat the factor as a known constant.
        volatile double one = 1.0;
        const long iters = 10000000;
        for (auto _ : st) benchmark::DoNotOptimize(peak_loop(iters, one));
        st.counters["flops"] =
            benchmark::Counter(double(iters) * kPeakOpsPerIter,
                               benchmark::Counter::kIsIterationInvariantRate);
      })
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);

  const Driver drivers[] = {Driver::gwreg,  Driver::gwregse, Driver::trhat,
                            Driver::hatmat, Driver::fitreg,  Driver::fitse};
  const Band bands[] = {Band::nn100, Band::p10, Band::global};
  for (Driver drv : drivers)
    for (int n : {1000, 4000, 16000}) {
      // h alone would take 2 GB at n = 16,000.
      if (drv == Driver::hatmat && n > 4000) continue;
      for (int m : {4, 8})
        for (Band band : bands)
          for (bool lib : {true, false}) {
            // The model's per-fit-point cost does not depend on how many
            // fit points a call has, so at large n it runs a prefix of them.
            const bool fit = drv == Driver::fitreg || drv == Driver::fitse;
            int nfit = fit ? 1 : n;
            // Only gwreg and gwregse take a separate fit-point count; trhat and hatmat are passed
            // just n1, so their model runs cover all n points.
            if (!lib && (drv == Driver::gwreg || drv == Driver::gwregse))
              nfit = std::min(n, 1000);
            std::string name =
                std::string(driver_name(drv)) + "/" + (lib ? "lib" : "ref") +
                "/n:" + std::to_string(n) + "/m:" + std::to_string(m) +
                "/bw:" + band_name(band);
            // Computing the operation count here also builds the data, and for drivers other than
            // the single fits the bandwidths too, before any benchmark runs.
            info[name] = {static_cast<int>(drv),
                          n,
                          m,
                          static_cast<int>(band),
                          lib,
                          nfit,
                          literal_flops(drv, n, m, band, nfit)};
            // The body may be entered several times, for calibration and for each repetition; the
            // caches keep its set-up cheap, and only the loop over st is timed.
            auto *bm = benchmark::RegisterBenchmark(
                name.c_str(), [=](benchmark::State &st) {
                  const Data &d = data(n, m);
                  Call c(d, bandwidths(n, band), nfit);
                  if (drv == Driver::hatmat)
                    c.h.assign(std::size_t(n) * n, 0);
                  if (fit) c.fw = &fit_weights(n, band);
                  for (auto _ : st) {
                    if (lib)
                      call<true>(drv, c);
                    else
                      call<false>(drv, c);
                    benchmark::ClobberMemory();
                  }
                  // The inverted rate is time per fit point: nfit times the iterations, over the
                  // time, turned upside down.
                  st.counters["per_fit"] = benchmark::Counter(
                      nfit, benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
                  st.counters["GFLOPs"] = benchmark::Counter(
                      literal_flops(drv, n, m, band, nfit) * 1e-9,
                      benchmark::Counter::kIsIterationInvariantRate);
                });
            bm->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
            // The model's many-point drivers at n = 16000 run one iteration in each of three
            // repetitions to bound the total time; the median is then taken over three values.
            const bool slow = !lib && n >= 16000 && !fit;
            bm->Repetitions(slow ? 3 : 5);
            if (slow) bm->Iterations(1);
          }
    }
}

void print_summary() {
  std::printf(
      "\n| driver | n | m | bandwidth | library ms/call"
      " | library us/fit point | model us/fit point | ratio"
      " | GFLOP/s (literal) | of peak |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto &[key, r] : results) {
    auto [drv, n, m, band] = key;
    if (r.lib == 0) continue;
    // Operations per fit point over seconds per fit point. The numerator is the literal model's
    // count, so this is a rate of equivalent work and not of instructions the library executed.
    const double rate = r.flops_per_fit / r.lib;
    // The strings made by to_string are temporaries that live until the printf call ends, so their
    // c_str pointers are valid here. A ratio above 1 means the library is faster than the model.
    std::printf(
        "| %s | %d | %d | %s | %.2f | %.3f | %s | %s | %.1f | %s |\n",
        driver_name(static_cast<Driver>(drv)), n, m,
        band_name(static_cast<Band>(band)), r.lib_call * 1e3, r.lib * 1e6,
        r.ref > 0 ? std::to_string(r.ref * 1e6).c_str() : "-",
        r.ref > 0 ? std::to_string(r.ref / r.lib).c_str() : "-", rate * 1e-9,
        peak_flops > 0
            ? (std::to_string(100 * rate / peak_flops) + "%").c_str()
            : "-");
  }
  if (peak_flops > 0)
    std::printf(
        "\nmeasured peak (4-wide multiplies and adds, no FMA): %.1f "
        "GFLOP/s\n",
        peak_flops * 1e-9);
}

}  // namespace

// Registration must come before the run, and the summary after it, because print_summary reads the
// globals that Collector fills while the benchmarks report.
int main(int argc, char **argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_summary();
  return 0;
}
