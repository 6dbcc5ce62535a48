// Weighted least squares: what the other subsystems may call.
//
// These are the bodies of minv_, fitreg_ and fitse_. Calls inside the
// library go to these hidden names, so a host that defines a symbol called
// minv_ or fitreg_ cannot capture them.
#ifndef ZELVAN_LSQ_H
#define ZELVAN_LSQ_H

namespace zelvan {

void minv(double *a, const int *n, float *d, int *l, int *m);

void fitreg(const double *x, const double *y, const double *wt, double *xtx,
            double *xty, double *rx, double *xtxinv, double *b, const int *n,
            const int *m, int *lw, int *mw, int *ifail);

void fitse(const double *x, const double *y, const double *wt, double *xtx,
           double *xty, double *rx, double *xtxinv, double *xtxinvx,
           double *b, double *seb, const int *n, const int *m, int *lw,
           int *mw, int *ifail);

}  // namespace zelvan

#endif
