# gwr_glm(): Poisson and binomial GWR through the host library.

glm_offset <- function(offset, family, data, model) {
  if (is.null(offset)) return(double(0))
  if (family != "poisson")
    stop_z("offset goes with family = \"poisson\" only")
  table <- model$src$table
  if (is.character(offset) && length(offset) == 1) {
    if (!(offset %in% names(table)))
      stop_z("unknown column \"%s\" in offset; data has the columns %s",
             offset, quote_names(names(table)))
    offset <- table[[offset]]
  }
  if (!is.numeric(offset) || length(offset) != nrow(table))
    stop_z(paste0("offset must name a column of data or hold one expected ",
                  "count per row of data (%d)"), nrow(table))
  as.double(offset)[model$keep]
}

gwr_glm <- function(formula, data, coords = NULL,
                    family = c("poisson", "binomial"), offset = NULL,
                    bw = NULL, adaptive = TRUE, threads = 0,
                    na.action = na.omit) {
  cl <- match.call()
  family <- match.arg(family)
  kind <- bandwidth_kind(adaptive)
  threads <- check_threads(threads)
  model <- zelvan_model(formula, data, coords, na.action)
  off <- glm_offset(offset, family, data, model)
  n <- length(model$y)
  m <- ncol(model$x)
  search <- NULL
  if (is.null(bw)) {
    s <- host_call(C_zelvan_select_glm, model, family, off, kind, threads)
    search <- list(best = s$best, score = s$score, lower = s$lower,
                   upper = s$upper,
                   trials = data.frame(bandwidth = s$trial_bandwidth,
                                       AICc = s$trial_score),
                   criterion = "AICc", kind = kind, searched = s$searched)
    bw <- s$best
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
    call = cl, formula = formula, na.action = model$na.action),
    class = "zelvan_glm")
}

print.zelvan_glm <- function(x, ...) print.zelvan_gwr(x, ...)

coef.zelvan_glm <- function(object, ...) object$coefficients
fitted.zelvan_glm <- function(object, ...) object$fitted.values
residuals.zelvan_glm <- function(object, ...) object$residuals
