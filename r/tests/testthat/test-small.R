# A small irregular data set against lm.wfit at every location and an
# explicit hat matrix S, to 1e-10.

# The literal model: weights, local fits, S and the diagnostics.
literal <- function(data, bw, adaptive) {
  X <- cbind(1, data$x1, data$x2)
  y <- data$y
  n <- nrow(X)
  S <- matrix(0, n, n)
  B <- SE2 <- matrix(0, n, 3)
  dist <- as.matrix(stats::dist(cbind(data$u, data$v)))
  band <- numeric(n)
  for (i in seq_len(n)) {
    band[i] <- if (adaptive) sort(dist[i, ])[bw] else bw
    w <- bisquare(dist[i, ], band[i])
    B[i, ] <- stats::lm.wfit(X, y, w)$coefficients
    C <- solve(crossprod(X, w * X))
    A <- C %*% t(X * w)
    S[i, ] <- X[i, ] %*% A
    SE2[i, ] <- rowSums(A^2)
  }
  yhat <- drop(S %*% y)
  e <- y - yhat
  rss <- sum(e^2)
  trs <- sum(diag(S))
  trsts <- sum(S^2)
  df <- n - 2 * trs + trsts
  sigma <- sqrt(rss / df)
  tss <- sum((y - mean(y))^2)
  ll <- n * log(rss / n) + n * log(2 * pi) + n
  h <- diag(S)
  list(b = B, se = sigma * sqrt(SE2), yhat = yhat, band = band,
       influence = h, std_residual = e / (sigma * sqrt(1 - h)),
       cooks_d = (e / (sigma * sqrt(1 - h)))^2 * h / (trs * (1 - h)),
       diagnostic = list(
         RSS = rss, ENP = trs, trSTS = trsts, df = df, sigma = sigma,
         AIC = ll + 2 * (trs + 1),
         AICc = n * log(rss / n) + n * log(2 * pi) + n * (n + trs) / (n - 2 - trs),
         BIC = ll + log(n) * (trs + 1), R2 = 1 - rss / tss,
         adjR2 = 1 - (rss / tss) * (n - 1) / df,
         CV = mean((e / (1 - h))^2)))
}

test_that("local fits, S and the diagnostics match lm.wfit and an explicit S", {
  data <- small_data()
  for (case in list(list(bw = 12, adaptive = TRUE),
                    list(bw = 4.5, adaptive = FALSE))) {
    fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = case$bw,
               adaptive = case$adaptive, threads = 1)
    ref <- literal(data, case$bw, case$adaptive)
    tol <- 1e-10
    expect_equal(unname(coef(fit)), ref$b, tolerance = tol)
    expect_equal(unname(fit$se), ref$se, tolerance = tol)
    expect_equal(unname(fitted(fit)), ref$yhat, tolerance = tol)
    expect_equal(fit$SDF$bandwidth, ref$band, tolerance = tol)
    for (col in c("influence", "std_residual", "cooks_d"))
      expect_equal(fit$SDF[[col]], ref[[col]], tolerance = tol)
    expect_equal(fit$diagnostic, ref$diagnostic, tolerance = tol)
    # The global model is ordinary least squares.
    ols <- summary(stats::lm(y ~ x1 + x2, data))
    expect_equal(unname(fit$global$coefficients),
                 unname(ols$coefficients), tolerance = tol)
    expect_equal(fit$global$r.squared, ols$r.squared, tolerance = tol)
  }
})

test_that("the results do not change by a bit with the thread count", {
  data <- small_data(n = 200, seed = 3)
  one <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), threads = 1)
  four <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), threads = 4)
  expect_identical(one$SDF, four$SDF)
  expect_identical(one$diagnostic, four$diagnostic)
  expect_identical(one$search, four$search)
})

