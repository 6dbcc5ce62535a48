\name{gwr_montecarlo}
\alias{gwr_montecarlo}
\title{The Monte Carlo test of non-stationarity}
\description{
Whether each coefficient varies over space more than chance allows (Hope
1968; Brunsdon, Fotheringham and Charlton 1998): the variance of its local
estimates against that of refits with the locations permuted among the
observations.
}
\usage{
gwr_montecarlo(fit, replicates = 99, seed = 19980101,
               reselect = !is.null(fit$selection))
}
\arguments{
  \item{fit}{a fit of \code{\link{gwr}}.}
  \item{replicates}{the number of permutations N.}
  \item{seed}{the seed of the permutations, a whole number; replicate r
    permutes with its own generator seeded from (seed, r).}
  \item{reselect}{whether every replicate selects its bandwidth again by
    the fit's criterion (the default when the fit's bandwidth was
    searched), or keeps the fit's.}
}
\details{
The statistic of column k is \eqn{(1/n) \sum_i (b_{ik} - \bar b_k)^2}; each
replicate permutes the coordinates, keeping x, y and the prior weights
together, and recalibrates. \eqn{p_k = (1 + \#\{replicates \ge
observed\}) / (N + 1)}. The replicates run side by side; the result does
not depend on the number of threads, and is the command line's
(\code{--montecarlo N --seed S}, with \code{--keep-bandwidth} for
\code{reselect = FALSE}). Ctrl-C stops it.
}
\value{
An object of class \code{"zelvan_report"}: \code{table} (the observed
variance, how many replicates reached it, and p, per coefficient),
\code{p}, \code{replicates} (N by m: every replicate's statistics),
\code{seed}, \code{reselect} and \code{report}, the command line's text.
}
\references{
Brunsdon, C., Fotheringham, A. S. and Charlton, M. (1998) Geographically
weighted regression: modelling spatial non-stationarity. \emph{The
Statistician} 47, 431--443.

Hope, A. C. A. (1968) A simplified Monte Carlo significance test
procedure. \emph{Journal of the Royal Statistical Society B} 30, 582--598.
}
\seealso{\code{\link{gwr_f_tests}}}
\examples{
d <- gwr_simulate()
fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 46, threads = 2)
gwr_montecarlo(fit, replicates = 19, seed = 7)
}
\keyword{htest}
