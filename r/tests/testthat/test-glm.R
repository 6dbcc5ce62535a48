# Poisson and binomial GWR against the command line's files: the same bits.

test_that("Poisson and binomial fits equal the command line bit for bit", {
  d <- read_cli_csv("glm-data.csv")
  p <- gwr_glm(y ~ x1, d, coords = c("u", "v"), family = "poisson",
               offset = "e", bw = 60, threads = 2)
  expect_listwise_bits(p, read_cli_csv("listwise-poisson.csv.gz"))
  expect_bits(fitted(p), p$SDF$mu)
  expect_bits(residuals(p), d$y - p$SDF$mu)
  # The offset as numbers gives the same fit as the column's name.
  q <- gwr_glm(y ~ x1, d, coords = c("u", "v"), family = "poisson",
               offset = d$e, bw = 60, threads = 3)
  expect_bits(coef(q), coef(p))

  b <- gwr_glm(yb ~ x1, d, coords = c("u", "v"), family = "binomial",
               threads = 3)
  expect_listwise_bits(b, read_cli_csv("listwise-binomial.csv.gz"))
  report <- paste(readLines(cli_file("report-binomial.txt")), collapse = "\n")
  expect_true(grepl(b$report, paste0(report, "\n"), fixed = TRUE))
  printed <- paste(capture.output(print(b)), collapse = "\n")
  expect_true(grepl(sprintf("Selected: adaptive bandwidth K = %d",
                            as.integer(b$bandwidth)), printed, fixed = TRUE))
  expect_true(grepl(sprintf("Selected: adaptive bandwidth K = %d",
                            as.integer(b$bandwidth)), report, fixed = TRUE))
})

test_that("the thread count changes no bit", {
  d <- read_cli_csv("glm-data.csv")
  one <- gwr_glm(yb ~ x1, d, coords = c("u", "v"), family = "binomial",
                 bw = 50, threads = 1)
  four <- gwr_glm(yb ~ x1, d, coords = c("u", "v"), family = "binomial",
                  bw = 50, threads = 4)
  expect_bits(coef(one), coef(four))
  expect_bits(one$se, four$se)
  expect_bits(unlist(one$diagnostic), unlist(four$diagnostic))
})

test_that("bad input to gwr_glm is named", {
  d <- read_cli_csv("glm-data.csv")
  cases <- list(
    list(function() gwr_glm(yb ~ x1, d, coords = c("u", "v"),
                            family = "binomial", offset = "e", bw = 50),
         "offset goes with family = \"poisson\" only"),
    list(function() gwr_glm(y ~ x1, d, coords = c("u", "v"), offset = "E",
                            bw = 50),
         "unknown column \"E\" in offset"),
    list(function() gwr_glm(y ~ x1, d, coords = c("u", "v"),
                            offset = d$e[-1], bw = 50),
         "one expected count per row of data"),
    list(function() gwr_glm(I(-y - 1) ~ x1, d, coords = c("u", "v"), bw = 50),
         "negative count"),
    list(function() gwr_glm(y ~ x1, d, coords = c("u", "v"),
                            family = "binomial", bw = 50),
         "must be 0 or 1"))
  for (case in cases)
    expect_error(case[[1]](), case[[2]], fixed = TRUE, class = "zelvan_error")
})
