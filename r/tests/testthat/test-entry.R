# The ten entry points through .C(), against hand derivations, lm.wfit and
# the calibration.

float <- function(x) readBin(writeBin(x, raw(), size = 4), "double", size = 4)

test_that("minv_ inverts and returns the 32-bit determinant", {
  a <- matrix(c(4, 2, 1, 3), 2)      # det 10, inverse (3 -1; -2 4) / 10
  r <- minv_(a, 2)
  expect_equal(matrix(r$a, 2), solve(a), tolerance = 1e-15)
  expect_identical(r$d, 10)
  r <- minv_(diag(c(0.1, 1)), 2)
  expect_identical(r$d, float(0.1))   # single precision, widened
  expect_identical(minv_(matrix(0, 2, 2), 2)$d, 0)
})

test_that("fitreg_ and fitse_ are weighted least squares", {
  data <- small_data()
  X <- cbind(1, data$x1, data$x2)
  w <- seq(0.5, 2, length.out = nrow(X))
  ref <- stats::lm.wfit(X, data$y, w)$coefficients
  r <- fitreg_(X, data$y, w)
  expect_identical(r$ifail, 0L)
  expect_equal(r$b, unname(ref), tolerance = 1e-12)
  s <- fitse_(X, data$y, w)
  expect_identical(s$b, r$b)
  C <- solve(crossprod(X, w * X))
  expect_equal(s$seb, diag(C %*% crossprod(X, w^2 * X) %*% C),
               tolerance = 1e-12)
  expect_identical(fitreg_(cbind(1, rep(2, 5)), 1:5, rep(1, 5))$ifail, 1L)
})

test_that("gwreg_, gwregse_, trhat_ and hatmat_ reproduce the calibration", {
  data <- small_data()
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 14, threads = 1)
  X <- fit$model$x
  bw <- fit$SDF$bandwidth
  g <- gwreg_(X, data$y, data$u, data$v, data$u, data$v, bw)
  expect_identical(g$ok, rep(1L, nrow(X)))
  expect_bits(g$b, coef(fit))
  gs <- gwregse_(X, data$y, data$u, data$v, data$u, data$v, bw)
  expect_bits(gs$b, coef(fit))
  expect_bits(sqrt(fit$diagnostic$RSS / fit$diagnostic$df * gs$seb), fit$se)
  tr <- trhat_(X, u = data$u, v = data$v, bw = bw)
  expect_identical(tr$ok, 1L)
  expect_equal(tr$trace, fit$diagnostic$ENP, tolerance = 1e-12)
  h <- hatmat_(X, u = data$u, v = data$v, bw = bw)
  expect_equal(diag(matrix(h$h, nrow(X), byrow = TRUE)), fit$SDF$influence,
               tolerance = 1e-12)
})

test_that("adapt_, psort_ and mpip_", {
  data <- small_data()
  d <- sqrt((data$u - 3)^2 + (data$v - 4)^2)
  q <- (5 - 1) / (nrow(data) - 1)
  expect_identical(adapt_(data$u, data$v, 3, 4, q = q)$bw, sort(d)[5])
  a <- c(5, 3, 9, 1, 7, 2, 8)
  r <- psort_(a, ind = c(2L, 6L))
  expect_identical(r$a[c(2, 6)], sort(a)[c(2, 6)])
  expect_identical(sort(r$a), sort(a))
  sq <- mpip_(c(0, 2, 2, 0), c(0, 0, 2, 2), xpt = c(1, 3, 1), ypt = c(1, 1, -1))
  expect_identical(sq$result, c(1L, 0L, 0L))
})
