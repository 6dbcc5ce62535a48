# Methods for "zelvan_gwr" objects.

# The search as the command line prints it.
search_text <- function(sel) {
  if (is.null(sel)) return(character())
  crit <- sel$criterion
  tr <- sel$trials
  # As C prints them: inf, not Inf.
  score <- sprintf("%.10g", tr[[2]])
  score[tr[[2]] %in% Inf] <- "inf"
  score[tr[[2]] %in% -Inf] <- "-inf"
  why <- ifelse(nzchar(tr$undefined), paste0(" (", tr$undefined, ")"), "")
  if (sel$kind == "adaptive") {
    head <- sprintf("Bandwidth search by %s, adaptive: K from %d to %d",
                    crit, as.integer(sel$lower), as.integer(sel$upper))
    lines <- sprintf("  K = %-10d %s = %s%s", as.integer(tr$bandwidth),
                     crit, score, why)
  } else {
    head <- sprintf("Bandwidth search by %s, fixed: from %s to %s", crit,
                    shortest(sel$lower), shortest(sel$upper))
    lines <- sprintf("  bandwidth = %-14.8g %s = %s%s", tr$bandwidth, crit,
                     score, why)
  }
  searched <- strsplit(sel$searched, "\n", fixed = TRUE)[[1]]
  c(head, lines, searched,
    sprintf("Selected: %s (%s = %.10g)", describe_bandwidth(sel$kind, sel$best),
            crit, sel$score), "")
}

print.zelvan_gwr <- function(x, ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  if (length(x$na.action))
    cat(length(x$na.action), " row(s) with missing values dropped\n", sep = "")
  cat("\n")
  txt <- search_text(x$selection)
  if (length(txt)) cat(txt, sep = "\n")
  cat(x$report)
  invisible(x)
}

print.zelvan_global <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  cat("Global regression (weighted least squares), ", x$n,
      " observations\n\n", sep = "")
  stats::printCoefmat(x$coefficients, digits = digits)
  cat("\nResidual standard error: ", format(signif(x$sigma, digits)),
      " on ", x$df, " degrees of freedom\n", sep = "")
  cat("Multiple R-squared: ", formatC(x$r.squared, digits = digits),
      ",\tAdjusted R-squared: ", formatC(x$adj.r.squared, digits = digits),
      "\nAICc: ", format(signif(x$AICc, digits + 3)), "\n", sep = "")
  invisible(x)
}

summary.zelvan_gwr <- function(object, ...) {
  five <- function(a) {
    q <- stats::quantile(a, c(0, 0.25, 0.5, 0.75, 1), names = FALSE, type = 7)
    setNames(q, c("Min.", "1st Qu.", "Median", "3rd Qu.", "Max."))
  }
  local <- t(apply(object$coefficients, 2, five))
  structure(list(call = object$call, global = object$global,
                 local = local, diagnostic = object$diagnostic,
                 bandwidth = describe_bandwidth(
                   if (object$adaptive) "adaptive" else "fixed",
                   object$bandwidth),
                 n = nrow(object$coefficients),
                 dropped = length(object$na.action)),
            class = "summary.zelvan_gwr")
}

print.summary.zelvan_gwr <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  print(x$global, digits = digits)
  cat("\nGeographically weighted regression, bi-square kernel, ",
      x$bandwidth, "\n", x$n, " observations", sep = "")
  if (x$dropped) cat(" (", x$dropped, " dropped for missing values)", sep = "")
  cat("\n\nLocal coefficients:\n")
  print(signif(x$local, digits))
  cat("\nDiagnostics:\n")
  d <- unlist(x$diagnostic)
  print(signif(d, digits + 3))
  invisible(x)
}

coef.zelvan_gwr <- function(object, ...) object$coefficients

fitted.zelvan_gwr <- function(object, ...) object$fitted.values

residuals.zelvan_gwr <- function(object, ...) object$residuals

# Local coefficients at new locations, each from gwreg_ at the calibration's
# bandwidth: the same distance, or the distance from the location to its
# K-th nearest observation (adapt_ with the rank K).
predict.zelvan_gwr <- function(object, newdata, coords = object$coords, ...) {
  if (missing(newdata) || is.null(newdata)) return(fitted(object))
  cal <- object$model
  pts <- new_points(object, newdata, coords)
  src <- pts$src
  table <- pts$table
  rows <- pts$rows
  x0 <- pts$x0
  n0 <- nrow(table)
  n <- length(cal$y)
  m <- ncol(cal$x)

  bw <- if (object$adaptive) {
    q <- if (n == 1) 0 else (object$bandwidth - 1) / (n - 1)
    adapt_(cal$u, cal$v, src$u, src$v, q = q)$bw
  } else {
    rep(object$bandwidth, n0)
  }
  g <- gwreg_(cal$x, cal$y, cal$u, cal$v, src$u, src$v, bw, wt2 = cal$wt2)
  b <- matrix(g$b, n0, m, dimnames = list(rows, colnames(cal$x)))

  # A fit is singular when gwreg_ says so, or when fewer than m observations
  # have a positive kernel weight (formed here as the module forms it).
  ok <- g$ok == 1L
  for (i in which(ok)) {
    du <- (src$u[i] - cal$u) * (src$u[i] - cal$u)
    dv <- (src$v[i] - cal$v) * (src$v[i] - cal$v)
    d2 <- du + dv
    bw2 <- bw[i] * bw[i]
    positive <- if (bw2 == 0) d2 == 0 else
      d2 <= bw2 & (1 - d2 / bw2) * (1 - d2 / bw2) > 0
    positive <- positive & cal$wt2 > 0
    if (sum(positive) < m) ok[i] <- FALSE
  }
  if (!all(ok)) {
    bad <- which(!ok)
    b[bad, ] <- NA_real_
    warning(sprintf(paste0(
      "the local fit is singular at %d of the %d new locations (first: ",
      "newdata row %s) with %s; their coefficients are NA"),
      length(bad), n0, rows[bad[1]],
      describe_bandwidth(if (object$adaptive) "adaptive" else "fixed",
                         object$bandwidth)), call. = FALSE)
  }
  cols <- list()
  for (k in seq_len(m)) cols[[paste0("est_", cal$names[k])]] <- unname(b[, k])
  if (!is.null(x0)) {
    # Summed in column order from 0, as the host library forms x_i b_i.
    f <- numeric(n0)
    for (k in seq_len(m)) f <- x0[, k] * b[, k] + f
    cols$yhat <- unname(f)
  }
  cols$bandwidth <- bw
  out <- cbind(table, as.data.frame(cols, check.names = FALSE,
                                    row.names = rows))
  if (src$sf) out <- sf::st_sf(out, geometry = src$geometry)
  out
}

