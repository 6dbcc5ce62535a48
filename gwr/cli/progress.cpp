// The progress display on stderr.
#include "progress.h"
