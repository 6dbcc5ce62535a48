# gwr_multiscale(): multiscale GWR (Fotheringham, Yang and Kang 2017)
# through the host library.

check_flag <- function(x, what, na = FALSE) {
  if (!is.logical(x) || length(x) != 1 || (!na && is.na(x)))
    stop_z("%s must be TRUE or FALSE%s", what, if (na) " (or NA)" else "")
  x
}

gwr_multiscale <- function(formula, data, coords = NULL, bws = NULL,
                           adaptive = TRUE, range = NULL,
                           standardise = TRUE, inference = NA,
                           tolerance = 1e-5, max_iterations = 200,
                           threads = 0, na.action = na.omit,
                           weights = NULL, kernel = "bisquare",
                           approach = NULL) {
  cl <- match.call()
  check_kernel(kernel)
  check_criterion("AICc", approach, "AICc")
  kind <- bandwidth_kind(adaptive)
  threads <- check_threads(threads)
  check_flag(standardise, "standardise")
  check_flag(inference, "inference", na = TRUE)
  if (!is.numeric(tolerance) || length(tolerance) != 1 ||
      !is.finite(tolerance) || tolerance <= 0)
    stop_z("tolerance must be one positive number")
  if (!is.numeric(max_iterations) || length(max_iterations) != 1 ||
      !is.finite(max_iterations) || max_iterations < 1 ||
      max_iterations != round(max_iterations))
    stop_z("max_iterations must be a positive whole number")
  model <- zelvan_model(formula, data, coords, na.action, weights)
  refuse_offset(model, "multiscale GWR")
  n <- length(model$y)
  m <- ncol(model$x)
  given <- numeric()
  if (!is.null(bws)) {
    if (!is.numeric(bws) || length(bws) != m)
      stop_z(paste0("bws must give one bandwidth per column of the model, ",
                    "the intercept first: %d for the columns %s"),
             m, quote_names(model$names))
    given <- vapply(bws, check_bandwidth, numeric(1), kind = kind, n = n)
  }
  rg <- check_range(range, kind, n)
  r <- host_call(C_zelvan_multiscale, model, kind, as.double(given),
                 as.double(rg), standardise, inference, as.double(tolerance),
                 as.integer(max_iterations), threads)
  coef_names <- colnames(model$x)
  shape <- function(a) matrix(a, n, m, dimnames = list(model$rows, coef_names))
  per_column <- function(a) setNames(a, coef_names)
  est <- shape(r$b)
  cols <- local_columns(model, r)$cols
  cols$yhat <- r$yhat
  cols$residual <- r$residual
  cols$bandwidth <- NULL
  sdf <- cbind(model$src$table[model$keep, , drop = FALSE],
               as.data.frame(cols, check.names = FALSE,
                             row.names = model$rows))
  if (model$src$sf)
    sdf <- sf::st_sf(sdf, geometry = model$src$geometry[model$keep])
  structure(list(
    SDF = sdf,
    est = shape(r$b), se = shape(r$se), t = shape(r$t),
    std_est = shape(r$std_b), std_se = shape(r$std_se),
    bandwidths = per_column(r$bandwidth),
    bandwidth_interval = matrix(c(r$lower, r$upper), m, 2,
                                dimnames = list(coef_names,
                                                c("lower", "upper"))),
    ENP_j = per_column(r$ENP),
    alpha_j = per_column(r$alpha),
    critical_t = per_column(r$critical_t),
    start = r$start,
    adaptive = kind == "adaptive",
    standardised = r$standardised,
    iterations = r$iterations, converged = r$converged, soc = r$soc,
    inference = r$inference, no_inference = r$no_inference,
    diagnostic = r[c("RSS", "trS", "sigma", "AIC", "AICc", "BIC", "R2",
                     "adjR2")],
    fitted.values = setNames(r$yhat, model$rows),
    residuals = setNames(r$residual, model$rows),
    report = r$report,
    call = cl, formula = formula, na.action = model$na.action,
    sf = model$src$sf, crs = model$src$crs, model = model_arrays(model)),
    class = "zelvan_multiscale")
}

print.zelvan_multiscale <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat(x$report)
  invisible(x)
}

coef.zelvan_multiscale <- function(object, ...) object$est
fitted.zelvan_multiscale <- function(object, ...) object$fitted.values
residuals.zelvan_multiscale <- function(object, ...) object$residuals

predict.zelvan_multiscale <- function(object, newdata, ...) {
  if (!missing(newdata) && !is.null(newdata))
    no_new_locations("multiscale GWR")
  fitted(object)
}

plot.zelvan_multiscale <- function(x, y = NULL, ...)
  map_fit(x, y, sprintf("multiscale GWR, bandwidths %s",
                        paste(shortest(x$bandwidths), collapse = ", ")), ...)
