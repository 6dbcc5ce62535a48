# The demo data against the command line: the same bandwidth gives the same
# bits in every listwise column, the same search and the same report.

# scripts/r-package places the command line's output beside the tests;
# without it these tests cannot run, which is a failure, not a skip.
expect_cli_output <- function(name) {
  if (!file.exists(cli_file(name)))
    stop("no command-line output ", name, ": build the tarball with scripts/r-package")
}

# Every column of the listwise table, bit for bit.
expect_listwise <- function(fit, lw) {
  b <- coef(fit)
  for (j in seq_along(fit$model$names)) {
    nm <- fit$model$names[j]
    expect_bits(b[, j], lw[[paste0("est_", nm)]])
    expect_bits(fit$se[, j], lw[[paste0("se_", nm)]])
    expect_bits(fit$t[, j], lw[[paste0("t_", nm)]])
    for (p in c("est_", "se_", "t_"))
      expect_bits(fit$SDF[[paste0(p, nm)]], lw[[paste0(p, nm)]])
  }
  expect_bits(fitted(fit), lw$yhat)
  expect_bits(residuals(fit), lw$residual)
  for (col in c("y", "u", "v"))
    expect_bits(fit$SDF[[col]], lw[[col]])
  for (col in c("yhat", "residual", "std_residual", "influence", "cooks_d",
                "local_r2", "bandwidth"))
    expect_bits(fit$SDF[[col]], lw[[col]])
}

# The printed search and report against the command line's, line for line.
expect_report <- function(fit, report) {
  printed <- capture.output(print(fit))
  printed <- printed[grep("^Bandwidth search", printed):length(printed)]
  expect_gt(length(printed), 30)
  first <- grep("^Bandwidth search", report)
  expect_identical(printed, report[first:(first + length(printed) - 1)])
}

test_that("the demo, adaptive by AICc, agrees with the command line bit for bit", {
  expect_cli_output("listwise.csv.gz")
  data <- read_cli_csv("data.csv.gz")
  lw <- read_cli_csv("listwise.csv.gz")
  report <- readLines(cli_file("report.txt"))

  # The host library's simulation is the command line's data.
  sim <- gwr_simulate()
  for (col in names(data)) expect_bits(sim[[col]], data[[col]])

  k <- as.integer(sub(".*K = ([0-9]+) nearest.*", "\\1",
                      grep("^Selected:", report, value = TRUE)))
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = k, threads = 2)
  expect_equal(colnames(coef(fit)), c("(Intercept)", "x1", "x2"))
  expect_listwise(fit, lw)

  # The sums behind the diagnostics, formed from the command line's own
  # columns in increasing order, give the same bits.
  n <- nrow(lw)
  rss <- 0; trs <- 0; cv <- 0
  for (i in seq_len(n)) {
    e <- lw$residual[i]
    rss <- e * e + rss
    trs <- lw$influence[i] + trs
    r <- e / (1 - lw$influence[i])
    cv <- r * r + cv
  }
  d <- fit$diagnostic
  expect_bits(d$RSS, rss)
  expect_bits(d$ENP, trs)
  expect_bits(d$CV, cv / n)
  expect_bits(d$AICc, n * log(rss / n) + n * log(2 * pi) +
                n * (n + trs) / (n - 2 - trs))

  # The search and the report, to their last printed digit.
  search <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), threads = 3)
  expect_identical(search$bandwidth, as.double(k))
  expect_identical(search$SDF, fit$SDF)
  expect_report(search, report)
})

test_that("a fixed bandwidth by CV agrees with the command line bit for bit", {
  expect_cli_output("listwise-fixed.csv.gz")
  data <- read_cli_csv("data.csv.gz")
  lw <- read_cli_csv("listwise-fixed.csv.gz")
  report <- readLines(cli_file("report-fixed.txt"))
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), adaptive = FALSE,
             criterion = "CV", threads = 2)
  expect_bits(rep(fit$bandwidth, nrow(lw)), lw$bandwidth)
  expect_listwise(fit, lw)
  expect_report(fit, report)
})

test_that("predict agrees with the command line's --predict bit for bit", {
  skip_if_not(file.exists(cli_file("predicted.csv.gz")),
              "this command line has no --predict")
  data <- read_cli_csv("data.csv.gz")
  grid <- read_cli_csv("grid.csv")
  cli <- read_cli_csv("predicted.csv.gz")
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 46, threads = 2)
  p <- predict(fit, grid)
  for (col in c("bandwidth", "est_Intercept", "est_x1", "est_x2"))
    expect_bits(p[[col]], cli[[col]])
  expect_bits(p$yhat, cli$prediction)
})
