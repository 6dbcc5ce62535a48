\name{gwr_anova}
\alias{gwr_anova}
\alias{print.zelvan_report}
\title{The GWR ANOVA table}
\description{
The analysis of variance of a GWR against the global model (Fotheringham,
Brunsdon and Charlton 2002): the global residuals, the improvement GWR
makes and the GWR residuals, with the F of the improvement's mean square
over the GWR residuals'.
}
\usage{
gwr_anova(fit)

\method{print}{zelvan_report}(x, ...)
}
\arguments{
  \item{fit}{a fit of \code{\link{gwr}}.}
  \item{x}{the result of \code{gwr_anova}, \code{\link{gwr_f_tests}},
    \code{\link{gwr_montecarlo}} or \code{\link{gwr_collinearity}}.}
  \item{...}{ignored.}
}
\details{
The global residuals have \eqn{RSS_0} on \eqn{n - m} degrees of freedom,
the GWR residuals \eqn{RSS_1} on \eqn{n - 2 tr(S) + tr(S'S)}, the
improvement the difference of both; \eqn{F} is referred to Fisher's F on
the improvement's and the GWR residuals' degrees of freedom (upper tail).
A degree of freedom that is not positive gives NaN. The host library
recalibrates at the fit's bandwidth, so every figure is the fit's and the
command line's (\code{zelvan-gwr} prints the same table in every report).
}
\value{
An object of class \code{"zelvan_report"}: \code{table} (a data.frame with
the rows global residuals, GWR improvement, GWR residuals and the columns
SS, df, MS, F, p), \code{F}, \code{p} and \code{report}, the command line's
text; \code{print} shows the text.
}
\references{
Fotheringham, A. S., Brunsdon, C. and Charlton, M. (2002)
\emph{Geographically Weighted Regression}. Wiley.
}
\seealso{\code{\link{gwr_f_tests}}, \code{\link{gwr_montecarlo}}}
\examples{
d <- gwr_simulate()
fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 46, threads = 2)
gwr_anova(fit)
gwr_anova(fit)$table
}
\keyword{htest}
