// Placeholder until the spatial subsystem lands.
#include "zelvan.h"
extern "C" void psort_(double *, const int *, const int *, const int *) {}
