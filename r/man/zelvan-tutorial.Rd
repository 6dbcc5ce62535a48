\name{zelvan-tutorial}
\alias{zelvan-tutorial}
\title{A whole analysis on the classic simulation}
\description{
The steps of a GWR analysis with zelvan, on the 25 by 25 grid of
\code{\link{gwr_simulate}} (the command line's \code{--demo} data): the
bandwidth search, the fit and its summary, the significance of the local
estimates and of their variation, a map, prediction at new locations, and a
Poisson model of counts.
}
\details{
Every figure is the host library's, the same bits as the command line
\code{zelvan-gwr} gives for the same data, whatever the number of threads.
Ctrl-C stops any step within a fraction of a second.
}
\seealso{\code{\link{gwr}}, \code{\link{gwr_glm}},
  \code{\link{gwr_multiscale}}, \code{\link{gwr_anova}},
  \code{\link{gwr_f_tests}}, \code{\link{gwr_montecarlo}},
  \code{\link{gwr_collinearity}}, \code{\link{predict.zelvan_gwr}},
  \code{\link{as_sf}}}
\examples{
d <- gwr_simulate()        # y = b0 + b1 x1 + b2 x2 + e, b1 and b2 vary

## The bandwidth: adaptive K by AICc (GWmodel's approach = "AICc")
k <- bw_gwr(y ~ x1 + x2, d, coords = c("u", "v"), approach = "AICc",
            threads = 2)

## The fit, its report and summary
fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = k, threads = 2)
fit                        # the report, as zelvan-gwr prints it
summary(fit)

## Significance: local p-values on the GWR residual df, the ANOVA, the
## F tests and the Monte Carlo test of each coefficient's variation
p <- 2 * pt(-abs(fit$t), fit$diagnostic$df)
colMeans(p < 0.05)
gwr_anova(fit)
gwr_f_tests(fit)$table
gwr_montecarlo(fit, replicates = 19, seed = 7)$table

## A map of the x2 coefficients, and of their t-values
plot(fit, "x2")
plot(fit, "t_x2")

## Prediction at new locations: coefficient surfaces and fitted values
new <- data.frame(u = c(2.5, 12, 21.5), v = c(3, 12, 20),
                  x1 = c(0, 1, -1), x2 = c(1, 0, 0.5))
predict(fit, new)

## A Poisson model: counts with expected counts E as offset
set.seed(3)
d$E <- runif(nrow(d), 5, 15)
d$cases <- rpois(nrow(d), d$E * exp(-0.5 + 0.1 * d$x1 + 0.02 * d$u * d$x2))
pg <- gwr_glm(cases ~ x1 + x2 + offset(log(E)), d, coords = c("u", "v"),
              family = poisson(), bw = 150, threads = 2)
pg$diagnostic
head(predict(pg))
predict(pg, new)           # the local Poisson models at the new locations
plot(pg, "x2")
}
\keyword{models}
