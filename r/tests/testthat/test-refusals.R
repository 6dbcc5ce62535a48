# The host library's refusals reach R as errors with the command line's
# text: the messages zelvan-gwr gave for the same data (refusals.tsv).

test_that("every refusal carries the command line's message", {
  cli <- utils::read.delim(cli_file("refusals.tsv"), header = FALSE,
                           quote = "", col.names = c("case", "message"),
                           stringsAsFactors = FALSE)
  expected <- setNames(cli$message, cli$case)
  data <- read_cli_csv("data.csv.gz")
  constant <- data
  constant$y <- 3
  overflow <- data
  overflow$x1 <- overflow$x1 * 1e200
  runs <- list(
    constant = quote(gwr(y ~ x1 + x2, constant, coords = c("u", "v"),
                         bw = 46)),
    residual_df = quote(gwr(y ~ x1 - 1, data, coords = c("u", "v"),
                            bw = 0.5, adaptive = FALSE)),
    overflow = quote(gwr(y ~ x1 + x2, overflow, coords = c("u", "v"),
                         bw = 46)),
    singular = quote(gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 4)))
  expect_setequal(names(runs), names(expected))
  for (case in names(runs)) {
    err <- tryCatch(eval(runs[[case]]), error = function(e) e)
    expect_s3_class(err, "zelvan_error")
    expect_identical(conditionMessage(err), expected[[case]])
  }
  # The search refuses a constant response alike, before any trial.
  err <- tryCatch(bw_gwr(y ~ x1 + x2, constant, coords = c("u", "v")),
                  error = function(e) e)
  expect_identical(conditionMessage(err), expected[["constant"]])
})
