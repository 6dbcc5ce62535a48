// A program of its own linking the installed host library: calibrates the
// classic simulation at K = 38, prints the AICc and tr(S), and checks that
// the blocks API scores the same bandwidth to the bit.
#include <cmath>
#include <cstdio>

#include "zelvan_gwr.h"

int main() {
  namespace gwr = zelvan::gwr;
  const gwr::Simulation s = gwr::simulate();
  const gwr::Bandwidth k38 = gwr::Bandwidth::adaptive(38);
  const gwr::Local l = gwr::calibrate(s.data, k38);
  std::printf("%s %s\n", gwr::number(l.aicc).c_str(),
              gwr::number(l.tr_s).c_str());

  const gwr::Index index(s.data);
  const std::vector<double> bw =
      gwr::block_bandwidths(s.data, index, k38, 0, s.data.n);
  const gwr::Terms terms =
      gwr::fit_block(s.data, index, bw, 0, s.data.n, false);
  const double aicc = gwr::score_of(s.data, gwr::Criterion::aicc, terms);
  return std::isfinite(l.aicc) && s.data.n == 625 && aicc == l.aicc ? 0 : 1;
}
