// Placeholder until the spatial subsystem lands.
#include "zelvan.h"
extern "C" void mpip_(const double *, const double *, const int *,
                      const double *, const double *, const int *, int *) {}
