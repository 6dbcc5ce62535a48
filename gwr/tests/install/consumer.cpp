// A program of its own linking the installed host library: calibrates the
// classic simulation at K = 38 and prints the AICc and tr(S).
#include <cmath>
#include <cstdio>

#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"

int main() {
  const zelvan::gwr::Simulation s = zelvan::gwr::simulate();
  const zelvan::gwr::Local l =
      zelvan::gwr::calibrate(s.data, zelvan::gwr::Bandwidth::adaptive(38));
  std::printf("%s %s\n", zelvan::gwr::number(l.aicc).c_str(),
              zelvan::gwr::number(l.tr_s).c_str());
  return std::isfinite(l.aicc) && s.data.n == 625 ? 0 : 1;
}
