# Every error is a condition of class "zelvan_error" with no call and a
# message naming what is wrong.

test_that("bad input raises a clear condition", {
  data <- small_data()
  inf <- data
  inf$v[7] <- Inf
  ones <- data
  ones$x1 <- 1
  cases <- list(
    list(quote(gwr(y ~ x1 + nosuch, data, coords = c("u", "v"), bw = 10)),
         "unknown column \"nosuch\" in the formula"),
    list(quote(gwr(y ~ x1, data, coords = c("u", "w"), bw = 10)),
         "unknown column \"w\" in coords"),
    list(quote(gwr(y ~ x1, data, bw = 10)),
         "coords must name the two coordinate columns"),
    list(quote(gwr(y ~ x1, as.matrix(data), coords = c("u", "v"))),
         "must be a data.frame or an sf object"),
    list(quote(gwr(y ~ x1, inf, coords = c("u", "v"), bw = 10)),
         "second coordinate of data row 7 is not finite \\(Inf\\)"),
    list(quote(gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 3)),
         "the local fit at observation [0-9]+ is singular with adaptive bandwidth K = 3 nearest neighbours; a larger bandwidth is needed"),
    list(quote(gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 0.2,
                   adaptive = FALSE)),
         "the local fit at observation 1 is singular with fixed bandwidth 0.2"),
    list(quote(gwr(y ~ x1 + x2, ones, coords = c("u", "v"), bw = 10)),
         "the global fit is singular"),
    list(quote(gwr(y ~ x1, data, coords = c("u", "v"), bw = 1)),
         "an adaptive bw is a whole number of neighbours K from 2 to the 40"),
    list(quote(gwr(y ~ x1, data, coords = c("u", "v"), bw = 2.5)),
         "whole number of neighbours"),
    list(quote(gwr(y ~ x1, data, coords = c("u", "v"), bw = -1,
                   adaptive = FALSE)),
         "a fixed bw must be a positive finite distance"),
    list(quote(gwr(~ x1, data, coords = c("u", "v"), bw = 10)),
         "two-sided formula"),
    list(quote(gwr(y ~ x1, data, coords = c("u", "v"), threads = -2)),
         "threads must be 0"),
    list(quote(gwr(y ~ x1, data, coords = c("u", "v"), adaptive = NA)),
         "adaptive must be TRUE"),
    list(quote(bw_gwr(y ~ x1 + x2, data[1:2, ], coords = c("u", "v"))),
         "2 observations, fewer than the 3 columns of the model"),
    list(quote(minv_(diag(2), n = 3)),
         "minv_: a has 4 elements, fewer than the 9"),
    list(quote(gwreg_(matrix(1, 4, 2), 1:4, 1:4, 1:4, 1, 1, bw = double(0))),
         "gwreg_: bw has 0 elements"),
    list(quote(gwr_simulate(-1)), "seed must be")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "zelvan_error")
    expect_null(conditionCall(err))
    expect_match(conditionMessage(err), case[[2]])
  }
  # Rows dropped before the fit: a singular fit names the data row too.
  gap <- data
  gap$x1[1:2] <- NA
  err <- tryCatch(suppressMessages(
    gwr(y ~ x1 + x2, gap, coords = c("u", "v"), bw = 0.2, adaptive = FALSE)),
    error = function(e) e)
  expect_match(conditionMessage(err), "observation 1 \\(data row 3\\) is singular")
})

test_that("predict refuses new data it cannot use", {
  data <- small_data()
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 20, threads = 1)
  expect_error(predict(fit, data.frame(u = 1, v = 1, x1 = 0)),
               "unknown column \"x2\" in newdata", class = "zelvan_error")
  expect_error(predict(fit, data.frame(u = 1, v = NA_real_)),
               "second coordinate of newdata row 1 is not finite",
               class = "zelvan_error")
  expect_error(predict(fit, data.frame(a = 1, b = 1)),
               "unknown column \"u\", \"v\" in coords", class = "zelvan_error")
  expect_error(plot(fit, "nosuch"), "nothing to map called \"nosuch\"",
               class = "zelvan_error")
})

test_that("na.omit drops and reports the rows with missing values", {
  data <- small_data()
  gap <- data
  gap$x1[c(4, 9)] <- NA
  gap$u[12] <- NA
  expect_message(
    fit <- gwr(y ~ x1 + x2, gap, coords = c("u", "v"), bw = 15, threads = 1),
    "3 rows with missing values dropped by na.action \\(rows 4, 9, 12\\)")
  kept <- setdiff(seq_len(nrow(data)), c(4, 9, 12))
  ref <- gwr(y ~ x1 + x2, data[kept, ], coords = c("u", "v"), bw = 15,
             threads = 1)
  expect_identical(coef(fit), coef(ref))
  expect_identical(fit$diagnostic, ref$diagnostic)
  expect_identical(rownames(fit$SDF), as.character(kept))
  expect_identical(as.integer(fit$na.action), c(4L, 9L, 12L))
  expect_output(print(fit), "3 row\\(s\\) with missing values dropped")
  expect_error(gwr(y ~ x1 + x2, gap, coords = c("u", "v"), bw = 15,
                   na.action = stats::na.fail), "missing values")
})
