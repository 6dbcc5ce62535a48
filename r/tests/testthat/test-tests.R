# The ANOVA, the F tests, the Monte Carlo test and local collinearity
# against the command line's report and listwise table at K = 46 (run with
# --collinearity --montecarlo 19 --seed 7), and against their definitions.

demo_fit <- function(threads = 2) {
  data <- read_cli_csv("data.csv.gz")
  gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 46, threads = threads)
}

report_has <- function(section, report) {
  expect_gt(nchar(section), 100)
  expect_true(grepl(section, report, fixed = TRUE))
}

test_that("the sections equal the command line's report", {
  fit <- demo_fit()
  report <- paste0(paste(readLines(cli_file("report-tests.txt")),
                         collapse = "\n"), "\n")
  report_has(gwr_anova(fit)$report, report)
  report_has(gwr_f_tests(fit)$report, report)
  report_has(gwr_montecarlo(fit, 19, seed = 7)$report, report)
  report_has(gwr_collinearity(fit)$report, report)
  expect_output(print(gwr_anova(fit)), "^GWR ANOVA")
})

test_that("the ANOVA's sums are the fits' own", {
  fit <- demo_fit()
  a <- gwr_anova(fit)
  n <- nrow(coef(fit))
  expect_bits(a$table$SS[1], fit$global$rss)
  expect_bits(a$table$SS[3], fit$diagnostic$RSS)
  expect_bits(a$table$df[1], n - 3)
  expect_bits(a$table$df[3], fit$diagnostic$df)
  expect_equal(a$table$SS[2], fit$global$rss - fit$diagnostic$RSS,
               tolerance = 1e-14)
  expect_equal(a$F, a$table$MS[2] / a$table$MS[3], tolerance = 1e-14)
  expect_equal(a$p, stats::pf(a$F, a$table$df[2], a$table$df[3],
                              lower.tail = FALSE), tolerance = 1e-10)
  ft <- gwr_f_tests(fit)
  expect_true(ft$computed)
  expect_identical(rownames(ft$table),
                   c("F1", "F2", "F3 Intercept", "F3 x1", "F3 x2"))
  expect_equal(ft$table$p[1], stats::pf(ft$table$F[1], ft$table$df1[1],
                                        ft$table$df2[1]), tolerance = 1e-10)
})

test_that("the Monte Carlo test counts its own replicates", {
  fit <- demo_fit()
  mc <- gwr_montecarlo(fit, 19, seed = 7)
  expect_identical(dim(mc$replicates), c(19L, 3L))
  n <- nrow(coef(fit))
  for (k in 1:3) {
    b <- coef(fit)[, k]
    expect_equal(mc$table$variance[k], sum((b - mean(b))^2) / n,
                 tolerance = 1e-12)
    reached <- sum(mc$replicates[, k] >= mc$table$variance[k])
    expect_identical(mc$table$exceeded[k], as.double(reached))
    expect_identical(mc$p[[k]], (1 + reached) / 20)
  }
  # The thread count and the replicates' split change no bit; another seed
  # permutes otherwise.
  again <- gwr_montecarlo(demo_fit(threads = 5), 19, seed = 7)
  expect_identical(again$replicates, mc$replicates)
  other <- gwr_montecarlo(fit, 19, seed = 8)
  expect_false(identical(other$replicates, mc$replicates))
  # Re-selected in every replicate, on a small data set.
  small <- gwr(y ~ x1 + x2, small_data(), coords = c("u", "v"), threads = 1)
  r1 <- gwr_montecarlo(small, 9, seed = 3)
  r4 <- gwr_montecarlo(small, 9, seed = 3)
  expect_true(r1$reselect)
  expect_match(r1$report, "re-selected in every replicate")
  expect_identical(r1$replicates, r4$replicates)
  expect_error(gwr_montecarlo(fit, 0), "replicates must be",
               class = "zelvan_error")
  expect_error(gwr_montecarlo(fit, 9, seed = -1), "seed must be",
               class = "zelvan_error")
})

test_that("the collinearity columns equal the command line's, and the condition number its definition", {
  fit <- demo_fit()
  co <- gwr_collinearity(fit)
  lw <- read_cli_csv("listwise-collinearity.csv.gz")
  expect_identical(names(co$local),
                   c("cond_number", "vdp_Intercept", "vdp_x1", "vdp_x2",
                     "vif_x1", "vif_x2", "corr_x1_x2"))
  for (col in names(co$local)) expect_bits(co$local[[col]], lw[[col]])
  data <- read_cli_csv("data.csv.gz")
  X <- cbind(1, data$x1, data$x2)
  for (i in c(1, 313, 625)) {
    d <- sqrt((data$u - data$u[i])^2 + (data$v - data$v[i])^2)
    w <- bisquare(d, fit$SDF$bandwidth[i])
    xs <- sqrt(w) * X
    xs <- sweep(xs, 2, sqrt(colSums(xs^2)), "/")
    ev <- eigen(crossprod(xs), symmetric = TRUE)$values
    expect_equal(co$local$cond_number[i], sqrt(max(ev) / min(ev)),
                 tolerance = 1e-9)
    expect_equal(co$local$corr_x1_x2[i],
                 stats::cov.wt(X[, 2:3], w, cor = TRUE)$cor[1, 2],
                 tolerance = 1e-9)
  }
  # A GLM fit's bandwidths too.
  g <- gwr_glm(y ~ x1, read_cli_csv("glm-data.csv"), coords = c("u", "v"),
               offset = "e", bw = 60, threads = 2)
  expect_identical(names(gwr_collinearity(g)$local),
                   c("cond_number", "vdp_Intercept", "vdp_x1", "vif_x1"))
  expect_error(gwr_anova(g), "gwr_anova takes a fit of gwr()",
               fixed = TRUE, class = "zelvan_error")
})
