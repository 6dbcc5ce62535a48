\name{zelvan-entry-points}
\alias{zelvan-entry-points}
\alias{minv_}
\alias{fitreg_}
\alias{fitse_}
\alias{gwreg_}
\alias{gwregse_}
\alias{trhat_}
\alias{hatmat_}
\alias{psort_}
\alias{adapt_}
\alias{mpip_}
\title{The ten native entry points, called through .C()}
\description{
The routines \code{gwr} is built on, for hosts written in R. Each wrapper
takes the entry point's arguments by name and in its order, coerces them to
the types the routine reads (double, 32-bit integer, and single precision
for the determinant \code{d} of \code{minv_}, passed with
\code{\link{as.single}}), checks every array against the counts so that no
call reads or writes outside its arrays, and calls the routine with
\code{\link{.C}}. Outputs and workspace left \code{NULL} are allocated as
zeros of the size the counts call for. The routines themselves allocate
nothing, keep no state and check nothing; failures are reported only
through \code{ifail} and \code{ok}.
}
\usage{
minv_(a, n = as.integer(sqrt(length(a))), d = 0, l = NULL, m = NULL)

fitreg_(x, y, wt, xtx = NULL, xty = NULL, rx = NULL, xtxinv = NULL,
        b = NULL, n = length(y), m = length(x) \%/\% max(n, 1), lw = NULL,
        mw = NULL, ifail = 0L)

fitse_(x, y, wt, xtx = NULL, xty = NULL, rx = NULL, xtxinv = NULL,
       xtxinvx = NULL, b = NULL, seb = NULL, n = length(y),
       m = length(x) \%/\% max(n, 1), lw = NULL, mw = NULL, ifail = 0L)

gwreg_(x, y, u, v, uout, vout, bw, wt = NULL, wt2 = rep(1, length(y)),
       xtx = NULL, xty = NULL, rx = NULL, xtxinv = NULL, b = NULL,
       btmp = NULL, n1 = length(y), n2 = length(uout),
       m = length(x) \%/\% max(n1, 1), lw = NULL, mw = NULL, ok = NULL)

gwregse_(x, y, u, v, uout, vout, bw, wt = NULL, wt2 = rep(1, length(y)),
         xtx = NULL, xty = NULL, rx = NULL, xtxinv = NULL, xtxinvx = NULL,
         b = NULL, seb = NULL, btmp = NULL, sebtmp = NULL, n1 = length(y),
         n2 = length(uout), m = length(x) \%/\% max(n1, 1), lw = NULL,
         mw = NULL, ok = NULL)

trhat_(x, y = NULL, u, v, trace = 0, bw, wt = NULL,
       wt2 = rep(1, length(u)), xtx = NULL, xty = NULL, rx = NULL,
       xtxinv = NULL, btmp = NULL, n1 = length(u),
       m = length(x) \%/\% max(n1, 1), lw = NULL, mw = NULL, ok = 0L)

hatmat_(x, y = NULL, u, v, h = NULL, bw, wt = NULL,
        wt2 = rep(1, length(u)), xtx = NULL, xty = NULL, rx = NULL,
        xtxinv = NULL, btmp = NULL, n1 = length(u),
        m = length(x) \%/\% max(n1, 1), lw = NULL, mw = NULL, ok = 0L)

psort_(a, n = length(a), ind, ni = length(ind))

adapt_(u, v, uout, vout, bw = NULL, d = NULL, q, n1 = length(u),
       n2 = length(uout))

mpip_(xpol, ypol, npol = length(xpol), xpt, ypt, npt = length(xpt),
      result = NULL)
}
\arguments{
  \item{a}{\code{minv_}: an n by n matrix, inverted in place;
    \code{psort_}: the values to sort partially.}
  \item{n, m}{counts: rows and columns (\code{minv_}: the order;
    \code{psort_}: the number of values). For \code{minv_}, \code{m} is the
    output of the pivot columns.}
  \item{d}{\code{minv_}: the determinant, returned in single precision and
    widened to double; \code{adapt_}: n1 reals of workspace.}
  \item{l}{\code{minv_}: the pivot rows (out).}
  \item{x}{the n (or n1) by m design matrix, column-major.}
  \item{y}{the response; for \code{trhat_} and \code{hatmat_} workspace
    that receives the unit responses.}
  \item{wt}{\code{fitreg_}, \code{fitse_}: observation weights;
    otherwise workspace, the kernel weights of the last fit.}
  \item{wt2}{prior weights of the observations, multiplying the kernel
    weights.}
  \item{u, v}{coordinates of the observations.}
  \item{uout, vout}{coordinates of the fit points.}
  \item{bw}{bandwidth of each fit point (\code{adapt_}: out).}
  \item{xtx, xty, rx, xtxinv, xtxinvx, btmp, sebtmp, lw, mw}{workspace:
    the cross-products, the inversion's working copy, the inverse,
    \eqn{(X'WX)^{-1}X'W}, the last successful coefficients and variance
    factors, the pivots.}
  \item{b}{the coefficients (out): m, or n2 by m.}
  \item{seb}{the variance factors of the coefficients, the diagonal of
    \eqn{C X'W^2 X C} with \eqn{C = (X'WX)^{-1}} (out).}
  \item{ifail}{0 on success, 1 when the 32-bit determinant is below 1e-40
    (out).}
  \item{n1, n2}{the number of observations and of fit points.}
  \item{ok}{success flags (out): one per fit point for \code{gwreg_} and
    \code{gwregse_}, one for the whole call for \code{trhat_} and
    \code{hatmat_}.}
  \item{trace}{\code{trhat_}: the trace of the hat matrix (out).}
  \item{h}{\code{hatmat_}: the n1 by n1 matrix of unit-response fit values;
    its diagonal holds the hat values (out).}
  \item{ind, ni}{\code{psort_}: the ascending target positions (counted
    from 1) and their number.}
  \item{q}{\code{adapt_}: the proportion of the observations giving the
    rank \eqn{trunc((n1 - 1) q + 0.5) + 1}: 0 the nearest observation, 1
    the farthest.}
  \item{xpol, ypol, npol}{\code{mpip_}: the polygon's vertices and their
    number.}
  \item{xpt, ypt, npt}{\code{mpip_}: the test points and their number.}
  \item{result}{\code{mpip_}: 1 inside, 0 outside (even-odd rule) (out).}
}
\details{
\describe{
  \item{\code{minv_}}{inverts in place by Gauss-Jordan elimination with
    complete pivoting.}
  \item{\code{fitreg_}, \code{fitse_}}{weighted least squares
    \eqn{b = (X'WX)^{-1}X'Wy}; \code{fitse_} also gives the variance
    factors.}
  \item{\code{gwreg_}, \code{gwregse_}}{one bi-square weighted fit per fit
    point; a failed fit repeats the last successful row of \code{b}.}
  \item{\code{trhat_}, \code{hatmat_}}{the trace of the hat matrix of the
    calibration at the observations, and its rows of unit-response fit
    values.}
  \item{\code{psort_}}{every target position receives what a full
    ascending sort puts there.}
  \item{\code{adapt_}}{each fit point's distance to its ranked nearest
    observation.}
  \item{\code{mpip_}}{points in one polygon.}
}
Matrices are column-major; stored indices count from 1.
}
\value{
The list \code{.C()} returns: every argument, by name, as the routine left
it (\code{d} of \code{minv_} as a double holding the single-precision
value).
}
\seealso{\code{\link{gwr}}}
\examples{
r <- minv_(matrix(c(4, 2, 1, 3), 2))
matrix(r$a, 2)
r$d
d <- gwr_simulate()
X <- cbind(1, d$x1, d$x2)
fit <- gwreg_(X, d$y, d$u, d$v, uout = c(5, 12), vout = c(5, 12),
              bw = c(6, 6))
matrix(fit$b, 2)
}
\keyword{interface}
