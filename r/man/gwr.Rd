\name{gwr}
\alias{gwr}
\alias{bw_gwr}
\title{Geographically weighted regression}
\description{
Calibrates a geographically weighted regression (Brunsdon, Fotheringham and
Charlton 1996): a linear model fitted by weighted least squares at every
observation, each observation weighted by the bi-square kernel
\eqn{w_{ij} = (1 - d_{ij}^2/b_i^2)^2} for \eqn{d_{ij} \le b_i}, 0 beyond.
\code{bw_gwr} selects the bandwidth alone.
}
\usage{
gwr(formula, data, coords = NULL, bw = NULL, adaptive = TRUE,
    criterion = "AICc", threads = 0, na.action = na.omit, weights = NULL,
    kernel = "bisquare", approach = NULL, range = NULL)

bw_gwr(formula, data, coords = NULL, adaptive = TRUE, criterion = "AICc",
       threads = 0, na.action = na.omit, weights = NULL,
       kernel = "bisquare", approach = NULL, range = NULL)
}
\arguments{
  \item{formula}{a two-sided model formula; factors and interactions expand
    through \code{\link[stats]{model.matrix}}.}
  \item{data}{a data.frame, or an \code{sf} object of POINT geometries in a
    projected coordinate reference system (a geographic one is refused).}
  \item{coords}{for a data.frame, the names of its two coordinate columns,
    or a matrix of two columns with one row per row of \code{data};
    \code{NULL} for an \code{sf} object.}
  \item{bw}{the bandwidth: with \code{adaptive = TRUE} a number of
    neighbours K (each observation's bandwidth is its distance to its K-th
    nearest observation, counting itself, so K is at least 2); otherwise a
    distance. \code{NULL} selects it by \code{criterion}.}
  \item{adaptive}{whether the bandwidth is adaptive (K nearest neighbours)
    or one fixed distance.}
  \item{criterion, approach}{what the search minimises: the corrected
    Akaike criterion \code{"AICc"} (Hurvich, Simonoff and Tsai 1998),
    \code{"AIC"}, \code{"BIC"} or the leave-one-out cross-validation score
    \code{"CV"}. \code{approach} is the same argument under GWmodel's name;
    when given it wins.}
  \item{weights}{prior weights: the name of a column of \code{data} or one
    non-negative number per row; they multiply the kernel weights of every
    local fit and the weights of the global one (the command line's
    \code{--weights}).}
  \item{range}{the bracket of the search, two bandwidths (neighbour counts
    or distances), the lower first; \code{NULL} for the library's own (the
    command line's \code{--range}).}
  \item{kernel}{\code{"bisquare"}, the only kernel; any other is refused by
    name.}
  \item{threads}{threads for the calibration; 0 gives one per core. The
    results do not change by a single bit with it.}
  \item{na.action}{what to do with rows holding missing values (in the
    model's variables, the weights or the coordinates); the rows dropped are
    reported with a message.}
}
\details{
The search runs between the smallest bandwidth at which no local fit is
singular and the whole data (K = n, or the largest distance between two
observations); adaptive searches run on whole K. The AICc of an adaptive
bandwidth is often jagged in K, so the search can settle in a local
minimum: score a few neighbouring K with \code{bw} when it matters.

With \eqn{S} the hat matrix (row \eqn{i} is \eqn{x_i (X'W_iX)^{-1}X'W_i}),
\eqn{\hat y = S y}, ENP \eqn{= tr(S)}, the residual degrees of freedom
\eqn{n - 2 tr(S) + tr(S'S)}, \eqn{\sigma^2 = RSS/df}, and the standard error
of a local coefficient \eqn{\sigma} times the square root of the diagonal of
\eqn{C X'W_i^2 X C}, \eqn{C = (X'W_iX)^{-1}}. AICc \eqn{= n \ln(RSS/n) + n
\ln(2\pi) + n (n + tr S)/(n - 2 - tr S)}; AIC and BIC charge
\eqn{tr(S) + 1} parameters; CV is the mean of \eqn{(e_i/(1 - S_{ii}))^2}.
The standardised residual is \eqn{e_i/(\sigma\sqrt{1 - S_{ii}})}, Cook's
distance \eqn{z_i^2 S_{ii} / (tr(S)(1 - S_{ii}))}, and the local R-squared
that of the local model over its own kernel weights.

Every number is, bit for bit, what the command line \code{zelvan-gwr}
reports for the same data and bandwidth.

An \code{offset()} term in the formula is refused: the Gaussian model has
no use for one (see \code{\link{gwr_glm}}). Ctrl-C stops a calibration or a
search within a fraction of a second and raises R's interrupt.

GWmodel users find its results under zelvan's names: its \code{SDF}
columns \code{X}, \code{X_SE}, \code{X_TV} and \code{Local_R2} are
\code{est_X}, \code{se_X}, \code{t_X} and \code{local_r2} here (the
intercept is \code{Intercept}); its \code{yhat} and \code{residual} keep
their names; \code{as_sf(fit)} gives the table as an \code{sf} object, and
\code{\link{gwr_anova}}, \code{\link{gwr_f_tests}},
\code{\link{gwr_montecarlo}} and \code{\link{gwr_collinearity}} give the
tests and diagnostics.
}
\value{
\code{bw_gwr}: the selected bandwidth (K or a distance).

\code{gwr}: an object of class \code{"zelvan_gwr"}, a list with
\item{SDF}{the rows of \code{data} used, with the columns \code{est_<name>},
  \code{se_<name>}, \code{t_<name>} for every coefficient (the intercept
  named \code{Intercept}), \code{yhat}, \code{residual},
  \code{std_residual}, \code{influence} (\eqn{S_{ii}}), \code{cooks_d},
  \code{local_r2} and \code{bandwidth} (each observation's distance); an
  \code{sf} object when \code{data} was one.}
\item{diagnostic}{a named list: \code{RSS}, \code{ENP} (\eqn{tr S}),
  \code{trSTS}, \code{df}, \code{sigma}, \code{AIC}, \code{AICc}, \code{BIC},
  \code{R2}, \code{adjR2}, \code{CV}.}
\item{bandwidth}{K or the distance; \code{adaptive} says which.}
\item{search}{a data.frame of the bandwidths tried, in the order tried,
  with their criterion and, in \code{undefined}, why a criterion is
  infinite where the model says; \code{NULL} when \code{bw} was given.}
\item{global}{the global weighted least-squares model: coefficient table,
  \code{sigma}, \code{df}, \code{r.squared}, \code{adj.r.squared},
  \code{AICc}.}
and \code{coefficients}, \code{se}, \code{t} (n by m matrices),
\code{fitted.values}, \code{residuals}, \code{report} (the command line's
report text), \code{call}, \code{terms}, \code{na.action}.

Failures are conditions of class \code{"zelvan_error"}, for instance a
singular local fit (naming the observation and the bandwidth), an unknown
column or a non-finite coordinate.
}
\references{
Brunsdon, C., Fotheringham, A. S. and Charlton, M. (1996) Geographically
weighted regression: a method for exploring spatial nonstationarity.
\emph{Geographical Analysis} 28, 281--298.

Fotheringham, A. S., Brunsdon, C. and Charlton, M. (2002)
\emph{Geographically Weighted Regression}. Wiley.

Hurvich, C. M., Simonoff, J. S. and Tsai, C.-L. (1998) Smoothing parameter
selection in nonparametric regression using an improved Akaike information
criterion. \emph{Journal of the Royal Statistical Society B} 60, 271--293.
}
\seealso{\code{\link{predict.zelvan_gwr}}, \code{\link{gwr_simulate}},
  \code{\link{gwr_anova}}, \code{\link{as_sf}}, \code{\link{zelvan-tutorial}},
  \code{\link{zelvan-entry-points}}}
\examples{
d <- gwr_simulate()
fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), threads = 2)
fit
head(coef(fit))
fit$diagnostic$AICc
bw_gwr(y ~ x1 + x2, d, coords = c("u", "v"), adaptive = FALSE,
       threads = 2)
}
\keyword{models}
\keyword{regression}
\keyword{spatial}
