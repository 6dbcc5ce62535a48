# gwr_mixed(): mixed GWR, some columns with one global coefficient
# (Brunsdon, Fotheringham and Charlton 1999), and gwr_variability_test(),
# the test of each local coefficient's variation (Nakaya et al. 2005),
# through the host library.

mixed_columns <- function(global, names) {
  if (is.null(global)) return(integer())
  if (!is.character(global))
    stop_z("global must name columns of the model, e.g. global = c(\"x2\")")
  global[global == "(Intercept)"] <- "Intercept"
  unknown <- setdiff(global, names)
  if (length(unknown))
    stop_z("global names %s, which is not a column of the model; the columns are %s",
           quote_names(unknown), quote_names(names))
  if (anyDuplicated(global))
    stop_z("global names %s twice", quote_names(global[duplicated(global)][1]))
  sort(match(global, names) - 1L)
}

mixed_call <- function(model, global, kind, bw, criterion, research, threads) {
  host_call(C_zelvan_mixed, model, as.integer(global), kind, as.double(bw),
            criterion, as.integer(research), threads)
}

gwr_mixed <- function(formula, data, coords = NULL, global = NULL,
                      bw = NULL, adaptive = TRUE,
                      criterion = c("AICc", "AIC", "BIC", "CV"),
                      threads = 0, na.action = na.omit) {
  cl <- match.call()
  criterion <- match.arg(criterion)
  kind <- bandwidth_kind(adaptive)
  threads <- check_threads(threads)
  model <- zelvan_model(formula, data, coords, na.action)
  n <- length(model$y)
  m <- ncol(model$x)
  g <- mixed_columns(global, model$names)
  if (is.null(bw)) {
    if (length(g) == m)
      stop_z("every column is global: the model has no local part and no bandwidth to search; give bw, or leave a column local")
    value <- NA_real_
  } else {
    value <- check_bandwidth(bw, kind, n)
  }
  r <- mixed_call(model, g, kind, value, criterion, -1L, threads)
  coef_names <- colnames(model$x)
  shape <- function(a) matrix(a, n, m, dimnames = list(model$rows, coef_names))
  gnames <- coef_names[r$global + 1]
  structure(list(
    global = setNames(r$a, gnames),
    global_table = data.frame(estimate = r$a, se = r$a_se, t = r$a_t,
                              p = r$a_p, row.names = gnames),
    est = shape(r$b), se = shape(r$se), t = shape(r$t),
    bandwidth = r$bandwidth, adaptive = kind == "adaptive",
    criterion = criterion,
    diagnostic = r[c("RSS", "ENP", "trSTS", "sigma", "AIC", "AICc", "BIC",
                     "CV", "R2", "adjR2")],
    fitted.values = setNames(r$yhat, model$rows),
    residuals = setNames(r$residual, model$rows),
    influence = setNames(r$influence, model$rows),
    local_r2 = setNames(r$local_r2, model$rows),
    report = r$report,
    model = model, global_columns = g, threads = threads,
    call = cl, formula = formula, na.action = model$na.action),
    class = "zelvan_mixed")
}

gwr_variability_test <- function(object, research = FALSE,
                                 criterion = object$criterion) {
  if (!inherits(object, "zelvan_mixed"))
    stop_z("object must be a fit of gwr_mixed(), not %s", class(object)[1])
  check_flag(research, "research")
  criterion <- match.arg(criterion, c("AICc", "AIC", "BIC", "CV"))
  kind <- if (object$adaptive) "adaptive" else "fixed"
  r <- mixed_call(object$model, object$global_columns, kind,
                  object$bandwidth, criterion, as.integer(research),
                  object$threads)
  coef_names <- colnames(object$model$x)
  structure(list(
    table = data.frame(bandwidth = r$test_bandwidth,
                       criterion = r$test_criterion,
                       difference = r$test_difference,
                       row.names = coef_names[r$test_column + 1]),
    score = r$test_score, criterion = criterion, research = research,
    report = r$test_report),
    class = "zelvan_variability")
}

print.zelvan_mixed <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(x$report)
  invisible(x)
}

print.zelvan_variability <- function(x, ...) {
  cat(x$report)
  invisible(x)
}

coef.zelvan_mixed <- function(object, ...) object$est
fitted.zelvan_mixed <- function(object, ...) object$fitted.values
residuals.zelvan_mixed <- function(object, ...) object$residuals
