\name{gwr_f_tests}
\alias{gwr_f_tests}
\title{The F tests of the global model against GWR}
\description{
The F tests of Leung, Mei and Zhang (2000): F1 and F2 of the global model
against GWR, and F3 per coefficient, whether it varies over space.
}
\usage{
gwr_f_tests(fit)
}
\arguments{
  \item{fit}{a fit of \code{\link{gwr}}.}
}
\details{
With \eqn{R_0 = (I - H)'(I - H)} of the global hat matrix H and
\eqn{R_1 = (I - S)'(I - S)}, \eqn{\delta_i = tr(R_1^i)} and
\eqn{\nu_i = tr((R_0 - R_1)^i)}:
\eqn{F_1 = (RSS_1/\delta_1)/(RSS_0/tr(R_0))} against
\eqn{F(\delta_1^2/\delta_2, tr(R_0))}, lower tail (a small value favours
GWR); \eqn{F_2 = ((RSS_0 - RSS_1)/\nu_1)/(RSS_0/tr(R_0))} against
\eqn{F(\nu_1^2/\nu_2, tr(R_0))}, upper tail; and \eqn{F_3} of column k,
the variance of its local estimates over \eqn{\gamma_1} against
\eqn{RSS_1/\delta_1}, on \eqn{\gamma_1^2/\gamma_2} and
\eqn{\delta_1^2/\delta_2} degrees of freedom, upper tail. Beyond 20000
observations, or when the products of the sparse n by n matrices would cost
more than \eqn{10^{10}} multiply-adds, the tests are not computed and
\code{reason} says why. Every figure is the command line's.
}
\value{
An object of class \code{"zelvan_report"}: \code{computed}, \code{reason},
\code{table} (F, df1, df2, p for F1, F2 and F3 of every column; \code{NULL}
when not computed), \code{delta1}, \code{delta2}, \code{nu1}, \code{nu2},
\code{tr_r0}, \code{gamma1}, \code{gamma2}, \code{v2} and \code{report},
the command line's text.
}
\references{
Leung, Y., Mei, C.-L. and Zhang, W.-X. (2000) Statistical tests for spatial
nonstationarity based on the geographically weighted regression model.
\emph{Environment and Planning A} 32, 9--32.
}
\seealso{\code{\link{gwr_anova}}, \code{\link{gwr_montecarlo}}}
\examples{
d <- gwr_simulate()
fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 46, threads = 2)
ft <- gwr_f_tests(fit)
ft$table
}
\keyword{htest}
