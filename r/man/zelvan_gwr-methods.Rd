\name{zelvan_gwr-methods}
\alias{zelvan_gwr-methods}
\alias{print.zelvan_gwr}
\alias{summary.zelvan_gwr}
\alias{print.summary.zelvan_gwr}
\alias{print.zelvan_global}
\alias{coef.zelvan_gwr}
\alias{fitted.zelvan_gwr}
\alias{residuals.zelvan_gwr}
\alias{predict.zelvan_gwr}
\alias{plot.zelvan_gwr}
\title{Methods for calibrated geographically weighted regressions}
\description{
Reports, coefficients, fitted values, residuals, prediction at new
locations and maps of a \code{"zelvan_gwr"} object.
}
\usage{
\method{print}{zelvan_gwr}(x, ...)
\method{summary}{zelvan_gwr}(object, ...)
\method{print}{summary.zelvan_gwr}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{zelvan_global}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{zelvan_gwr}(object, ...)
\method{fitted}{zelvan_gwr}(object, ...)
\method{residuals}{zelvan_gwr}(object, ...)
\method{predict}{zelvan_gwr}(object, newdata, coords = object$coords, ...)
\method{plot}{zelvan_gwr}(x, y = NULL, ...)
}
\arguments{
  \item{x, object}{a \code{"zelvan_gwr"} object from \code{\link{gwr}} (or
    its summary, or its \code{$global} component).}
  \item{digits}{significant digits shown.}
  \item{newdata}{a data.frame with the calibration's coordinate columns, or
    an \code{sf} object of points in the calibration's reference system.
    With every variable of the model's right-hand side it gets fitted
    values; with none of them, the coefficients alone.}
  \item{coords}{the names of the coordinate columns of \code{newdata}, or a
    matrix of two columns; by default the calibration's names.}
  \item{y}{what \code{plot} maps: a coefficient's name (its estimates), or
    a numeric column of \code{$SDF} such as \code{"t_x1"} or
    \code{"local_r2"}; by default the first coefficient after the
    intercept.}
  \item{...}{passed on to \code{plot.default} by \code{plot}; unused
    otherwise.}
}
\details{
\code{print} shows the bandwidth search and the report in the layout of the
command line \code{zelvan-gwr}. \code{coef} gives the n by m matrix of local
coefficients, \code{fitted} and \code{residuals} n values.

\code{predict} fits the local model at each new location through
\code{\link{gwreg_}} at the calibration's bandwidth: the same distance, or
for an adaptive bandwidth the distance from the location to its K-th nearest
observation (from \code{\link{adapt_}}). A location where the fit is singular
(or where fewer observations than coefficients have a positive weight) gets
NA coefficients and a warning. It returns \code{newdata} with the columns
\code{est_<name>}, \code{yhat} (when the covariates are there) and
\code{bandwidth}.

\code{plot} draws the observations at their coordinates coloured by the
value, with a colour bar: diverging colours centred on zero when the values
take both signs, a sequential scale otherwise.
}
\value{
\code{summary}: an object of class \code{"summary.zelvan_gwr"};
\code{predict}: a data.frame or \code{sf} object; \code{print} and
\code{plot}: \code{x}, invisibly.
}
\seealso{\code{\link{gwr}}}
\examples{
d <- gwr_simulate()
fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 46, threads = 2)
summary(fit)
grid <- expand.grid(u = seq(0, 24, by = 4), v = seq(0, 24, by = 4))
head(predict(fit, grid))
plot(fit, "x2")
}
\keyword{models}
