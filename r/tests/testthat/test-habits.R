# GWmodel's habits: family objects, a coordinate matrix, the kernel and the
# criterion by name, prior weights; predict and plot for every model.

test_that("prior weights give the command line's --weights bit for bit", {
  d <- read_cli_csv("weighted.csv.gz")
  lw <- read_cli_csv("listwise-weights.csv.gz")
  report <- readLines(cli_file("report-weights.txt"))
  fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), weights = "w",
             threads = 2)
  for (col in c("est_x1", "se_x2", "t_Intercept", "yhat", "residual",
                "std_residual", "influence", "cooks_d", "local_r2",
                "bandwidth"))
    expect_bits(fit$SDF[[col]], lw[[col]])
  printed <- capture.output(print(fit))
  printed <- printed[grep("^Bandwidth search", printed):length(printed)]
  expect_identical(printed, report[seq_along(printed)])
  # The same weights as numbers; weights of 1 are no weights.
  same <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), weights = d$w,
              bw = fit$bandwidth, threads = 3)
  expect_bits(coef(same), coef(fit))
  ones <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), weights = rep(1, 625),
              bw = 46, threads = 2)
  plain <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 46, threads = 2)
  expect_bits(coef(ones), coef(plain))
  # predict at the observations' own locations gives the weighted fit.
  p <- predict(fit, d[1:5, ])
  expect_bits(p$est_x1, coef(fit)[1:5, "x1"])
  expect_error(gwr(y ~ x1, d, coords = c("u", "v"), weights = "nosuch"),
               "unknown column \"nosuch\" in weights", class = "zelvan_error")
  expect_error(gwr(y ~ x1, d, coords = c("u", "v"), weights = 1:3),
               "weights must name a column of data or hold one prior weight per row",
               class = "zelvan_error")
})

test_that("approach = \"AIC\" is the command line's --select aic", {
  d <- read_cli_csv("data.csv.gz")
  report <- readLines(cli_file("report-aic.txt"))
  fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), approach = "AIC",
             threads = 2)
  printed <- capture.output(print(fit))
  printed <- printed[grep("^Bandwidth search", printed):length(printed)]
  expect_identical(printed, report[seq_along(printed)])
  expect_identical(bw_gwr(y ~ x1 + x2, d, coords = c("u", "v"),
                          approach = "aic", threads = 2), fit$bandwidth)
})

test_that("the habits give the same fit as zelvan's own arguments", {
  data <- small_data()
  ref <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 20, threads = 1)
  m <- gwr(y ~ x1 + x2, data, coords = as.matrix(data[, c("u", "v")]),
           bw = 20, kernel = "bisquare", threads = 1)
  expect_identical(coef(m), coef(ref))
  expect_identical(m$diagnostic, ref$diagnostic)
  # The coordinates as a matrix need not be columns of data.
  xy <- cbind(data$u, data$v)
  bare <- data[, c("x1", "x2", "y")]
  expect_identical(coef(gwr(y ~ x1 + x2, bare, coords = xy, bw = 20,
                            threads = 1)), coef(ref))
  expect_identical(predict(m, data[1:3, ], coords = c("u", "v"))$est_x1,
                   unname(coef(ref)[1:3, "x1"]))
  cv <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), approach = "CV",
            threads = 1)
  expect_identical(cv$selection$criterion, "CV")
  g <- read_cli_csv("glm-data.csv")
  for (fam in list(poisson, poisson(), "poisson"))
    expect_bits(coef(gwr_glm(y ~ x1, g, coords = c("u", "v"), family = fam,
                             offset = "e", bw = 60, threads = 2)),
                unlist(read_cli_csv("listwise-poisson.csv.gz")[
                  c("est_Intercept", "est_x1")], use.names = FALSE))
  b <- gwr_glm(yb ~ x1, g, coords = c("u", "v"), family = binomial(),
               approach = "AICc", bw = 50, threads = 2)
  expect_identical(b$family, "binomial")
})

