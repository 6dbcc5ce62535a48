\name{gwr_mixed}
\alias{gwr_mixed}
\alias{gwr_variability_test}
\alias{print.zelvan_mixed}
\alias{coef.zelvan_mixed}
\alias{fitted.zelvan_mixed}
\alias{residuals.zelvan_mixed}
\alias{print.zelvan_variability}
\title{Mixed geographically weighted regression and the geographical
variability test}
\description{
\code{gwr_mixed} calibrates a mixed (semiparametric) GWR (Brunsdon,
Fotheringham and Charlton 1999): the columns named in \code{global} get one
coefficient, the others a local one, with a bi-square kernel.
\code{gwr_variability_test} tests each local coefficient (Nakaya,
Fotheringham, Brunsdon and Charlton 2005): for each local column, the model
with it made global, and the difference of the criterion against the
fitted model's; a positive difference is evidence that the coefficient
varies over space.
}
\usage{
gwr_mixed(formula, data, coords = NULL, global = NULL, bw = NULL,
          adaptive = TRUE, criterion = c("AICc", "AIC", "BIC", "CV"),
          threads = 0, na.action = na.omit)
gwr_variability_test(object, research = FALSE,
                     criterion = object$criterion)
}
\arguments{
  \item{formula, data, coords, na.action, threads}{as for \code{\link{gwr}}.}
  \item{global}{the names of the global columns (\code{"Intercept"} for the
    intercept); \code{NULL} for none (the model is then GWR).}
  \item{bw}{the bandwidth (neighbours, or a distance with
    \code{adaptive = FALSE}); \code{NULL} to search it by \code{criterion}
    on the mixed model.}
  \item{adaptive}{an adaptive (K nearest neighbours) or a fixed bandwidth.}
  \item{criterion}{the criterion of the search and of the test.}
  \item{object}{a fit of \code{gwr_mixed}.}
  \item{research}{search each variant's bandwidth again instead of keeping
    the fit's.}
}
\value{
\code{gwr_mixed}: an object of class \code{"zelvan_mixed"} with
\code{global} (the global estimates), \code{global_table} (estimate,
standard error, t and p), \code{est}, \code{se} and \code{t} (n by m over
every column, a global column's value repeated), \code{bandwidth},
\code{diagnostic}, \code{fitted.values}, \code{residuals},
\code{influence}, \code{local_r2} and \code{report}, the command line's
text. \code{gwr_variability_test}: an object of class
\code{"zelvan_variability"} with \code{table} (per local column: the
bandwidth, the criterion with it global and the difference), \code{score}
and \code{report}.
}
\examples{
set.seed(1)
d <- data.frame(u = runif(80, 0, 10), v = runif(80, 0, 10),
                x1 = rnorm(80), x2 = rnorm(80))
d$y <- 1 + d$x1 * d$u / 5 + 2 * d$x2 + rnorm(80, sd = 0.3)
fit <- gwr_mixed(y ~ x1 + x2, d, coords = c("u", "v"), global = "x2",
                 bw = 30, threads = 1)
fit$global_table
gwr_variability_test(fit)
}
