// The demo: the Gaussian GWR on the classic simulated grid, how well it
// recovers the true coefficient surfaces, and the simulation as a table.
#include <cstdio>
#include <string>
#include <vector>

#include "run.h"

namespace zelvan::gwr::cli {

Simulation simulated_data() {
  Simulation sim = simulate();
  std::printf(
      "Simulated data: %td observations on a 25 by 25 grid, "
      "x1 and x2 standard normal, error sd 0.5\n\n",
      sim.data.n);
  return sim;
}

void print_recovery(const Run &r, const Global &global, const Local &local) {
  const Data &data = r.data;
  // The global model as a surface: the same coefficients everywhere.
  std::vector<double> flat(data.n * data.m);
  for (std::ptrdiff_t e = 0; e < data.n * data.m; ++e)
    flat[e] = global.b[e / data.n];
  std::printf(
      "\nRMSE of the recovered coefficient surfaces against the "
      "truth\n  %-12s %12s %12s\n",
      "column", "GWR", "global");
  for (std::ptrdiff_t k = 0; k < data.m; ++k)
    std::printf("  %-12s %12.6f %12.6f\n", data.names[k].c_str(),
                rmse(local.b, r.simulation.beta, data.n, k),
                rmse(flat, r.simulation.beta, data.n, k));
}

std::string simulation_csv(const Simulation &s) {
  const Data &d = s.data;
  const std::ptrdiff_t n = d.n;
  std::string out = "u,v,y,x1,x2,beta0,beta1,beta2\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double row[] = {d.u[i],        d.v[i],           d.y[i],
                          d.x[n + i],    d.x[2 * n + i],   s.beta[i],
                          s.beta[n + i], s.beta[2 * n + i]};
    for (int c = 0; c < 8; ++c) {
      if (c) out += ',';
      out += number(row[c]);
    }
    out += '\n';
  }
  return out;
}

}  // namespace zelvan::gwr::cli
