# gwr_glm(): Poisson and binomial GWR through the host library.

# The family by name or as a family object (poisson(), binomial()) with
# its canonical link, the only one the host library fits.
glm_family <- function(family) {
  if (is.function(family)) family <- family()
  if (inherits(family, "family")) {
    links <- c(poisson = "log", binomial = "logit")
    if (!(family$family %in% names(links)))
      stop_z("family %s is not offered: give poisson() or binomial()",
             family$family)
    if (!identical(family$link, links[[family$family]]))
      stop_z("the %s family is fitted with its %s link only, not %s",
             family$family, links[[family$family]], family$link)
    return(family$family)
  }
  if (!is.character(family) || length(family) != 1 ||
      !(family %in% c("poisson", "binomial")))
    stop_z("family must be \"poisson\" or \"binomial\" (or poisson(), binomial())")
  family
}

# The expected counts E of a Poisson model: offset = (a column's name or
# numbers, the counts themselves), or offset(log(E)) in the formula; any
# other offset term o gives E = exp(o).
glm_offset <- function(offset, family, model) {
  formula_offset <- length(model$offset_terms) > 0
  if (is.null(offset) && !formula_offset) return(double(0))
  if (family != "poisson") {
    if (formula_offset)
      stop_z("the formula has %s, but the binomial model takes no offset; an offset goes with family = \"poisson\" only",
             paste(model$offset_terms, collapse = " and "))
    stop_z("offset goes with family = \"poisson\" only")
  }
  if (formula_offset && !is.null(offset))
    stop_z("the offset is given twice, as %s in the formula and as offset =; give one of them",
           paste(model$offset_terms, collapse = " and "))
  if (formula_offset) {
    if (!is.null(model$expected)) return(model$expected)
    return(exp(model$offset))
  }
  column_values(offset, model$src$table, "offset",
                "one expected count")[model$keep]
}

glm_search <- function(model, family, off, kind, threads, range) {
  s <- host_call(C_zelvan_select_glm, model, family, off, kind, threads,
                 range)
  search_result(s, "AICc", kind)
}

gwr_glm <- function(formula, data, coords = NULL, family = "poisson",
                    offset = NULL, bw = NULL, adaptive = TRUE, threads = 0,
                    na.action = na.omit, weights = NULL,
                    kernel = "bisquare", approach = NULL, range = NULL) {
  cl <- match.call()
  family <- glm_family(family)
  check_criterion("AICc", approach, "AICc")
  check_kernel(kernel)
  kind <- bandwidth_kind(adaptive)
  threads <- check_threads(threads)
  model <- zelvan_model(formula, data, coords, na.action, weights)
  off <- glm_offset(offset, family, model)
  n <- length(model$y)
  m <- ncol(model$x)
  search <- NULL
  rg <- check_range(range, kind, n)
  if (is.null(bw)) {
    search <- glm_search(model, family, off, kind, threads, rg)
    bw <- search$best
  } else {
    bw <- check_bandwidth(bw, kind, n)
  }
  r <- host_call(C_zelvan_calibrate_glm, model, family, off, kind, bw,
                 threads)

  coef_names <- colnames(model$x)
  lc <- local_columns(model, r)
  b <- lc$b
  se <- lc$se
  tv <- lc$t
  cols <- lc$cols
  for (nm in c("mu", "deviance_residual", "influence",
               "local_deviance_explained", "iterations"))
    cols[[nm]] <- r[[nm]]
  cols$bandwidth <- r$bw
  results <- as.data.frame(cols, check.names = FALSE,
                           row.names = model$rows)
  sdf <- cbind(model$src$table[model$keep, , drop = FALSE], results)
  if (model$src$sf)
    sdf <- sf::st_sf(sdf, geometry = model$src$geometry[model$keep])

  g <- r$global
  global <- cbind(Estimate = g$b, `Std. Error` = g$se, `z value` = g$t,
                  `Pr(>|z|)` = 2 * pnorm(-abs(g$t)))
  rownames(global) <- coef_names
  structure(list(
    SDF = sdf,
    family = family,
    diagnostic = r[c("deviance", "null_deviance", "deviance_explained",
                     "ENP", "AIC", "AICc")],
    global = list(coefficients = global,
                  diagnostic = g[c("deviance", "null_deviance",
                                   "deviance_explained", "AIC", "AICc")]),
    bandwidth = bw,
    adaptive = kind == "adaptive",
    search = if (is.null(search)) NULL else search$trials,
    selection = search,
    coefficients = b, se = se, t = tv,
    fitted.values = setNames(r$mu, model$rows),
    residuals = setNames(model$y - r$mu, model$rows),
    report = r$report,
    call = cl, formula = formula, na.action = model$na.action,
    offset = off, threads = threads, sf = model$src$sf, crs = model$src$crs,
    terms = model$terms, xlevels = model$xlevels, contrasts = model$contrasts,
    coords = model$src$coords, model = model_arrays(model)),
    class = "zelvan_glm")
}

print.zelvan_glm <- function(x, ...) print.zelvan_gwr(x, ...)

coef.zelvan_glm <- function(object, ...) object$coefficients
fitted.zelvan_glm <- function(object, ...) object$fitted.values
residuals.zelvan_glm <- function(object, ...) object$residuals

# At the observations: the fitted means (type = "response") or the linear
# predictor with the offset (type = "link"). At new locations: the local
# model fitted there by the host library, with the expected counts of
# offset (a column's name or numbers; by default E of the formula's
# offset(log(E)) when newdata has it, else 1).
predict.zelvan_glm <- function(object, newdata, type = c("response", "link"),
                               offset = NULL, coords = object$coords, ...) {
  type <- match.arg(type)
  if (missing(newdata) || is.null(newdata)) {
    mu <- object$fitted.values
    if (type == "response") return(mu)
    return(if (object$family == "poisson") log(mu) else log(mu / (1 - mu)))
  }
  cal <- object$model
  pts <- new_points(object, newdata, coords)
  table <- pts$table
  n0 <- nrow(table)
  m <- ncol(cal$x)
  off <- double(0)
  if (!is.null(offset)) {
    if (object$family != "poisson")
      stop_z("offset goes with family = \"poisson\" only")
    off <- column_values(offset, table, "offset", "one expected count")
  } else if (object$family == "poisson") {
    e <- tryCatch(offset_expected(object$formula, table), error = function(e) NULL)
    if (!is.null(e)) off <- e
  }
  x0 <- if (is.null(pts$x0)) matrix(0, n0, m) else pts$x0
  storage.mode(x0) <- "double"
  r <- host_call(C_zelvan_predict_glm, cal, object$family, object$offset,
                 fit_kind(object), object$bandwidth, object$threads,
                 pts$src$u, pts$src$v, x0, as.double(off))
  cols <- list()
  for (k in seq_len(m)) {
    cols[[paste0("est_", cal$names[k])]] <- r$b[(k - 1) * n0 + seq_len(n0)]
    cols[[paste0("se_", cal$names[k])]] <- r$se[(k - 1) * n0 + seq_len(n0)]
  }
  if (!is.null(pts$x0)) {
    cols$eta <- r$eta
    cols$mu <- r$mu
  }
  cols$bandwidth <- r$bw
  out <- cbind(table, as.data.frame(cols, check.names = FALSE,
                                    row.names = pts$rows))
  if (pts$src$sf) out <- sf::st_sf(out, geometry = pts$src$geometry)
  out
}

plot.zelvan_glm <- function(x, y = NULL, ...)
  map_fit(x, y, describe_bandwidth(fit_kind(x), x$bandwidth), ...)
