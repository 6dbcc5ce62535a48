# Shared fixtures: the command line's demo output (placed here by
# scripts/r-package) and a small irregular data set.

cli_file <- function(name) test_path("cli", name)

# A CSV of the command line read exactly: every field as text, then parsed
# with a correctly rounded reader.
read_cli_csv <- function(name) {
  raw <- utils::read.csv(cli_file(name), colClasses = "character",
                         check.names = FALSE)
  as.data.frame(lapply(raw, zelvan:::parse_doubles), check.names = FALSE)
}

# Bitwise equality of doubles, NaN-aware, names and attributes ignored.
expect_bits <- function(object, expected) {
  expect_identical(unname(as.vector(object)), unname(as.vector(expected)))
}

small_data <- function(n = 40, seed = 7) {
  set.seed(seed)
  u <- round(runif(n, 0, 10), 3)
  v <- round(runif(n, 0, 10), 3)
  x1 <- rnorm(n)
  x2 <- rnorm(n)
  y <- 1 + (0.5 + u / 10) * x1 - (v / 5) * x2 + rnorm(n, sd = 0.3)
  data.frame(u = u, v = v, x1 = x1, x2 = x2, y = y)
}

# Bi-square weights around (u0, v0) with bandwidth b, the literal formula.
bisquare <- function(d, b) ifelse(d <= b, (1 - (d / b)^2)^2, 0)

# The columns of a Poisson or binomial fit against the command line's
# listwise table, bit for bit.
glm_columns <- c("mu", "deviance_residual", "influence",
                 "local_deviance_explained", "iterations", "bandwidth")

expect_listwise_bits <- function(fit, table) {
  for (col in glm_columns) expect_bits(fit$SDF[[col]], table[[col]])
  for (nm in c("Intercept", "x1"))
    for (prefix in c("est_", "se_", "t_"))
      expect_bits(fit$SDF[[paste0(prefix, nm)]], table[[paste0(prefix, nm)]])
}
