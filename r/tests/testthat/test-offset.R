# The Poisson offset in the formula, offset(log(E)), against the command
# line's --offset E; an offset where the model has no use for one, refused.

test_that("offset(log(E)) is the command line's --offset, bit for bit", {
  d <- read_cli_csv("glm-data.csv")
  cli <- read_cli_csv("listwise-poisson.csv.gz")
  f <- gwr_glm(y ~ x1 + offset(log(e)), d, coords = c("u", "v"),
               family = poisson(), bw = 60, threads = 2)
  expect_listwise_bits(f, cli)
  # Without the offset the fit differs: the term is not dropped.
  none <- gwr_glm(y ~ x1, d, coords = c("u", "v"), bw = 60, threads = 2)
  expect_false(identical(coef(none), coef(f)))
  expect_true(grepl("offset log E", f$report, fixed = TRUE))

  # The search by AICc, printed as the command line prints it with --trials.
  s <- gwr_glm(y ~ x1 + offset(log(e)), d, coords = c("u", "v"),
               family = "poisson", threads = 3)
  report <- readLines(cli_file("report-poisson.txt"))
  printed <- capture.output(print(s))
  printed <- printed[grep("^Bandwidth search", printed):length(printed)]
  expect_identical(printed, report[seq_along(printed)])
  expect_true(any(grepl("^Searched: golden section, [0-9]+ trials$", printed)))
  # All of it: the command line goes on with its run time alone.
  expect_identical(report[-seq_along(printed)][1:2], c("", report[length(report)]))
  expect_identical(length(report) - length(printed), 2L)
  expect_match(report[length(report)], "^Time: ")
})

test_that("another offset term is the log of the expected counts", {
  d <- read_cli_csv("glm-data.csv")
  d$le <- log(d$e)
  a <- gwr_glm(y ~ x1 + offset(le), d, coords = c("u", "v"), bw = 60,
               threads = 2)
  b <- gwr_glm(y ~ x1, d, coords = c("u", "v"), offset = exp(d$le), bw = 60,
               threads = 2)
  expect_bits(coef(a), coef(b))
  # exp(log(E)) is E to within an ulp or two, so the fit is E's up to rounding.
  cli <- read_cli_csv("listwise-poisson.csv.gz")
  expect_equal(a$SDF$est_x1, cli$est_x1, tolerance = 1e-12)
  # Rows the offset makes missing are dropped with the others.
  gap <- d
  gap$e[5] <- NA
  expect_message(g <- gwr_glm(y ~ x1 + offset(log(e)), gap,
                              coords = c("u", "v"), bw = 60, threads = 2),
                 "1 row with missing values dropped")
  expect_identical(nrow(g$SDF), nrow(d) - 1L)
})

test_that("an offset where the model takes none is refused by name", {
  d <- read_cli_csv("glm-data.csv")
  cases <- list(
    list(quote(gwr(y ~ x1 + offset(log(e)), d, coords = c("u", "v"),
                   bw = 30)),
         "the formula has offset(log(e)), but the Gaussian model takes no offset"),
    list(quote(bw_gwr(y ~ x1 + offset(e), d, coords = c("u", "v"))),
         "the formula has offset(e), but the Gaussian model takes no offset"),
    list(quote(gwr_multiscale(y ~ x1 + offset(log(e)), d,
                              coords = c("u", "v"), bws = c(30, 30))),
         "the formula has offset(log(e)), but multiscale GWR takes no offset"),
    list(quote(gwr_glm(yb ~ x1 + offset(log(e)), d, coords = c("u", "v"),
                       family = binomial(), bw = 50)),
         "the formula has offset(log(e)), but the binomial model takes no offset"),
    list(quote(gwr_glm(y ~ x1 + offset(log(e)), d, coords = c("u", "v"),
                       offset = "e", bw = 50)),
         "the offset is given twice"),
    list(quote(gwr_glm(y ~ x1 + offset(e * 1000), d, coords = c("u", "v"),
                       bw = 50)),
         "expected counts must be positive"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "zelvan_error")
})
