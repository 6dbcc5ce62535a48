/*
 * zelvan: exact calibration of geographically weighted regression.
 *
 * Every argument is passed by address, scalars included. Counts and flags
 * are 32-bit ints, reals are doubles, the determinant of minv_ is a 32-bit
 * float. Matrices are column-major with their row count as leading
 * dimension; indices stored in arrays count from 1. No routine allocates,
 * keeps state or checks its arguments; failures are reported only through
 * the status flags (ifail, ok).
 *
 * Each entry point below lists its arguments: direction (in, out, in/out or
 * workspace, which the routine overwrites with intermediate values), size,
 * content on return, and what a failed fit leaves. A host needs nothing
 * else to call the library.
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

/* ---- Weighted least squares ---- */

/*
 * minv_: invert a real square matrix in place, Gauss-Jordan elimination with
 * complete pivoting, and return its determinant.
 *
 *   a  in/out  n*n reals, column-major, leading dimension n. On entry the
 *              matrix; on return its inverse. After a zero pivot at step k:
 *              the state pivot steps 1..k-1 left, with step k's interchanges.
 *   n  in      order of the matrix; n <= 0 touches nothing but d.
 *   d  out     determinant as a 32-bit float, rounded after every pivot;
 *              0 when a zero pivot stopped the inversion.
 *   l  out     l(k): row where the pivot of step k was found.
 *   m  out     m(k): column where the pivot of step k was found.
 */
ZELVAN_API void minv_(double *a, const int *n, float *d, int *l, int *m);

/*
 * fitreg_: weighted least-squares fit b = (X'WX)^-1 X'Wy.
 *
 *   x       in         n by m design matrix
 *   y, wt   in         response and observation weights, n each
 *   xtx     workspace  m by m: X'WX, written on success and on failure
 *   xty     workspace  m: X'Wy, written on success and on failure
 *   rx      workspace  m*m: what the inversion left of the copy of xtx
 *   xtxinv  out        m by m: the inverse; untouched on failure
 *   b       out        m: the coefficients; untouched on failure
 *   n, m    in         observations and columns
 *   lw, mw  workspace  m each: the pivot rows and columns of the inversion
 *   ifail   out        0 on success, 1 when the determinant is below 1e-40
 *
 * The determinant is the 32-bit value of the inversion widened to double
 * and compared with the double constant 1e-40; a NaN determinant passes.
 */
ZELVAN_API void fitreg_(const double *x, const double *y, const double *wt,
                        double *xtx, double *xty, double *rx, double *xtxinv,
                        double *b, const int *n, const int *m, int *lw,
                        int *mw, int *ifail);

/*
 * fitse_: weighted least-squares fit with coefficient variance factors.
 *
 *   x, y, wt, xtx, xty, rx, xtxinv, n, m, lw, mw, ifail   as for fitreg_
 *   xtxinvx  out  m by n (leading dimension m): (X'WX)^-1 X'W, which maps
 *                 the response to the coefficients; untouched on failure
 *   b        out  m: the coefficients; untouched on failure
 *   seb      out  m: seb(i) = sum over j of xtxinvx(i, j)^2, the variance
 *                 factor of b(i); untouched on failure
 */
ZELVAN_API void fitse_(const double *x, const double *y, const double *wt,
                       double *xtx, double *xty, double *rx, double *xtxinv,
                       double *xtxinvx, double *b, double *seb, const int *n,
                       const int *m, int *lw, int *mw, int *ifail);

/* ---- Local regression ---- */

/*
 * gwreg_: local coefficients of a geographically weighted regression, one
 * weighted least-squares fit per fit point with bi-square kernel weights.
 *
 *   x       in         n1 by m design matrix
 *   y       in         n1: response, handed to every fit unchanged
 *   u, v    in         n1 each: coordinates of the observations
 *   uout    in         n2: x-coordinates of the fit points
 *   vout    in         n2: y-coordinates of the fit points
 *   bw      in         n2: bandwidth of each fit point, non-zero
 *   wt      workspace  n1: kernel weights of the current fit point; on
 *                      return those of fit point n2
 *   wt2     in         n1: prior weights of the observations
 *   xtx     workspace  m by m, as fitreg_ leaves it after fit point n2
 *   xty     workspace  m, likewise
 *   rx      workspace  m*m, likewise
 *   xtxinv  workspace  m by m: inverse of the last successful fit
 *   b       out        n2 by m: row i holds btmp after fit point i, so a
 *                      failed fit repeats the last successful row (or the
 *                      entry content of btmp); every row is written
 *   btmp    workspace  m: coefficients of the last successful fit
 *   n1      in         number of observations
 *   n2      in         number of fit points; n2 <= 0 writes nothing
 *   m       in         number of columns of x
 *   lw, mw  workspace  m each: pivot rows and columns of the last inversion
 *   ok      out        n2: ok(i) = 1 where the fit at fit point i
 *                      succeeded, 0 where it was singular
 *
 * One set of workspace serves every fit point: a failed fit leaves btmp and
 * xtxinv alone, which is where the carried-over rows of b come from.
 */
