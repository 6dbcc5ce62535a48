# gwr_mixed() and gwr_variability_test(): the figures against R's own dense
# formulas, the test's rows against separate fits, and refusals.

test_that("gwr_mixed matches the dense formulas of the mixed model", {
  d <- small_data(50, 3)
  d$x3 <- rnorm(50)
  d$y <- d$y + 2 * d$x3
  fit <- gwr_mixed(y ~ x1 + x2 + x3, d, coords = c("u", "v"),
                   global = "x3", bw = 6, adaptive = FALSE, threads = 2)
  n <- nrow(d)
  Z <- cbind(1, d$x1, d$x2)
  Xg <- cbind(d$x3)
  D <- as.matrix(dist(cbind(d$u, d$v)))
  S <- matrix(0, n, n)
  for (i in seq_len(n)) {
    w <- ifelse(D[i, ] < 6, (1 - (D[i, ] / 6)^2)^2, 0)
    R <- solve(t(Z) %*% (w * Z), t(Z * w))
    S[i, ] <- Z[i, ] %*% R
  }
  I <- diag(n)
  A <- (I - S) %*% Xg
  M <- solve(t(A) %*% A, t(A) %*% (I - S))
  H <- S + A %*% M
  expect_equal(unname(fit$global), drop(M %*% d$y), tolerance = 1e-9)
  expect_equal(fit$diagnostic$ENP, sum(diag(H)), tolerance = 1e-9)
  expect_equal(fit$diagnostic$trSTS, sum(H * H), tolerance = 1e-9)
  expect_equal(unname(fitted(fit)), drop(H %*% d$y), tolerance = 1e-9)
  expect_true(all(fit$est[, "x3"] == fit$global[["x3"]]))
})

test_that("each row of the variability test is a separate fit's criterion", {
  d <- small_data(60, 5)
  fit <- gwr_mixed(y ~ x1 + x2, d, coords = c("u", "v"), bw = 30,
                   threads = 1)
  test <- gwr_variability_test(fit)
  expect_identical(rownames(test$table), c("(Intercept)", "x1", "x2"))
  for (col in rownames(test$table)) {
    other <- gwr_mixed(y ~ x1 + x2, d, coords = c("u", "v"), global = col,
                       bw = 30, threads = 3)
    expect_identical(test$table[col, "criterion"], other$diagnostic$AICc)
    expect_identical(test$table[col, "difference"],
                     other$diagnostic$AICc - fit$diagnostic$AICc)
  }
  # With no global column the model is gwr(), to the bit.
  g <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 30, threads = 1)
  expect_bits(fit$est, g$coefficients)
  expect_bits(fit$diagnostic$AICc, g$diagnostic$AICc)
})

test_that("bad global columns are refused in one line", {
  d <- small_data()
  expect_error(gwr_mixed(y ~ x1 + x2, d, coords = c("u", "v"),
                         global = "x9", bw = 20),
               "not a column of the model", class = "zelvan_error")
  expect_error(gwr_mixed(y ~ x1 + x2, d, coords = c("u", "v"),
                         global = c("Intercept", "x1", "x2")),
               "every column is global", class = "zelvan_error")
  expect_error(gwr_variability_test(list()), "gwr_mixed",
               class = "zelvan_error")
})
