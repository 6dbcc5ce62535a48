// The command line's output files.
#ifndef ZELVAN_GWR_CLI_OUTPUTS_H
#define ZELVAN_GWR_CLI_OUTPUTS_H

namespace cli {}  // namespace cli

#endif