ZELVAN_API void gwreg_(const double *x, const double *y, const double *u,
                       const double *v, const double *uout,
                       const double *vout, const double *bw, double *wt,
                       const double *wt2, double *xtx, double *xty,
                       double *rx, double *xtxinv, double *b, double *btmp,
                       const int *n1, const int *n2, const int *m, int *lw,
                       int *mw, int *ok);

/*
 * gwregse_: local coefficients and their variance factors, one weighted fit
 * with variance factors per fit point with bi-square kernel weights.
 *
 *   x, y, u, v, uout, vout, bw, wt, wt2, xtx, xty, rx, xtxinv, b, btmp,
 *   n1, n2, m, lw, mw, ok                                   as for gwreg_
 *   xtxinvx  workspace  m by n1: (X'WX)^-1 X'W of the last successful fit
 *   seb      out        n2 by m: row i holds sebtmp after fit point i, so a
 *                       failed fit repeats the last successful row (or the
 *                       entry content of sebtmp); every row is written
 *   sebtmp   workspace  m: variance factors of the last successful fit
 *
 * The fit forms b and its status exactly as fitreg_ does, so b and ok come
 * out identical to those of gwreg_.
 */
ZELVAN_API void gwregse_(const double *x, const double *y, const double *u,
                         const double *v, const double *uout,
                         const double *vout, const double *bw, double *wt,
                         const double *wt2, double *xtx, double *xty,
                         double *rx, double *xtxinv, double *xtxinvx,
                         double *b, double *seb, double *btmp, double *sebtmp,
                         const int *n1, const int *n2, const int *m, int *lw,
                         int *mw, int *ok);

/*
 * trhat_: trace of the hat matrix of the local regression calibrated at the
 * observations, from one unit-response fit per observation.
 *
 *   x       in         n1 by m design matrix
 *   y       workspace  n1: the unit response of the observation being
 *                      fitted; on return that of the last one visited (the
 *                      position of its 1 names a failing observation)
 *   u, v    in         n1 each: coordinates of the observations, which are
 *                      also the locations
 *   trace   out        sum of the hat values of the observations fitted
 *                      before the call ended; 0 when n1 <= 0
 *   bw      in         n1: bandwidth of each observation's own model
 *   wt      workspace  n1: kernel weights of the last observation visited
 *   wt2     in         n1: prior weights of the observations
 *   xtx     workspace  m by m, as fitreg_ leaves it after the last fit
 *   xty     workspace  m, likewise
 *   rx      workspace  m*m, likewise
 *   xtxinv  workspace  m by m: inverse of the last successful fit
 *   btmp    workspace  m: coefficients of the last successful fit
 *   n1      in         number of observations
 *   m       in         number of columns of x
 *   lw, mw  workspace  m each: pivot rows and columns of the last inversion
 *   ok      out        1 when every fit succeeded, 0 when the call stopped
 *                      at a singular fit; not written when n1 <= 0
 *
 * The hat value of observation i is its own row of x times the coefficients
 * fitted to its unit response; each product goes straight into trace.
 */
ZELVAN_API void trhat_(const double *x, double *y, const double *u,
                       const double *v, double *trace, const double *bw,
                       double *wt, const double *wt2, double *xtx,
                       double *xty, double *rx, double *xtxinv, double *btmp,
                       const int *n1, const int *m, int *lw, int *mw,
                       int *ok);

/*
 * hatmat_: n1 by n1 matrix of unit-response fit values of the local
 * regression calibrated at the observations; its diagonal holds the hat
 * values.
 *
 *   x       in         n1 by m design matrix
 *   y       workspace  n1: the unit response of the observation being
 *                      fitted; on return that of the last one visited (the
 *                      position of its 1 names a failing observation)
 *   u, v    in         n1 each: coordinates of the observations, which are
 *                      also the locations
 *   h       out        n1 by n1: h(i, j) = sum over k of b_i(k) * x(j, k),
 *                      b_i the coefficients fitted to the unit response of
 *                      observation i; after a failure at observation i,
 *                      rows i..n1 are 0
 *   bw      in         n1: bandwidth of each observation's own model
 *   wt      workspace  n1: kernel weights of the last observation visited
 *   wt2     in         n1: prior weights of the observations
 *   xtx     workspace  m by m, as fitreg_ leaves it after the last fit
 *   xty     workspace  m, likewise
 *   rx      workspace  m*m, likewise
 *   xtxinv  workspace  m by m: inverse of the last successful fit
 *   btmp    workspace  m: coefficients of the last successful fit
 *   n1      in         number of observations; n1 <= 0 writes nothing
 *   m       in         number of columns of x
 *   lw, mw  workspace  m each: pivot rows and columns of the last inversion
 *   ok      out        1 when every fit succeeded, 0 when the call stopped
 *                      at a singular fit; not written when n1 <= 0
 *
 * Row i carries the weight of observation i at its own location in every
 * column, so only the diagonal coincides with the hat matrix; an entry can
 * be non-zero where observation j lies outside observation i's bandwidth.
 */
