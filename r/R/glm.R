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

glm_search <- function(model, family, off, kind, threads) {
  s <- host_call(C_zelvan_select_glm, model, family, off, kind, threads)
  list(best = s$best, score = s$score, lower = s$lower, upper = s$upper,
       trials = data.frame(bandwidth = s$trial_bandwidth,
                           AICc = s$trial_score),
       criterion = "AICc", kind = kind, searched = s$searched)
}

gwr_glm <- function(formula, data, coords = NULL, family = "poisson",
                    offset = NULL, bw = NULL, adaptive = TRUE, threads = 0,
                    na.action = na.omit, weights = NULL,
                    kernel = "bisquare", approach = NULL) {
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
  if (is.null(bw)) {
    search <- glm_search(model, family, off, kind, threads)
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
    model = model_arrays(model)),
    class = "zelvan_glm")
}

print.zelvan_glm <- function(x, ...) print.zelvan_gwr(x, ...)

coef.zelvan_glm <- function(object, ...) object$coefficients
fitted.zelvan_glm <- function(object, ...) object$fitted.values
residuals.zelvan_glm <- function(object, ...) object$residuals

# The fitted means (type = "response") or the linear predictor with the
# offset (type = "link") at the observations.
predict.zelvan_glm <- function(object, newdata, type = c("response", "link"),
                               ...) {
  type <- match.arg(type)
  if (!missing(newdata) && !is.null(newdata))
    no_new_locations(sprintf("%s GWR", object$family))
  mu <- object$fitted.values
  if (type == "response") return(mu)
  if (object$family == "poisson") log(mu) else log(mu / (1 - mu))
}

plot.zelvan_glm <- function(x, y = NULL, ...)
  map_fit(x, y, describe_bandwidth(fit_kind(x), x$bandwidth), ...)
