// The command line's output files.
#include "outputs.h"
