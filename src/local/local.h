// Local regression: the kernel weighting shared by the four drivers, and the
// drivers' bodies.
//
// kernwt is internal and never exported. The drivers are the bodies of
// gwreg_, gwregse_, trhat_ and hatmat_; they call the hidden fits of
// lsq/lsq.h, so a host's own symbols cannot capture those calls.
#ifndef ZELVAN_LOCAL_H
#define ZELVAN_LOCAL_H

#include <cstddef>

namespace zelvan {

// Bi-square kernel weights of the n1 observations (u, v, prior weight wt2)
// around the location (uloc, vloc) with bandwidth bwloc, into wt.
void kernwt(double uloc, double vloc, double bwloc, const double *u,
            const double *v, const double *wt2, std::ptrdiff_t n1,
            double *wt);

void gwreg(const double *x, const double *y, const double *u, const double *v,
           const double *uout, const double *vout, const double *bw,
           double *wt, const double *wt2, double *xtx, double *xty,
           double *rx, double *xtxinv, double *b, double *btmp, const int *n1,
           const int *n2, const int *m, int *lw, int *mw, int *ok);

void gwregse(const double *x, const double *y, const double *u,
             const double *v, const double *uout, const double *vout,
             const double *bw, double *wt, const double *wt2, double *xtx,
             double *xty, double *rx, double *xtxinv, double *xtxinvx,
             double *b, double *seb, double *btmp, double *sebtmp,
             const int *n1, const int *n2, const int *m, int *lw, int *mw,
             int *ok);

void trhat(const double *x, double *y, const double *u, const double *v,
           double *trace, const double *bw, double *wt, const double *wt2,
           double *xtx, double *xty, double *rx, double *xtxinv, double *btmp,
           const int *n1, const int *m, int *lw, int *mw, int *ok);

void hatmat(const double *x, double *y, const double *u, const double *v,
            double *h, const double *bw, double *wt, const double *wt2,
            double *xtx, double *xty, double *rx, double *xtxinv,
            double *btmp, const int *n1, const int *m, int *lw, int *mw,
            int *ok);

}  // namespace zelvan

#endif
