# Data whose figures would not be finite is refused with the command line's
# own words (gwr/tests/gwr_cli.cpp pins the same lines), and the figures a
# sound fit may leave undefined are named in a warning.

test_that("values no figure survives are refused as the command line does", {
  data <- small_data(60)
  at <- function(col, row, value) {
    d <- data
    d[[col]][row] <- value
    d
  }
  same_place <- data[1:40, ]
  same_place$u <- 1
  same_place$v <- 2
  counts <- data[1:40, ]
  counts$y <- 3
  constant <- data
  constant$y <- 5
  four <- data.frame(u = c(0, 1, 2, 3), v = 0, y = c(2.24, 5.67, 0.38, 1.56),
                     x1 = c(-1.06, 2.13, -0.1, 0.16),
                     x2 = c(0.42, 0.44, -2.01, -1.4))
  cases <- list(
    list(quote(gwr(y ~ x1 + x2, at("x1", 5, 1e155), coords = c("u", "v"),
                   bw = 30)),
         "column \"x1\" has values of order 1e+154, whose squares overflow; divide the column by about 1e+154"),
    list(quote(gwr(y ~ x1 + x2, at("x2", 1, .Machine$double.xmax),
                   coords = c("u", "v"), bw = 30)),
         "column \"x2\" has values of order 1e+307, whose squares overflow; divide the column by about 1e+307"),
    list(quote(gwr(y ~ x1 + x2, at("y", 8, 1e300), coords = c("u", "v"),
                   bw = 30)),
         "the response \"y\" has values of order 1e+299, whose squares overflow; divide it by about 1e+299"),
    list(quote(gwr(y ~ x1 + x2, same_place, coords = c("u", "v"),
                   bw = 1e-300, adaptive = FALSE)),
         "local_r2 is NaN at observation 1: the bandwidth there is 1e-300, whose square is 0, so its kernel weights are undefined; use a larger bandwidth"),
    list(quote(gwr_glm(y ~ x1 + x2, counts, coords = c("u", "v"),
                       family = "poisson", bw = 20)),
         "the response \"y\" has the same value 3 at every observation, so the null deviance is 0 and the percent deviance explained is undefined; choose a response that varies"),
    list(quote(gwr(y ~ x1 + x2, constant, coords = c("u", "v"), bw = 30)),
         "the response \"y\" has the same value 5 at every observation, so R-squared and the likelihood are undefined; choose a response that varies"),
    list(quote(gwr(y ~ x1 + x2, four, coords = c("u", "v"), bw = 4)),
         "the residual df n - 2 tr(S) + tr(S'S) is 0 (tr(S) = 3.999999999999994 of 4 observations): the local models reproduce the data, so sigma, the standard errors and the tests are undefined; use more neighbours than 4")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(e, "zelvan_error")
    expect_identical(conditionMessage(e), case[[2]])
  }
})

test_that("a hat value of one is a warning naming its figures", {
  pair <- data.frame(
    u = c(rep(0:4, each = 4), 50, 50.5), v = c(rep(0:3, 5), 50, 50),
    y = c(-2.7, 2.0, -1.9, -2.8, 1.7, -0.3, -0.6, -0.7, 3.5, -2.2, -2.8,
          -0.5, 2.4, 1.4, 1.2, -0.5, 5.6, 4.3, 3.9, 0.1, -0.2, 0.8),
    x1 = c(-1.8, 0.2, -1.8, -1.6, 0.5, -0.7, -1.1, -1.2, 1.2, -1.9, -1.9,
           -0.3, 0.5, 0.3, 0.0, -1.1, 2.0, 1.8, 1.9, -0.1, 0.7, -0.2))
  expect_warning(
    fit <- gwr(y ~ x1, pair, coords = c("u", "v"), bw = 3, adaptive = FALSE),
    paste0("std_residual and cooks_d are undefined at observation 21, ",
           "where S_ii = 1.0000000000000002: the observation alone ",
           "determines its fit"), fixed = TRUE)
})
