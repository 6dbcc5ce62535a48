# Ctrl-C: a child R process on a long fit gets SIGINT after a short delay;
# the interrupt must reach R within a second, as an "interrupt" condition,
# and the package must work afterwards.

interrupt_child <- function(call, dir) {
  out <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(zelvan)",
    "d <- gwr_simulate()",
    "fit <- gwr(y ~ x1 + x2, d, coords = c('u', 'v'), bw = 46, threads = 2)",
    sprintf("writeLines(as.character(Sys.getpid()), %s)",
            deparse(paste0(out, ".pid"))),
    sprintf("r <- tryCatch({ %s; 'finished' },", call),
    "  interrupt = function(e) 'interrupted')",
    "t1 <- format(as.numeric(Sys.time()), digits = 17)",
    "again <- gwr(y ~ x1 + x2, d, coords = c('u', 'v'), bw = 46, threads = 2)",
    sprintf("writeLines(c(r, t1, identical(coef(again), coef(fit))), %s)",
            deparse(paste0(out, ".tmp"))),
    sprintf("file.rename(%s, %s)", deparse(paste0(out, ".tmp")),
            deparse(out))), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
          wait = FALSE, stdout = FALSE, stderr = file.path(dir, "stderr"))
  pid_file <- paste0(out, ".pid")
  limit <- Sys.time() + 60
  while (!file.exists(pid_file) && Sys.time() < limit) Sys.sleep(0.02)
  expect_true(file.exists(pid_file))
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(0.5)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  limit <- Sys.time() + 30
  while (!file.exists(out) && Sys.time() < limit) Sys.sleep(0.02)
  if (!file.exists(out)) tools::pskill(pid, tools::SIGKILL)
  expect_true(file.exists(out))
  r <- readLines(out)
  list(outcome = r[1], seconds = as.numeric(r[2]) - sent,
       works_after = r[3] == "TRUE")
}

test_that("Ctrl-C stops a long fit within a second", {
  skip_on_os("windows")
  runs <- c(
    montecarlo = "gwr_montecarlo(fit, replicates = 1e5, reselect = FALSE)",
    search = paste0(
      "{ set.seed(1); n <- 40000; big <- data.frame(u = runif(n, 0, 100), ",
      "v = runif(n, 0, 100), x1 = rnorm(n)); big$y <- big$x1 * big$u + ",
      "rnorm(n); gwr(y ~ x1, big, coords = c('u', 'v'), threads = 2) }"))
  for (name in names(runs)) {
    dir <- file.path(tempdir(), paste0("interrupt-", name))
    dir.create(dir)
    r <- interrupt_child(runs[[name]], dir)
    expect_identical(r$outcome, "interrupted", label = name)
    expect_lt(r$seconds, 1)
    expect_true(r$works_after)
  }
})
