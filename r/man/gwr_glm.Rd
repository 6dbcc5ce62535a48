\name{gwr_glm}
\alias{gwr_glm}
\alias{print.zelvan_glm}
\alias{coef.zelvan_glm}
\alias{fitted.zelvan_glm}
\alias{residuals.zelvan_glm}
\alias{predict.zelvan_glm}
\alias{plot.zelvan_glm}
\title{Poisson and binomial geographically weighted regression}
\description{
Calibrates a geographically weighted generalised linear model (Nakaya,
Fotheringham, Brunsdon and Charlton 2005) with a bi-square kernel: counts
with the log link, \eqn{y_i \sim Poisson(E_i \exp(x_i \beta(u_i, v_i)))},
or 0/1 outcomes with the logit link. Each location runs its own
iteratively reweighted least squares.
}
\usage{
gwr_glm(formula, data, coords = NULL, family = "poisson", offset = NULL,
        bw = NULL, adaptive = TRUE, threads = 0, na.action = na.omit,
        weights = NULL, kernel = "bisquare", approach = NULL, range = NULL)

\method{print}{zelvan_glm}(x, ...)
\method{coef}{zelvan_glm}(object, ...)
\method{fitted}{zelvan_glm}(object, ...)
\method{residuals}{zelvan_glm}(object, ...)
\method{predict}{zelvan_glm}(object, newdata, type = c("response", "link"),
        offset = NULL, coords = object$coords, ...)
\method{plot}{zelvan_glm}(x, y = NULL, ...)
}
\arguments{
  \item{formula, data, coords, na.action, weights, kernel, range}{as for
    \code{\link{gwr}}. The formula may hold the offset as
    \code{offset(log(E))}. For \code{predict}, \code{coords} names the
    coordinate columns of \code{newdata} (or is a matrix).}
  \item{family}{\code{"poisson"} (a count response, 0 or more) or
    \code{"binomial"} (a 0/1 response), or the family objects
    \code{poisson()} and \code{binomial()} with their canonical links.}
  \item{offset}{with \code{"poisson"}: the expected counts \eqn{E_i}, as
    the name of a column of \code{data} or one positive number per row of
    \code{data}; \code{NULL} for none. Give the offset here or in the
    formula, not both. For \code{predict}, those of \code{newdata}; by
    default the E of the formula's \code{offset(log(E))} when
    \code{newdata} has it, else 1 (the rate).}
  \item{approach}{\code{"AICc"}, the criterion of the search (GWmodel's
    name for the argument); any other is refused.}
  \item{newdata}{new locations, as for \code{\link{predict.zelvan_gwr}};
    missing for the fit at the observations.}
  \item{type}{without \code{newdata}: \code{"response"}, the fitted means,
    or \code{"link"}, the linear predictor with the offset.}
  \item{y}{what \code{plot} maps, as for \code{\link{plot.zelvan_gwr}}:
    a coefficient or a numeric column of \code{$SDF}.}
  \item{bw}{the bandwidth (neighbours with \code{adaptive = TRUE}, else a
    distance), or \code{NULL} to select it by AICc.}
  \item{adaptive}{whether the bandwidth is adaptive (K nearest neighbours)
    or a fixed distance.}
  \item{threads}{threads of the fits; 0 gives one per core. The results do
    not change by a single bit with it.}
  \item{x, object}{a \code{"zelvan_glm"} object.}
  \item{...}{ignored.}
}
\details{
Every iteration at a location is one weighted fit with the working response
\eqn{z = X b + (y - \mu)/a} and the working weights \eqn{a} (\eqn{\mu}, or
\eqn{\mu (1 - \mu)}); the iterations stop when every coefficient changes by
at most \eqn{10^{-8} (1 + |b|)}, after one more iteration at the converged
estimate. From the final iteration: \eqn{tr(S)}, the standard errors, the
deviance D, the proportion of deviance explained \eqn{1 - D/D_0} (a
fraction), \eqn{AIC = D + 2k} and
\eqn{AICc = D + 2k + 2k(k + 1)/(n - k - 1)} with \eqn{k = tr(S)}, and the
local proportion of deviance explained (a fraction: at each location, the
deviance of every observation under its own local model over the kernel
weights, against the local null model's). Every figure is the command line's
(\code{zelvan-gwr --family}) to the bit.

\code{predict} with \code{newdata} fits the local model at every new
location: the IRLS of the calibration from the global estimate, with the
location as fit point and the calibration's bandwidth there (for an
adaptive one the distance to its K-th nearest observation). It returns
\code{newdata} with \code{est_<name>} and \code{se_<name>} per coefficient,
\code{eta} and \code{mu} (when \code{newdata} has the covariates) and
\code{bandwidth}; at an observation's own location every figure is the
calibration's. A location whose fit is singular or does not converge is
refused, naming it.

The formula's \code{offset(log(E))} is the command line's \code{--offset E}:
the fit sees the very numbers E (any other offset term \eqn{o} gives
\eqn{E = \exp(o)}). The binomial model refuses an offset by name.
}
\value{
An object of class \code{"zelvan_glm"}: \code{SDF} (the rows of
\code{data} with est_, se_ and t_ columns per coefficient, mu,
deviance_residual, influence, local_deviance_explained, iterations and
bandwidth; an \code{sf} object when \code{data} was one),
\code{diagnostic} (deviance, null_deviance, deviance_explained, ENP, AIC,
AICc),
\code{global} (the global model's coefficients and diagnostics),
\code{bandwidth}, \code{search} (the trials, or \code{NULL}),
\code{coefficients}, \code{se}, \code{t}, \code{fitted.values} (mu),
\code{residuals} (y - mu), \code{family} and \code{report}, the command
line's report.
}
\references{
Nakaya, T., Fotheringham, A. S., Brunsdon, C. and Charlton, M. (2005)
Geographically weighted Poisson regression for disease association
mapping. \emph{Statistics in Medicine} 24, 2695--2717.
}
\examples{
set.seed(1)
d <- expand.grid(u = 0:11, v = 0:11)
d$x1 <- rnorm(nrow(d))
d$e <- runif(nrow(d), 5, 15)
d$y <- rpois(nrow(d), d$e * exp(-0.3 + 0.05 * d$u + 0.3 * d$x1))
fit <- gwr_glm(y ~ x1 + offset(log(e)), d, coords = c("u", "v"),
               family = poisson(), bw = 50, threads = 2)
head(coef(fit))
head(predict(fit))
predict(fit, data.frame(u = c(2.5, 8), v = c(3, 9.5), x1 = 0, e = 10))
plot(fit, "x1")
}