ZELVAN_API void hatmat_(const double *x, double *y, const double *u,
                        const double *v, double *h, const double *bw,
                        double *wt, const double *wt2, double *xtx,
                        double *xty, double *rx, double *xtxinv, double *btmp,
                        const int *n1, const int *m, int *lw, int *mw,
                        int *ok);

/* ---- Bandwidths and spatial utilities ---- */

/*
 * psort_: partial sort of a real vector; every target position receives
 * the value a full ascending sort would put there, the rest is only partly
 * ordered.
 *
 *   a    in/out  n reals. On return a rearrangement of the values, moved and
 *                never altered, in which every target position p with
 *                1 <= p <= n holds the p-th smallest value, no position
 *                before it a greater one and no position after it a smaller
 *                one. With a NaN among them no order is defined, but every
 *                access stays inside a(1 .. n), values are only moved, and
 *                wherever the method without bound tests stays inside the
 *                array the arrangement is exactly the one it gives.
 *   n    in      number of values; n <= 1 leaves a unchanged.
 *   ind  in      ni target positions, ascending, repeats allowed; a target
 *                below 1 acts like 1, one above n like n. Never written.
 *   ni   in      number of targets; with ni = 0 and n >= 2 the whole vector
 *                is still partitioned once.
 *
 * Quicksort with median-of-three partitioning. The longer part of each
 * partition is deferred together with the range of targets it holds, and a
 * part that holds none is dropped unordered. Segments of at most 11
 * positions are finished by straight insertion, except one that begins at
 * position 1: it has no value to its left to stop the insertion and is
 * partitioned again.
 * Callers rely on where the values at non-target positions end up, so the
 * order of comparisons and exchanges is part of the contract.
 */
ZELVAN_API void psort_(double *a, const int *n, const int *ind,
                       const int *ni);

/*
 * adapt_: adaptive bandwidths; bw(i) is the distance from fit point i to its
 * index-th nearest observation, with the rank index set by a proportion q.
 *
 *   u, v        in         n1 each: coordinates of the observations
 *   uout, vout  in         n2 each: coordinates of the fit points
 *   bw          out        n2: the bandwidths; every entry is written
 *   d           workspace  n1 reals of their own: on return the squared
 *                          distances from fit point n2 to the observations,
 *                          arranged by psort_ around position index. Not
 *                          touched when n2 <= 0, n1 <= 0 or q is NaN
 *   q           in         proportion of the observations: 0 gives the
 *                          nearest, 1 the farthest observation
 *   n1          in         number of observations
 *   n2          in         number of fit points; n2 <= 0 does nothing
 *
 * index = trunc((n1 - 1) * q + 0.5) + 1, product and sum formed as reals,
 * once per call. A rank outside 1 .. n1 is clamped into it, so a q above 1
 * gives the farthest observation and one below 0 the nearest. A NaN q, or
 * no observation at all, selects nothing: every bw(i) is NaN. A NaN
 * coordinate makes NaN distances; the selection among them is then not
 * defined, but it stays inside d, and a fit point with a NaN coordinate gets
 * a NaN bandwidth.
 */
ZELVAN_API void adapt_(const double *u, const double *v, const double *uout,
                       const double *vout, double *bw, double *d,
                       const double *q, const int *n1, const int *n2);

/*
 * mpip_: points in polygon; classifies each test point as inside (1) or
 * outside (0) of one polygon by the even-odd crossings rule.
 *
 *   xpol, ypol  in   npol each: the vertices, in either orientation; the
 *                    polygon closes from vertex npol back to vertex 1, and
 *                    a repeated closing vertex changes nothing
 *   npol        in   number of vertices; npol <= 0 is an empty polygon, so
 *                    every point is outside and xpol, ypol are not read
 *   xpt, ypt    in   npt each: the test points
 *   npt         in   number of test points; npt <= 0 writes nothing
 *   result      out  npt: 1 when test point k is inside, 0 when it is
 *                    outside; every entry is written
 *
 * The horizontal line through the test point meets an edge when exactly one
 * of its ends is at or above the point. Such an edge inverts the flag when
 * (y1 - yt) * (x0 - x1) >= (x1 - xt) * (y0 - y1) differs from whether its end
 * (x1, y1) is at or above: a crossing strictly to the left for a rising
 * edge, to the left or on the point for a falling one. No division is made.
 * Vertices level with the point count as above it, so a point on a
 * horizontal edge takes the side below that edge: outside on a bottom edge,
 * inside on a top edge.
 */
ZELVAN_API void mpip_(const double *xpol, const double *ypol, const int *npol,
                      const double *xpt, const double *ypt, const int *npt,
                      int *result);

#ifdef __cplusplus
}
#endif

#endif /* ZELVAN_H */
