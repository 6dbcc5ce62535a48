// zelvan-gwr: calibrate a geographically weighted regression from a CSV
// file, or on the built-in simulation with --demo. Parses the arguments,
// reads the data and writes the outputs; the calibration is zelvan_gwr's.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"
#include "options.h"
#include "progress.h"

namespace gwr = zelvan::gwr;
using cli::Bar;
using cli::Options;
using cli::Usage;

namespace {

gwr::Bandwidth choose(const gwr::Data &data, const gwr::Settings &settings,
                      Bar &bar,
                      gwr::Kind kind, gwr::Criterion criterion) {
  const char *name = criterion == gwr::Criterion::aicc ? "AICc" : "CV";
  bar.stage("search");
  gwr::SearchHooks hooks;
  hooks.range = [&](const gwr::Bandwidth &lo, const gwr::Bandwidth &hi) {
    bar.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("Bandwidth search by %s, adaptive: K from %td to %td\n",
                  name, lo.neighbours, hi.neighbours);
    else
      std::printf("Bandwidth search by %s, fixed: from %s to %s\n", name,
                  gwr::number(lo.distance).c_str(),
                  gwr::number(hi.distance).c_str());
    std::fflush(stdout);
  };
  hooks.trial = [&](const gwr::Trial &t) {
    bar.clear();
    if (kind == gwr::Kind::adaptive)
      std::printf("  K = %-10td %s = %.10g\n", t.bandwidth.neighbours, name,
                  t.score);
    else
      std::printf("  bandwidth = %-14.8g %s = %.10g\n", t.bandwidth.distance,
                  name, t.score);
    std::fflush(stdout);
  };
  const gwr::Selection sel =
      gwr::select(data, kind, criterion, settings, hooks);
  std::printf("Selected: %s (%s = %.10g)\n\n", gwr::describe(sel.best).c_str(),
              name, sel.score);
  return sel.best;
}

std::string csv_of_simulation(const gwr::Simulation &s) {
  const gwr::Data &d = s.data;
  const std::ptrdiff_t n = d.n;
  std::string out = "u,v,y,x1,x2,beta0,beta1,beta2\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double row[] = {d.u[i],         d.v[i],         d.y[i],
                          d.x[n + i],     d.x[2 * n + i], s.beta[i],
                          s.beta[n + i],  s.beta[2 * n + i]};
    for (int c = 0; c < 8; ++c) {
      if (c) out += ',';
      out += gwr::number(row[c]);
    }
    out += '\n';
  }
  return out;
}

int run(const Options &o) {
  const auto start = std::chrono::steady_clock::now();
  Bar bar(!o.quiet && ::isatty(2));
  gwr::Settings settings;
  settings.threads = o.threads;
  settings.progress = [&bar](std::ptrdiff_t done, std::ptrdiff_t total) {
    bar.draw(done, total);
  };

  gwr::Simulation sim;
  gwr::Data data;
  if (o.demo) {
    sim = gwr::simulate();
    data = sim.data;
    std::printf("Simulated data: %td observations on a 25 by 25 grid, "
                "x1 and x2 standard normal, error sd 0.5\n\n", data.n);
  } else {
    data = gwr::read_csv(o.file, o.columns);
  }
  gwr::validate(data);

  const gwr::Global global = gwr::fit_global(data);
  gwr::Bandwidth bw;
  if (o.have_bandwidth)
    bw = gwr::Bandwidth::fixed(o.bandwidth);
  else if (o.have_neighbours)
    bw = gwr::Bandwidth::adaptive(o.neighbours);
  else
    bw = choose(data, settings, bar,
                o.fixed ? gwr::Kind::fixed : gwr::Kind::adaptive,
                o.criterion);

  bar.stage("fit");
  const gwr::Local local = gwr::calibrate(data, bw, settings);
  bar.clear();
  std::fputs(gwr::report(data, global, local).c_str(), stdout);

  std::string out = o.out, maps = o.maps;
  if (o.demo) {
    // The global model as a surface: the same coefficients everywhere.
    std::vector<double> flat(data.n * data.m);
    for (std::ptrdiff_t e = 0; e < data.n * data.m; ++e)
      flat[e] = global.b[e / data.n];
    std::printf("\nRMSE of the recovered coefficient surfaces against the "
                "truth\n  %-12s %12s %12s\n", "column", "GWR", "global");
    for (std::ptrdiff_t k = 0; k < data.m; ++k)
      std::printf("  %-12s %12.6f %12.6f\n", data.names[k].c_str(),
                  gwr::rmse(local.b, sim.beta, data.n, k),
                  gwr::rmse(flat, sim.beta, data.n, k));
    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);
    if (ec) throw gwr::Error("cannot create " + o.dir + ": " + ec.message());
    const std::string data_file =
        (std::filesystem::path(o.dir) / "data.csv").string();
    gwr::write_file(data_file, csv_of_simulation(sim));
    out = (std::filesystem::path(o.dir) / "listwise.csv").string();
    maps = (std::filesystem::path(o.dir) / "maps").string();
    std::printf("\nWrote %s (the simulated data and true coefficients)\n",
                data_file.c_str());
  }
  if (!out.empty()) {
    gwr::write_file(out, gwr::listwise(data, local));
    std::printf("%sWrote %s (listwise table)\n", o.demo ? "" : "\n",
                out.c_str());
  }
  if (!maps.empty()) {
    const std::vector<std::string> files = gwr::write_maps(maps, data, local);
    std::printf("Wrote %zu maps into %s\n", files.size(), maps.c_str());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("Time: %.2f s\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(cli::parse(argc, argv));
  } catch (const Usage &u) {
    std::fprintf(stderr, "zelvan-gwr: %s (see --help)\n", u.what.c_str());
  } catch (const gwr::Error &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zelvan-gwr: %s\n", e.what());
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zelvan-gwr: %s\n", e.what());
  }
  return 2;
}
