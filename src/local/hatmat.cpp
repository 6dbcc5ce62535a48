// Placeholder until the local-regression subsystem lands.
#include "zelvan.h"
extern "C" void hatmat_(const double *, double *, const double *,
                        const double *, double *, const double *, double *,
                        const double *, double *, double *, double *,
                        double *, double *, const int *, const int *, int *,
                        int *, int *) {}
