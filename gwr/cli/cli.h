// The command line of zelvan-gwr as a function, so that another host (the
// MPI program) runs the same arguments, messages and outputs with its own
// calibration underneath.
#ifndef ZELVAN_GWR_CLI_H
#define ZELVAN_GWR_CLI_H

#include <functional>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr::cli {

// What the command line calls to choose a bandwidth and to calibrate; the
// defaults are the host library's own.
struct Engine {
  const char *program = "zelvan-gwr";  // the prefix of every message
  // bracket: the caller's, or nullptr for the default one.
  std::function<Selection(const Data &, Kind, Criterion, const Settings &,
                          const SearchHooks &, const Bracket *bracket)>
      select = [](const Data &d, Kind k, Criterion c, const Settings &s,
                  const SearchHooks &h, const Bracket *b) {
        return gwr::select(d, k, c, s, h, 1e-4, b);
      };
  std::function<Local(const Data &, const Bandwidth &, const Settings &)>
      calibrate = [](const Data &d, const Bandwidth &b, const Settings &s) {
        return gwr::calibrate(d, b, s);
      };
};

// Parses the arguments, runs, prints; returns the exit status (0, or 2
// after a one-line message on stderr). --help prints the usage and exits.
int main(int argc, char **argv, const Engine &engine = {});

// For a host that must end the process at once (MPI_Abort): removes the
// temporaries of the run in progress, if any, so no partial output stays.
void abandon_outputs();
// Whether SIGINT, SIGTERM, SIGHUP or SIGPIPE has arrived since main began.
bool interrupted();

}  // namespace zelvan::gwr::cli

#endif
