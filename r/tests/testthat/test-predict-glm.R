# Poisson and binomial GWR at new locations: the calibration's figures at
# the observations' own locations, to the bit, and elsewhere the weighted
# maximum-likelihood fit glm.fit finds with the kernel weights there.

test_that("at the observations the prediction is the calibration", {
  d <- read_cli_csv("glm-data.csv")
  for (fit in list(
    gwr_glm(y ~ x1 + offset(log(e)), d, coords = c("u", "v"), bw = 60,
            threads = 2),
    gwr_glm(yb ~ x1, d, coords = c("u", "v"), family = binomial(), bw = 50,
            threads = 3))) {
    p <- predict(fit, d)
    for (nm in c("Intercept", "x1"))
      for (prefix in c("est_", "se_"))
        expect_bits(p[[paste0(prefix, nm)]], fit$SDF[[paste0(prefix, nm)]])
    expect_bits(p$mu, fit$SDF$mu)
    expect_bits(p$bandwidth, fit$SDF$bandwidth)
  }
})

test_that("elsewhere it is the weighted fit at the new location", {
  d <- read_cli_csv("glm-data.csv")
  fit <- gwr_glm(y ~ x1 + offset(log(e)), d, coords = c("u", "v"), bw = 60,
                 threads = 2)
  new <- data.frame(u = c(2.5, 7.25, 10.6), v = c(3.5, 0.4, 8.8),
                    x1 = c(0.5, -1, 0), e = c(4, 10, 20))
  p <- predict(fit, new)
  X <- cbind(1, d$x1)
  for (q in seq_len(nrow(new))) {
    dist <- sqrt((d$u - new$u[q])^2 + (d$v - new$v[q])^2)
    # The distance to the 60th nearest observation (adapt_'s rank K).
    bw <- p$bandwidth[q]
    expect_equal(bw, sort(dist)[60], tolerance = 1e-14)
    w <- bisquare(dist, bw)
    ref <- stats::glm.fit(X, d$y, weights = w, offset = log(d$e),
                          family = stats::poisson(),
                          control = stats::glm.control(epsilon = 1e-14,
                                                       maxit = 100))
    b <- ref$coefficients
    expect_equal(c(p$est_Intercept[q], p$est_x1[q]), unname(b),
                 tolerance = 1e-8)
    # The variance C X'K A K X C, K the kernel weights, A = mu.
    mu <- exp(drop(X %*% b) + log(d$e))
    C <- solve(crossprod(X, w * mu * X))
    V <- C %*% crossprod(X, w^2 * mu * X) %*% C
    expect_equal(c(p$se_Intercept[q], p$se_x1[q]), sqrt(diag(V)),
                 tolerance = 1e-7)
    expect_equal(p$mu[q], new$e[q] * exp(b[1] + b[2] * new$x1[q]),
                 tolerance = 1e-8)
  }
  # The offset argument wins; without any, the rate (E = 1).
  rate <- predict(fit, new[, c("u", "v", "x1")])
  expect_bits(rate$est_x1, p$est_x1)
  expect_equal(rate$mu * new$e, p$mu, tolerance = 1e-14)
  twice <- predict(fit, new, offset = 2 * new$e)
  expect_equal(twice$mu, 2 * p$mu, tolerance = 1e-14)
  # Coordinates alone give the coefficients alone.
  only <- predict(fit, new[, c("u", "v")])
  expect_false("mu" %in% names(only))
  expect_bits(only$se_x1, p$se_x1)
})

test_that("a new location with too few observations is refused by name", {
  d <- read_cli_csv("glm-data.csv")
  fit <- gwr_glm(y ~ x1, d, coords = c("u", "v"), offset = "e", bw = 3,
                 adaptive = FALSE, threads = 2)
  far <- data.frame(u = c(5, 40), v = c(5, 40), x1 = 0)
  expect_error(predict(fit, far),
               "the local Poisson fit at prediction point 2 is singular with fixed bandwidth 3",
               fixed = TRUE, class = "zelvan_error")
  expect_error(predict(fit, far[1, ], offset = -1),
               "prediction point 1 has the expected count -1 as offset",
               fixed = TRUE, class = "zelvan_error")
  b <- gwr_glm(yb ~ x1, d, coords = c("u", "v"), family = "binomial",
               bw = 50, threads = 2)
  expect_error(predict(b, far[1, ], offset = 1),
               "offset goes with family = \"poisson\" only",
               class = "zelvan_error")
})
