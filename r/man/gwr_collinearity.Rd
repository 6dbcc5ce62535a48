\name{gwr_collinearity}
\alias{gwr_collinearity}
\title{Local collinearity diagnostics}
\description{
At every observation, with the fit's kernel weights times the prior
weights (Wheeler 2007): the condition number of the weighted design, the
variance-decomposition proportions on its smallest singular value, the
variance inflation factors and the correlations of the covariates.
}
\usage{
gwr_collinearity(fit)
}
\arguments{
  \item{fit}{a fit of \code{\link{gwr}} or \code{\link{gwr_glm}}.}
}
\details{
The condition number is \eqn{\sqrt{\lambda_{max}/\lambda_{min}}} of
\eqn{W^{1/2} X} with its columns scaled to unit length, intercept included
(Belsley, Kuh and Welsch 1980); the proportions are those of every column
on the smallest eigenvalue; the VIF of a covariate is the diagonal of the
inverse of the local correlation matrix of the covariates (constant columns
left out). Wheeler (2007) flags a condition number above 30, the more so
with two or more proportions above 0.5. The columns are named as the
command line's \code{--collinearity} names them in its listwise table, and
every value is the command line's.
}
\value{
An object of class \code{"zelvan_report"}: \code{local} (a data.frame with
\code{cond_number}, \code{vdp_<column>} per column, \code{vif_<covariate>}
and \code{corr_<a>_<b>} per pair of covariates), \code{share_above_30} and
\code{report}, the command line's text.
}
\references{
Belsley, D. A., Kuh, E. and Welsch, R. E. (1980) \emph{Regression
Diagnostics}. Wiley.

Wheeler, D. C. (2007) Diagnostic tools and a remedial method for
collinearity in geographically weighted regression. \emph{Environment and
Planning A} 39, 2464--2481.
}
\examples{
d <- gwr_simulate()
fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 46, threads = 2)
co <- gwr_collinearity(fit)
co
summary(co$local$cond_number)
}
\keyword{regression}
