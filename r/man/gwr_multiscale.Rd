\name{gwr_multiscale}
\alias{gwr_multiscale}
\alias{print.zelvan_multiscale}
\alias{coef.zelvan_multiscale}
\alias{fitted.zelvan_multiscale}
\alias{residuals.zelvan_multiscale}
\alias{predict.zelvan_multiscale}
\alias{plot.zelvan_multiscale}
\title{Multiscale geographically weighted regression}
\description{
Calibrates a multiscale GWR (Fotheringham, Yang and Kang 2017): every
column of the model gets a bandwidth of its own, and the model
\eqn{y_i = \sum_k x_{ik} \beta_k(u_i, v_i) + \epsilon_i} is fitted by
backfitting, each step a one-column GWR of the partial residual on
\eqn{x_k} with a bi-square kernel.
}
\usage{
gwr_multiscale(formula, data, coords = NULL, bws = NULL, adaptive = TRUE,
               range = NULL, standardise = TRUE, inference = NA,
               tolerance = 1e-5, max_iterations = 200, threads = 0,
               na.action = na.omit, weights = NULL, kernel = "bisquare",
               approach = NULL)

\method{predict}{zelvan_multiscale}(object, newdata, ...)
\method{plot}{zelvan_multiscale}(x, y = NULL, ...)
}
\arguments{
  \item{formula, data, coords, na.action, weights, kernel}{as for
    \code{\link{gwr}}; an \code{offset()} term is refused.}
  \item{approach}{\code{"AICc"}, the criterion of every search (GWmodel's
    name for the argument); any other is refused.}
  \item{object, x}{a \code{"zelvan_multiscale"} object.}
  \item{newdata}{refused: a multiscale fit predicts at its observations.}
  \item{y}{what \code{plot} maps: a coefficient or a numeric column of
    \code{$SDF}.}
  \item{bws}{\code{NULL} to select every column's bandwidth by AICc, or one
    bandwidth per column of the model, the intercept first (numbers of
    neighbours with \code{adaptive = TRUE}, distances otherwise): the model
    is then calibrated at those bandwidths without a search.}
  \item{adaptive}{whether the bandwidths are adaptive (K nearest
    neighbours) or fixed distances.}
  \item{range}{\code{NULL}, or two bandwidths bounding every search (the
    start's included).}
  \item{standardise}{standardise the response and every non-constant column,
    (value - mean) / sd with divisor n, before fitting; estimates are
    returned on both scales.}
  \item{inference}{form the hat matrices of the columns (Yu, Fotheringham,
    Li, Oshan and Kang 2019) for standard errors, ENP_j and AICc:
    \code{TRUE}, \code{FALSE}, or \code{NA} for up to 10000 observations
    (formed a block of columns at a time: O(m n) memory, time growing like
    n^2 times the bandwidths).}
  \item{tolerance, max_iterations}{the backfitting stops when the score of
    change of the fitted terms falls below \code{tolerance}, or after
    \code{max_iterations} iterations.}
  \item{threads}{threads of every fit; 0 gives one per core. The results do
    not change by a single bit with it.}
  \item{...}{passed on to \code{plot.default} by \code{plot}; unused
    otherwise.}
}
\details{
The backfitting starts from the GWR at one common bandwidth chosen by AICc.
Each step regresses the partial residual \eqn{y - \sum_{l \ne k} f_l} on
\eqn{x_k} alone; its bandwidth is searched by a grid doubling from the
lower end of the bracket followed by golden section near the grid's best
point. The iterations stop when
\eqn{SOC = \sqrt{(\sum_k \sum_i (f_{ik}^{new} - f_{ik}^{old})^2 / n) /
\sum_i (\sum_k f_{ik}^{new})^2}} falls below \code{tolerance}.

With inference, the coefficients of column k are \eqn{\beta_k = C_k y} and
its fitted term is \eqn{f_k = R_k y}, \eqn{R_k = diag(x_k) C_k}; then
\eqn{ENP_j = tr(R_j)}, \eqn{tr(S) = \sum_j ENP_j},
\eqn{\sigma^2 = RSS / (n - tr(S))}, the standard error of
\eqn{\beta_{ik}} is \eqn{\sigma \sqrt{\sum_j C_k[i,j]^2}} (finite where
\eqn{x_{ik} = 0}), the adjusted R-squared is
\eqn{1 - (1 - R^2)(n - 1) / (n - 2 tr(S) + tr(S'S))}, as GWR's, and the
local tests of column j use \eqn{\alpha_j = 0.05 / ENP_j} with the
\eqn{1 - \alpha_j/2} quantile of Student's t on n - 1 degrees of freedom.
The bandwidth interval of each column holds the bandwidths that Akaike
weights over the trials of its last search support at 95\% (Burnham and
Anderson 2002; Li, Fotheringham, Oshan and Wolf 2020).
}
\value{
An object of class \code{"zelvan_multiscale"}: \code{SDF} (the rows of
\code{data} with est_, se_ and t_ columns per coefficient on the original
scale, yhat and residual; an \code{sf} object when \code{data} was one),
\code{est}, \code{se},
\code{t} (n by m matrices on the original scale), \code{std_est},
\code{std_se} (on the standardised scale), \code{bandwidths},
\code{bandwidth_interval} (m by 2), \code{ENP_j}, \code{alpha_j},
\code{critical_t}, \code{start} (the common bandwidth of the start),
\code{iterations}, \code{converged}, \code{soc}, \code{inference},
\code{diagnostic} (RSS, trS, sigma, AIC, AICc, BIC, R2, adjR2),
\code{fitted.values}, \code{residuals} and \code{report}, the command
line's report. \code{predict} gives the fitted values, \code{plot} maps a
column of \code{SDF}.
}
\references{
Fotheringham, A. S., Yang, W. and Kang, W. (2017) Multiscale geographically
weighted regression (MGWR). \emph{Annals of the American Association of
Geographers} 107, 1247--1265.

Yu, H., Fotheringham, A. S., Li, Z., Oshan, T. and Kang, W. (2019)
Inference in multiscale geographically weighted regression.
\emph{Geographical Analysis} 52, 87--106.
}
\examples{
d <- gwr_simulate()
fit <- gwr_multiscale(y ~ x1 + x2, d, coords = c("u", "v"),
                      bws = c(600, 80, 40), threads = 2)
fit$bandwidths
head(fit$est)
}
