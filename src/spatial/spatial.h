// Bandwidths and spatial utilities: what the other subsystems may call.
//
// These are the bodies of psort_, adapt_ and mpip_. Calls inside the library
// go to these hidden names, so a host that defines a symbol called psort_
// cannot capture the one adapt_ makes.
#ifndef ZELVAN_SPATIAL_H
#define ZELVAN_SPATIAL_H

namespace zelvan {

void psort(double *a, const int *n, const int *ind, const int *ni);

void adapt(const double *u, const double *v, const double *uout,
           const double *vout, double *bw, double *d, const double *q,
           const int *n1, const int *n2);

void mpip(const double *xpol, const double *ypol, const int *npol,
          const double *xpt, const double *ypt, const int *npt, int *result);

}  // namespace zelvan

#endif