test_that("arguments GWmodel has and zelvan does not are refused by name", {
  data <- small_data()
  g <- read_cli_csv("glm-data.csv")
  cases <- list(
    list(quote(gwr(y ~ x1, data, coords = c("u", "v"), kernel = "gaussian")),
         "kernel = \"gaussian\" is not offered"),
    list(quote(gwr_multiscale(y ~ x1, data, coords = c("u", "v"),
                              kernel = "exponential")),
         "kernel = \"exponential\" is not offered"),
    list(quote(gwr_multiscale(y ~ x1, data, coords = c("u", "v"),
                              approach = "CV")),
         "approach = \"CV\" is not offered here; give one of \"AICc\""),
    list(quote(bw_gwr(y ~ x1, data, coords = c("u", "v"), approach = "GCV")),
         "approach = \"GCV\" is not offered here; give one of \"AICc\", \"AIC\", \"BIC\", \"CV\""),
    list(quote(gwr_glm(y ~ x1, g, coords = c("u", "v"), approach = "CV")),
         "approach = \"CV\" is not offered here; give one of \"AICc\""),
    list(quote(gwr_glm(y ~ x1, g, coords = c("u", "v"), family = gaussian())),
         "family gaussian is not offered"),
    list(quote(gwr_glm(y ~ x1, g, coords = c("u", "v"),
                       family = poisson(link = "identity"))),
         "the poisson family is fitted with its log link only, not identity"),
    list(quote(gwr_glm(y ~ x1, g, coords = c("u", "v"), family = "gamma")),
         "family must be \"poisson\" or \"binomial\""),
    list(quote(gwr(y ~ x1, data, coords = cbind(data$u), bw = 20)),
         "a coords matrix must have 2 columns and one row per row of data (40)"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "zelvan_error")
})

test_that("every model predicts and plots", {
  data <- small_data()
  g <- read_cli_csv("glm-data.csv")
  fit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 20, threads = 1)
  pg <- gwr_glm(y ~ x1 + offset(log(e)), g, coords = c("u", "v"), bw = 60,
                threads = 2)
  ms <- gwr_multiscale(y ~ x1 + x2, data, coords = c("u", "v"),
                       bws = c(30, 20, 25), threads = 1)
  expect_bits(predict(fit), fitted(fit))
  expect_bits(predict(pg), pg$SDF$mu)
  expect_bits(predict(pg, type = "link"), log(pg$SDF$mu))
  expect_bits(predict(ms), fitted(ms))
  expect_bits(ms$SDF$est_x1, ms$est[, "x1"])
  expect_bits(ms$SDF$yhat, fitted(ms))
  expect_error(predict(ms, data), "a fit of multiscale GWR predicts",
               class = "zelvan_error")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit, "x1"), fit)
  expect_identical(plot(pg, "local_deviance_explained"), pg)
  expect_identical(plot(ms, "t_x2"), ms)
  expect_error(plot(ms, "nosuch"), "nothing to map called \"nosuch\"",
               class = "zelvan_error")
})

test_that("a search in a given bracket is the command line's --range", {
  d <- read_cli_csv("data.csv.gz")
  report <- readLines(cli_file("report-range.txt"))
  fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), range = c(30, 60),
             threads = 2)
  printed <- capture.output(print(fit))
  printed <- printed[grep("^Bandwidth search", printed):length(printed)]
  expect_identical(printed, report[seq_along(printed)])
  expect_true(all(fit$search$bandwidth >= 30 & fit$search$bandwidth <= 60))
  # The Monte Carlo test re-selects in the same bracket.
  mc <- gwr_montecarlo(fit, 9, seed = 3)
  expect_true(grepl(mc$report, paste0(paste(report, collapse = "\n"), "\n"),
                    fixed = TRUE))

  # A binomial search whose trials include an undefined AICc, said why.
  g <- read_cli_csv("glm-data.csv")
  report <- readLines(cli_file("report-binomial-range.txt"))
  b <- gwr_glm(yb ~ x1, g, coords = c("u", "v"), family = binomial(),
               range = c(6, 30), threads = 2)
  printed <- capture.output(print(b))
  printed <- printed[grep("^Bandwidth search", printed):length(printed)]
  expect_identical(printed, report[seq_along(printed)])
  bad <- !is.finite(b$search$AICc)
  expect_true(any(bad))
  expect_match(b$search$undefined[bad], "^the local binomial fit at observation [0-9]+ ")
  expect_true(all(b$search$undefined[!bad] == ""))
  expect_error(gwr(y ~ x1, d, coords = c("u", "v"), range = c(60, 30)),
               "range must be two bandwidths, the lower first",
               class = "zelvan_error")
})