# The new locations of newdata (data.frame or sf, as the calibration's
# data was) and, when newdata holds the model's variables, the design there
# (x0; NULL without any of them). Offset terms are left out of the design.
new_points <- function(object, newdata, coords) {
  if (inherits(newdata, "sf")) {
    if (!object$sf)
      stop_z("the model was calibrated on a data.frame; newdata must be one too, with the columns %s",
             quote_names(coords))
    if (!is.na(object$crs) && sf::st_crs(newdata) != object$crs)
      stop_z("newdata has another coordinate reference system than the calibration data; use sf::st_transform(newdata, sf::st_crs(<calibration data>))")
    src <- zelvan_coords(newdata, NULL, "newdata")
  } else {
    if (object$sf)
      stop_z("the model was calibrated on an sf object; newdata must be an sf object of points too")
    src <- zelvan_coords(newdata, coords, "newdata")
  }
  table <- src$table
  rows <- row.names(table)
  check_finite_coords(src$u, src$v, rows, "newdata")
  mt <- delete.response(object$terms)
  if (length(attr(mt, "offset"))) {
    labels <- attr(mt, "term.labels")
    mt <- delete.response(terms(stats::reformulate(
      if (length(labels)) labels else "1",
      intercept = attr(mt, "intercept") == 1), data = table))
  }
  vars <- all.vars(mt)
  present <- vars %in% names(table)
  x0 <- NULL
  if (any(present) || length(vars) == 0) {
    if (!all(present))
      stop_z("unknown column %s in newdata (the model's variables; give all of them for fitted values, or none for the coefficients alone)",
             quote_names(vars[!present]))
    mf <- model.frame(mt, table, na.action = stats::na.pass,
                      xlev = object$xlevels)
    x0 <- model.matrix(mt, mf, contrasts.arg = object$contrasts)
  }
  list(src = src, table = table, rows = rows, x0 = x0)
}

# A map of one column of $SDF at the observations' coordinates: a
# coefficient by its name (its estimate), or any numeric column such as
# "t_x1" or "local_r2".
plot.zelvan_gwr <- function(x, y = NULL, ...)
  map_fit(x, y, describe_bandwidth(fit_kind(x), x$bandwidth), ...)

map_fit <- function(x, what, subtitle, ...) {
  cal <- x$model
  if (is.null(what))
    what <- if (length(cal$names) > 1) cal$names[2] else cal$names[1]
  key <- what
  if (what == "(Intercept)") key <- "Intercept"
  sdf <- plain_table(x$SDF)
  col <- if (paste0("est_", key) %in% names(sdf)) paste0("est_", key) else key
  if (!(col %in% names(sdf)) || !is.numeric(sdf[[col]]))
    stop_z("nothing to map called \"%s\"; give a coefficient (%s) or a numeric column of $SDF",
           what, quote_names(cal$names))
  value <- sdf[[col]]
  shown <- is.finite(value)
  if (!any(shown))
    stop_z("the column \"%s\" has no finite value to map", col)
  lim <- range(value[shown])
  diverging <- lim[1] < 0 && lim[2] > 0
  ncol <- 64
  if (diverging) {
    r <- max(abs(lim))
    lim <- c(-r, r)
    pal <- hcl.colors(ncol, "Blue-Red 3")
  } else {
    pal <- hcl.colors(ncol, "viridis")
  }
  idx <- if (lim[2] > lim[1])
    1 + floor((ncol - 1) * (value - lim[1]) / (lim[2] - lim[1])) else
      rep(ncol %/% 2, length(value))
  op <- par(no.readonly = TRUE)
  on.exit(par(op))
  layout(matrix(1:2, 1), widths = c(5, 1))
  par(mar = c(4, 4, 3, 1))
  plot(cal$u, cal$v, type = "n", asp = 1, xlab = "", ylab = "", ...)
  points(cal$u[shown], cal$v[shown], pch = 19, col = pal[idx[shown]], cex = 1)
  title(main = col, sub = subtitle)
  par(mar = c(4, 0.5, 3, 3))
  image(1, seq(lim[1], lim[2], length.out = ncol), t(seq_len(ncol)),
        col = pal, axes = FALSE, xlab = "", ylab = "")
  axis(4, las = 1)
  invisible(x)
}

# New locations are fitted for the Gaussian model, as the command line's
# --predict does.
no_new_locations <- function(model)
  stop_z(paste0("predict() at new locations is offered for gwr() fits; a fit ",
                "of %s predicts at its observations only (omit newdata)"),
         model)
