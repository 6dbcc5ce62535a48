# The demo data against the command line: the same bandwidth gives the same
# bits in every listwise column, the same search and the same report.

test_that("the demo data and the command line's listwise output agree bit for bit", {
  skip_if_not(file.exists(cli_file("listwise.csv.gz")),
              "no command-line output (built by scripts/r-package)")
  data <- read_cli_csv("data.csv.gz")
  lw <- read_cli_csv("listwise.csv.gz")
  report <- readLines(cli_file("report.txt"))

  # The host library's simulation is the command line's data.
  sim <- gwr_simulate()
  for (col in names(data)) expect_bits(sim[[col]], data[[col]])

  k <- as.integer(sub(".*K = ([0-9]+) nearest.*", "\\1",
                      grep("^Selected:", report, value = TRUE)))
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = k, threads = 2)
  b <- coef(fit)
  expect_equal(colnames(b), c("(Intercept)", "x1", "x2"))
  for (j in seq_along(fit$model$names)) {
    nm <- fit$model$names[j]
    expect_bits(b[, j], lw[[paste0("est_", nm)]])
    expect_bits(fit$se[, j], lw[[paste0("se_", nm)]])
    expect_bits(fit$t[, j], lw[[paste0("t_", nm)]])
    expect_bits(fit$SDF[[paste0("se_", nm)]], lw[[paste0("se_", nm)]])
  }
  expect_bits(fitted(fit), lw$yhat)
  expect_bits(residuals(fit), lw$residual)
  for (col in c("std_residual", "influence", "cooks_d", "local_r2",
                "bandwidth"))
    expect_bits(fit$SDF[[col]], lw[[col]])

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

  # The report, in the command line's layout, to its last digit.
  search <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), threads = 3)
  expect_identical(search$bandwidth, as.double(k))
  printed <- capture.output(print(search))
  first <- grep("^Bandwidth search", report)
  last <- grep("^RMSE", report) - 2
  expect_identical(printed[grep("^Bandwidth search", printed):length(printed)],
                   report[first:last])
})
