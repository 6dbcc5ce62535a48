# Multiscale GWR against a literal backfitting of the columns' hat matrices,
# and its promises: bits independent of threads, the bracket, refusals.

# R_k <- A_k (I - S + R_k) from the GWR at `start`; adaptive bandwidths.
literal_multiscale <- function(data, start, bws, iterations) {
  X <- cbind(1, data$x1, data$x2)
  y <- data$y
  n <- nrow(X)
  m <- ncol(X)
  dist <- as.matrix(stats::dist(cbind(data$u, data$v)))
  w_at <- function(i, k) bisquare(dist[i, ], sort(dist[i, ])[k])
  R <- lapply(seq_len(m), function(k) matrix(0, n, n))
  for (i in seq_len(n)) {
    w <- w_at(i, start)
    A <- solve(crossprod(X, w * X)) %*% t(X * w)
    for (k in seq_len(m)) R[[k]][i, ] <- X[i, k] * A[k, ]
  }
  for (it in seq_len(iterations))
    for (k in seq_len(m)) {
      A <- matrix(0, n, n)
      for (i in seq_len(n)) {
        w <- w_at(i, bws[k])
        A[i, ] <- X[i, k] * (X[, k] * w) / sum(w * X[, k]^2)
      }
      S <- Reduce(`+`, R)
      R[[k]] <- A %*% (diag(n) - S + R[[k]])
    }
  S <- Reduce(`+`, R)
  e <- y - drop(S %*% y)
  sigma2 <- sum(e^2) / (n - sum(diag(S)))
  list(b = sapply(seq_len(m), function(k) drop(R[[k]] %*% y) / X[, k]),
       se = sapply(seq_len(m), function(k)
         sqrt(sigma2 * rowSums((R[[k]] / X[, k])^2))),
       enp = sapply(R, function(r) sum(diag(r))), trs = sum(diag(S)),
       rss = sum(e^2))
}

test_that("the fit is the literal backfitting of the hat matrices", {
  data <- small_data(45, 3)
  fit <- gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                        standardise = FALSE, threads = 2)
  expect_true(fit$converged && fit$inference)
  want <- literal_multiscale(data, fit$start, fit$bandwidths, fit$iterations)
  expect_equal(unname(fit$est), want$b, tolerance = 1e-8)
  expect_equal(unname(fit$se), want$se, tolerance = 1e-8)
  expect_equal(unname(fit$ENP_j), want$enp, tolerance = 1e-8)
  expect_equal(fit$diagnostic$trS, want$trs, tolerance = 1e-8)
  expect_equal(sum(fit$ENP_j), fit$diagnostic$trS, tolerance = 1e-10)
  expect_equal(fit$diagnostic$RSS, want$rss, tolerance = 1e-8)
  ci <- fit$bandwidth_interval
  expect_true(all(ci[, "lower"] <= fit$bandwidths &
                  fit$bandwidths <= ci[, "upper"]))
  expect_match(fit$report, "converged after")
})

test_that("given bandwidths, threads and standardising", {
  data <- gwr_simulate()
  one <- gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                        bws = c(600, 80, 40), inference = FALSE, threads = 1)
  four <- gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                         bws = c(600, 80, 40), inference = FALSE, threads = 4)
  expect_bits(one$est, four$est)
  expect_bits(one$fitted.values, four$fitted.values)
  expect_identical(unname(one$bandwidths), c(600, 80, 40))
  expect_true(all(is.na(one$bandwidth_interval)))
  expect_true(all(is.nan(one$se)))
  X <- cbind(1, data$x1, data$x2)
  expect_equal(unname(rowSums(X * one$est)), unname(one$fitted.values),
               tolerance = 1e-12)
  s <- sqrt(mean((data$x1 - mean(data$x1))^2))
  sy <- sqrt(mean((data$y - mean(data$y))^2))
  expect_equal(unname(one$est[, 2]), unname(one$std_est[, 2]) * sy / s,
               tolerance = 1e-12)
})

test_that("searches stay in the range", {
  data <- small_data(50, 5)
  fit <- gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                        range = c(20, 35), inference = FALSE,
                        max_iterations = 3, threads = 2)
  expect_true(all(fit$bandwidths >= 20 & fit$bandwidths <= 35))
  expect_true(fit$start >= 20 && fit$start <= 35)
})

test_that("bad multiscale input raises a clear condition", {
  data <- small_data()
  cases <- list(
    list(quote(gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                              bws = c(10, 20))),
         "one bandwidth per column of the model, the intercept first: 3"),
    list(quote(gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                              range = c(30, 10))),
         "the lower first"),
    list(quote(gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                              inference = "yes")),
         "inference must be TRUE or FALSE"),
    list(quote(gwr_multiscale(y ~ 0 + x1 + x2, data, coords = c("u", "v"))),
         "standardising needs an intercept column"))
  for (c in cases)
    expect_error(eval(c[[1]]), c[[2]], class = "zelvan_error")
})

test_that("the fit is the command line's, to the bit", {
  data <- gwr_simulate()
  fit <- gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                        bws = c(625, 71, 26), threads = 3)
  cli <- read_cli_csv("listwise-multiscale.csv.gz")
  expect_bits(fit$fitted.values, cli$yhat)
  for (k in seq_along(fit$bandwidths)) {
    nm <- c("Intercept", "x1", "x2")[k]
    expect_bits(fit$est[, k], cli[[paste0("est_", nm)]])
    expect_bits(fit$se[, k], cli[[paste0("se_", nm)]])
    expect_bits(fit$t[, k], cli[[paste0("t_", nm)]])
    expect_bits(fit$std_est[, k], cli[[paste0("std_est_", nm)]])
  }
})