test_that("bw_gwr returns the bandwidth gwr selects, by either criterion", {
  data <- small_data(n = 80, seed = 11)
  for (crit in c("AICc", "CV"))
    for (adaptive in c(TRUE, FALSE)) {
      bw <- bw_gwr(y ~ x1 + x2, data, coords = c("u", "v"),
                   adaptive = adaptive, criterion = crit, threads = 2)
      fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"),
                 adaptive = adaptive, criterion = crit, threads = 2)
      expect_identical(fit$bandwidth, bw)
      expect_identical(names(fit$search), c("bandwidth", crit, "undefined"))
      # The selected bandwidth is the best trial.
      best <- fit$search$bandwidth[which.min(fit$search[[crit]])]
      expect_identical(best, bw)
      expect_identical(min(fit$search[[crit]]),
                       fit$diagnostic[[crit]])
    }
})

test_that("predict gives the local fits at new locations", {
  data <- small_data()
  X <- cbind(1, data$x1, data$x2)
  new <- data.frame(u = c(2.5, 7.25, 5), v = c(3, 8.5, 5.125),
                    x1 = c(0.5, -1, 2), x2 = c(1, 0.25, -0.5))
  for (case in list(list(bw = 12, adaptive = TRUE),
                    list(bw = 4.5, adaptive = FALSE))) {
    fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = case$bw,
               adaptive = case$adaptive, threads = 1)
    p <- predict(fit, new)
    for (i in seq_len(nrow(new))) {
      d <- sqrt((new$u[i] - data$u)^2 + (new$v[i] - data$v)^2)
      band <- if (case$adaptive) sort(d)[case$bw] else case$bw
      b <- stats::lm.wfit(X, data$y, bisquare(d, band))$coefficients
      expect_equal(p$bandwidth[i], band, tolerance = 1e-12)
      expect_equal(unname(unlist(p[i, c("est_Intercept", "est_x1", "est_x2")])),
                   unname(b), tolerance = 1e-10)
      expect_equal(p$yhat[i], sum(c(1, new$x1[i], new$x2[i]) * b),
                   tolerance = 1e-10)
    }
    # Without the covariates: the coefficients alone.
    q <- predict(fit, new[c("u", "v")])
    expect_false("yhat" %in% names(q))
    expect_identical(q$est_x1, p$est_x1)
    # At the observations themselves: the calibration's coefficients.
    at <- predict(fit, data)
    expect_bits(at$est_x2, coef(fit)[, "x2"])
    expect_bits(at$bandwidth, fit$SDF$bandwidth)
  }
})

test_that("a far new location with too few neighbours gets NA and a warning", {
  data <- small_data()
  # Observation 18 alone determines its fit at this bandwidth.
  expect_warning(
    fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 3,
               adaptive = FALSE, threads = 1),
    "std_residual and cooks_d are undefined at observation 18", fixed = TRUE)
  new <- data.frame(u = c(5, 100), v = c(5, 100))
  expect_warning(p <- predict(fit, new),
                 "singular at 1 of the 2 new locations \\(first: newdata row 2\\) with fixed bandwidth 3")
  expect_true(all(is.na(unlist(p[2, c("est_Intercept", "est_x1", "est_x2")]))))
  expect_false(anyNA(unlist(p[1, c("est_Intercept", "est_x1", "est_x2")])))
})

test_that("factors and interactions expand through model.matrix", {
  data <- small_data(n = 60)
  data$zone <- factor(ifelse(data$u > 5, "east", "west"))
  fit <- gwr(y ~ x1 * zone, data, coords = c("u", "v"), bw = 55,
             threads = 1)
  expect_equal(colnames(coef(fit)),
               colnames(stats::model.matrix(y ~ x1 * zone, data)))
  expect_true("est_x1:zonewest" %in% names(fit$SDF))
  p <- predict(fit, data[1:3, ])
  expect_bits(p[["est_x1:zonewest"]], coef(fit)[1:3, "x1:zonewest"])
})

test_that("plot maps a coefficient or a column of $SDF", {
  data <- small_data()
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 20, threads = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (what in list(NULL, "(Intercept)", "x2", "t_x1", "local_r2"))
    expect_identical(withVisible(plot(fit, what))$visible, FALSE)
})
