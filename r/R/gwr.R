# gwr() and bw_gwr(): calibration and bandwidth selection through the host
# library.

bandwidth_kind <- function(adaptive) {
  if (!is.logical(adaptive) || length(adaptive) != 1 || is.na(adaptive))
    stop_z("adaptive must be TRUE (K nearest neighbours) or FALSE (a fixed distance)")
  if (adaptive) "adaptive" else "fixed"
}

check_bandwidth <- function(bw, kind, n) {
  if (!is.numeric(bw) || length(bw) != 1 || is.na(bw))
    stop_z("bw must be one number, or NULL to select it")
  if (kind == "adaptive") {
    if (bw != round(bw) || bw < 2 || bw > n)
      stop_z(paste0("an adaptive bw is a whole number of neighbours K from 2 ",
                    "to the %d observations (the first is the observation ",
                    "itself); got %s"), n, format(bw))
  } else if (!is.finite(bw) || bw <= 0) {
    stop_z("a fixed bw must be a positive finite distance; got %s", format(bw))
  }
  as.double(bw)
}

describe_bandwidth <- function(kind, value) {
  if (kind == "adaptive")
    sprintf("adaptive bandwidth K = %d nearest neighbours", as.integer(value))
  else
    sprintf("fixed bandwidth %s", shortest(value))
}

# The shortest decimal that reads back as the same double, as the command
# line prints it.
shortest <- function(x) .Call(C_zelvan_number, as.double(x))

# The caller's bracket of a search: NULL, or two bandwidths, the lower
# first (numeric(0) for the library's own).
check_range <- function(range, kind, n) {
  if (is.null(range)) return(numeric())
  if (!is.numeric(range) || length(range) != 2)
    stop_z("range must be two bandwidths, the lower first")
  rg <- vapply(range, check_bandwidth, numeric(1), kind = kind, n = n)
  if (rg[1] > rg[2])
    stop_z("range must be two bandwidths, the lower first; got %s",
           paste(format(range), collapse = ", "))
  rg
}

run_search <- function(model, kind, criterion, threads, range = numeric()) {
  s <- host_call(C_zelvan_select, model, kind, criterion, threads, range)
  search_result(s, criterion, kind)
}

search_result <- function(s, criterion, kind) {
  trials <- data.frame(bandwidth = s$trial_bandwidth, score = s$trial_score,
                       undefined = s$trial_why)
  names(trials)[2] <- criterion
  list(best = s$best, score = s$score, lower = s$lower, upper = s$upper,
       trials = trials, criterion = criterion, kind = kind,
       searched = s$searched)
}

# The local estimates, standard errors and t as n by m matrices named by
# row and coefficient, and as the est_, se_ and t_ columns of the SDF.
local_columns <- function(model, r) {
  n <- length(model$y)
  m <- ncol(model$x)
  shape <- function(a)
    matrix(a, n, m, dimnames = list(model$rows, colnames(model$x)))
  out <- list(b = shape(r$b), se = shape(r$se), t = shape(r$t), cols = list())
  for (k in seq_len(m)) {
    nm <- model$names[k]
    out$cols[[paste0("est_", nm)]] <- unname(out$b[, k])
    out$cols[[paste0("se_", nm)]] <- unname(out$se[, k])
    out$cols[[paste0("t_", nm)]] <- unname(out$t[, k])
  }
  out
}

gaussian_criteria <- c("AICc", "AIC", "BIC", "CV")

bw_gwr <- function(formula, data, coords = NULL, adaptive = TRUE,
                   criterion = "AICc", threads = 0, na.action = na.omit,
                   weights = NULL, kernel = "bisquare", approach = NULL,
                   range = NULL) {
  criterion <- check_criterion(criterion, approach, gaussian_criteria)
  check_kernel(kernel)
  kind <- bandwidth_kind(adaptive)
  threads <- check_threads(threads)
  model <- zelvan_model(formula, data, coords, na.action, weights)
  refuse_offset(model, "the Gaussian model")
  run_search(model, kind, criterion, threads,
             check_range(range, kind, length(model$y)))$best
}

gwr <- function(formula, data, coords = NULL, bw = NULL, adaptive = TRUE,
                criterion = "AICc", threads = 0, na.action = na.omit,
                weights = NULL, kernel = "bisquare", approach = NULL,
                range = NULL) {
  cl <- match.call()
  criterion <- check_criterion(criterion, approach, gaussian_criteria)
  check_kernel(kernel)
  kind <- bandwidth_kind(adaptive)
  threads <- check_threads(threads)
  model <- zelvan_model(formula, data, coords, na.action, weights)
  refuse_offset(model, "the Gaussian model")
  n <- length(model$y)
  m <- ncol(model$x)
  search <- NULL
  rg <- check_range(range, kind, n)
  if (is.null(bw)) {
    search <- run_search(model, kind, criterion, threads, rg)
    bw <- search$best
  } else {
    bw <- check_bandwidth(bw, kind, n)
  }
  r <- host_call(C_zelvan_calibrate, model, kind, bw, threads,
                 if (is.null(search)) "" else criterion)

  coef_names <- colnames(model$x)
  lc <- local_columns(model, r)
  b <- lc$b
  se <- lc$se
  tv <- lc$t
  cols <- lc$cols
  for (nm in c("yhat", "residual", "std_residual", "influence", "cooks_d",
               "local_r2"))
    cols[[nm]] <- r[[nm]]
  cols$bandwidth <- r$bw
  results <- as.data.frame(cols, check.names = FALSE,
                           row.names = model$rows)
  table <- model$src$table[model$keep, , drop = FALSE]
  sdf <- cbind(table, results)
  if (model$src$sf)
    sdf <- sf::st_sf(sdf, geometry = model$src$geometry[model$keep])

  g <- r$global
  gdf <- n - m
  global <- structure(list(
    coefficients = cbind(Estimate = g$b, `Std. Error` = g$se,
                         `t value` = g$t,
                         `Pr(>|t|)` = 2 * pt(-abs(g$t), gdf)),
    sigma = g$sigma, df = gdf, rss = g$rss, r.squared = g$r2,
    adj.r.squared = g$adj_r2, AICc = g$aicc, n = n), class = "zelvan_global")
  rownames(global$coefficients) <- coef_names

  diagnostic <- r[c("RSS", "ENP", "trSTS", "df", "sigma", "AIC", "AICc",
                    "BIC", "R2", "adjR2", "CV")]
  structure(list(
    SDF = sdf,
    diagnostic = diagnostic,
    bandwidth = bw,
    adaptive = kind == "adaptive",
    search = if (is.null(search)) NULL else search$trials,
    selection = search,
    global = global,
    coefficients = b, se = se, t = tv,
    fitted.values = setNames(r$yhat, model$rows),
    residuals = setNames(r$residual, model$rows),
    neg2_loglik = r$neg2_loglik,
    report = r$report,
    call = cl, formula = formula, terms = model$terms,
    xlevels = model$xlevels, contrasts = model$contrasts,
    coords = model$src$coords, sf = model$src$sf, crs = model$src$crs,
    na.action = model$na.action, threads = threads, range = rg,
    model = model_arrays(model)),
    class = "zelvan_gwr")
}

# Decimal text to doubles, correctly rounded (R's own reader may be an ulp
# off for 17-digit input).
parse_doubles <- function(x) .Call(C_zelvan_parse_doubles, as.character(x))

# What the tests and the maps need again: the arrays of the host library's
# call, the response's name with them.
model_arrays <- function(model)
  list(x = model$x, y = model$y, u = model$u, v = model$v, wt2 = model$wt2,
       names = model$names, response = model$response, rows = model$rows)
