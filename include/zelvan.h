/*
 * zelvan: exact calibration of geographically weighted regression.
 *
 * Every argument is passed by address, scalars included. Counts and flags
 * are 32-bit ints, reals are doubles, the determinant of minv_ is a 32-bit
 * float. Matrices are column-major with their row count as leading
 * dimension; indices stored in arrays count from 1. No routine allocates,
 * keeps state or checks its arguments; failures are reported only through
 * the status flags (ifail, ok).
 */
#ifndef ZELVAN_H
#define ZELVAN_H

#if defined(__GNUC__)
#define ZELVAN_API __attribute__((visibility("default")))
#else
#define ZELVAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Weighted least squares */
ZELVAN_API void minv_(double *a, const int *n, float *d, int *l, int *m);

ZELVAN_API void fitreg_(const double *x, const double *y, const double *wt,
                        double *xtx, double *xty, double *rx, double *xtxinv,
                        double *b, const int *n, const int *m, int *lw,
                        int *mw, int *ifail);

ZELVAN_API void fitse_(const double *x, const double *y, const double *wt,
                       double *xtx, double *xty, double *rx, double *xtxinv,
                       double *xtxinvx, double *b, double *seb, const int *n,
                       const int *m, int *lw, int *mw, int *ifail);

/* Local regression */
ZELVAN_API void gwreg_(const double *x, const double *y, const double *u,
                       const double *v, const double *uout,
                       const double *vout, const double *bw, double *wt,
                       const double *wt2, double *xtx, double *xty,
                       double *rx, double *xtxinv, double *b, double *btmp,
                       const int *n1, const int *n2, const int *m, int *lw,
                       int *mw, int *ok);

ZELVAN_API void gwregse_(const double *x, const double *y, const double *u,
                         const double *v, const double *uout,
                         const double *vout, const double *bw, double *wt,
                         const double *wt2, double *xtx, double *xty,
                         double *rx, double *xtxinv, double *xtxinvx,
                         double *b, double *seb, double *btmp, double *sebtmp,
                         const int *n1, const int *n2, const int *m, int *lw,
                         int *mw, int *ok);

ZELVAN_API void trhat_(const double *x, double *y, const double *u,
                       const double *v, double *trace, const double *bw,
                       double *wt, const double *wt2, double *xtx,
                       double *xty, double *rx, double *xtxinv, double *btmp,
                       const int *n1, const int *m, int *lw, int *mw,
                       int *ok);

ZELVAN_API void hatmat_(const double *x, double *y, const double *u,
                        const double *v, double *h, const double *bw,
                        double *wt, const double *wt2, double *xtx,
                        double *xty, double *rx, double *xtxinv, double *btmp,
                        const int *n1, const int *m, int *lw, int *mw,
                        int *ok);

/* Bandwidths and spatial utilities */
ZELVAN_API void psort_(double *a, const int *n, const int *ind,
                       const int *ni);

ZELVAN_API void adapt_(const double *u, const double *v, const double *uout,
                       const double *vout, double *bw, double *d,
                       const double *q, const int *n1, const int *n2);

ZELVAN_API void mpip_(const double *xpol, const double *ypol, const int *npol,
                      const double *xpt, const double *ypt, const int *npt,
                      int *result);

#ifdef __cplusplus
}
#endif

#endif /* ZELVAN_H */
