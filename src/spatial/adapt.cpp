// Placeholder until the spatial subsystem lands.
#include "zelvan.h"
extern "C" void adapt_(const double *, const double *, const double *,
                       const double *, double *, double *, const double *,
                       const int *, const int *) {}
