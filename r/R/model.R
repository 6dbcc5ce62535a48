# Turning a formula and a data set into the arrays the host library takes,
# and the conditions raised on bad input.

# An error condition of class "zelvan_error", without the call: the message
# alone says what is wrong and how to mend it.
stop_z <- function(fmt, ...) {
  msg <- if (...length()) sprintf(fmt, ...) else fmt
  stop(structure(class = c("zelvan_error", "error", "condition"),
                 list(message = msg, call = NULL)))
}

quote_names <- function(x) paste0("\"", x, "\"", collapse = ", ")

# The coordinates and the attribute table of data; an sf object gives its
# point geometry, which must be in a projected reference system.
zelvan_coords <- function(data, coords, what = "data") {
  if (inherits(data, "sf")) {
    if (!requireNamespace("sf", quietly = TRUE))
      stop_z("%s is an sf object, but the sf package is not installed", what)
    if (!is.null(coords))
      stop_z("coords must be NULL for an sf object: the coordinates come from its geometry")
    if (isTRUE(sf::st_is_longlat(data)))
      stop_z(paste0(
        "%s has a geographic coordinate reference system (%s): the kernel ",
        "needs planar distances, not degrees; transform it to a projected ",
        "one first, e.g. sf::st_transform(%s, <EPSG code of a projected CRS>)"),
        what, format(sf::st_crs(data)$Name), what)
    geom <- sf::st_geometry(data)
    types <- unique(as.character(sf::st_geometry_type(geom)))
    if (!identical(types, "POINT"))
      stop_z(paste0("the geometry of %s must be POINT, not %s; ",
                    "sf::st_centroid() gives points for polygons"),
             what, paste(types, collapse = ", "))
    xy <- sf::st_coordinates(geom)
    return(list(table = sf::st_drop_geometry(data), u = unname(xy[, 1]),
                v = unname(xy[, 2]), sf = TRUE, crs = sf::st_crs(data),
                geometry = geom))
  }
  if (!is.data.frame(data))
    stop_z("%s must be a data.frame or an sf object of points, not %s",
           what, class(data)[1])
  # Two columns of numbers, one row per row of data.
  if (is.matrix(coords) || is.data.frame(coords)) {
    if (ncol(coords) != 2 || nrow(coords) != nrow(data))
      stop_z("a coords matrix must have 2 columns and one row per row of %s (%d); it is %d by %d",
             what, nrow(data), nrow(coords), ncol(coords))
    cm <- as.matrix(coords)
    if (!is.numeric(cm))
      stop_z("the coords matrix is not numeric")
    return(list(table = data, u = as.double(cm[, 1]), v = as.double(cm[, 2]),
                sf = FALSE, coords = NULL))
  }
  if (!is.character(coords) || length(coords) != 2)
    stop_z("coords must name the two coordinate columns of %s, e.g. coords = c(\"u\", \"v\"), or be a matrix of two columns",
           what)
  unknown <- setdiff(coords, names(data))
  if (length(unknown))
    stop_z("unknown column %s in coords; %s has the columns %s",
           quote_names(unknown), what, quote_names(names(data)))
  for (cn in coords)
    if (!is.numeric(data[[cn]]))
      stop_z("the coordinate column \"%s\" is not numeric", cn)
  list(table = data, u = as.double(data[[coords[1]]]),
       v = as.double(data[[coords[2]]]), sf = FALSE, coords = coords)
}

# A column of the table named by a string, or one number per row.
column_values <- function(value, table, what, meaning) {
  if (is.character(value) && length(value) == 1) {
    if (!(value %in% names(table)))
      stop_z("unknown column \"%s\" in %s; data has the columns %s",
             value, what, quote_names(names(table)))
    value <- table[[value]]
  }
  if (!is.numeric(value) || is.matrix(value) || length(value) != nrow(table))
    stop_z("%s must name a column of data or hold %s per row of data (%d)",
           what, meaning, nrow(table))
  as.double(value)
}

# Formula variables that are neither a column of the table nor an object
# the formula's environment can see.
check_columns <- function(formula, table, what = "data") {
  vars <- setdiff(all.vars(formula), ".")
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame()
  unknown <- vars[!(vars %in% names(table)) &
                  !vapply(vars, exists, logical(1), envir = env)]
  if (length(unknown))
    stop_z("unknown column %s in the formula; %s has the columns %s",
           quote_names(unknown), what, quote_names(names(table)))
}

check_finite_coords <- function(u, v, rows, what) {
  for (a in list(list(u, "first"), list(v, "second"))) {
    bad <- which(!is.finite(a[[1]]))
    if (length(bad))
      stop_z("the %s coordinate of %s row %s is not finite (%s); every coordinate must be a finite number",
             a[[2]], what, rows[bad[1]], format(a[[1]][bad[1]]))
  }
}

# The model: x (n by m), y, u, v, the column names the host library reports
# (the intercept as "Intercept"), the rows of data kept and those dropped.
# The prior weights (weights: a column's name or n numbers) take part in
# na.action; so do the formula's offset() terms, kept in $offset: the log of
# the expected counts (NULL without any), $offset_terms their text and
# $expected the counts themselves, exactly the argument of log() when the
# formula has one term offset(log(...)).
zelvan_model <- function(formula, data, coords, na.action, weights = NULL) {
  if (!inherits(formula, "formula") || length(formula) != 3)
    stop_z("formula must be a two-sided formula, such as y ~ x1 + x2")
  src <- zelvan_coords(data, coords)
  table <- src$table
  check_columns(formula, table)
  w <- if (is.null(weights)) rep(1, nrow(table)) else
    column_values(weights, table, "weights", "one prior weight")
  expected <- offset_expected(formula, table)
  mf <- tryCatch(
    do.call(stats::model.frame,
            list(formula = formula, data = table, na.action = na.action,
                 drop.unused.levels = TRUE, zelvan_u = src$u, zelvan_v = src$v,
                 zelvan_w = w)),
    error = function(e) stop_z("the formula cannot be evaluated on data: %s",
                               conditionMessage(e)))
  dropped <- attr(mf, "na.action")
  keep <- seq_len(nrow(table))
  if (length(dropped)) keep <- keep[-as.integer(dropped)]
  rows <- row.names(table)[keep]
  y <- model.response(mf)
  if (!is.numeric(y) || is.matrix(y))
    stop_z("the response must be one numeric variable")
  mt <- attr(mf, "terms")
  x <- model.matrix(mt, mf)
  if (ncol(x) == 0) stop_z("the formula gives the model no column")
  u <- as.double(mf[["(zelvan_u)"]])
  v <- as.double(mf[["(zelvan_v)"]])
  wt2 <- as.double(mf[["(zelvan_w)"]])
  check_finite_coords(u, v, rows, "data")
  offset <- model.offset(mf)
  offset_terms <- character()
  if (!is.null(offset)) {
    vars <- attr(mt, "variables")
    offset_terms <- vapply(attr(mt, "offset"), function(k)
      paste(deparse(vars[[k + 1]]), collapse = " "), character(1))
    offset <- as.double(offset)
  }
  bad <- which(!is.finite(y))
  if (length(bad))
    stop_z("the response of data row %s is not finite (%s)", rows[bad[1]],
           format(y[bad[1]]))
  bad <- which(!is.finite(x), arr.ind = TRUE)
  if (length(bad))
    stop_z("column \"%s\" of the model is not finite in data row %s (%s)",
           colnames(x)[bad[1, 2]], rows[bad[1, 1]], format(x[bad[1, 1], bad[1, 2]]))
  if (length(dropped))
    message(sprintf("gwr: %d row%s with missing values dropped by na.action (row%s %s%s)",
                    length(dropped), if (length(dropped) > 1) "s" else "",
                    if (length(dropped) > 1) "s" else "",
                    paste(utils::head(names(dropped), 20), collapse = ", "),
                    if (length(dropped) > 20) ", ..." else ""))
  names <- colnames(x)
  names[names == "(Intercept)"] <- "Intercept"
  storage.mode(x) <- "double"
  list(x = x, y = as.double(y), u = u, v = v, wt2 = wt2, names = names,
       offset = offset, offset_terms = offset_terms,
       expected = if (is.null(offset) || is.null(expected)) NULL else
         expected[keep],
       response = names(mf)[1], terms = mt,
       xlevels = .getXlevels(mt, mf), contrasts = attr(x, "contrasts"),
       keep = keep, rows = rows, na.action = dropped, src = src)
}

# Runs a .Call routine of the host library; a failure becomes a condition.
# Messages naming an observation (counted among the rows kept) name the row
# of data as well.
host_call <- function(routine, model, ...) {
  # The names carry the response's, which the library's messages name.
  names <- model$names
  attr(names, "response") <- model$response
  r <- .Call(routine, model$x, model$y, model$u, model$v, model$wt2, names,
             ...)
  if (isTRUE(r$interrupted)) raise_interrupt()
  if (!is.null(r$error)) {
    msg <- r$error
    at <- regmatches(msg, regexec("observation ([0-9]+)", msg))[[1]]
    if (length(at) == 2) {
      i <- as.integer(at[2])
      if (i >= 1 && i <= length(model$rows) &&
          !identical(model$rows[i], as.character(i)))
        msg <- sub(at[1], sprintf("%s (data row %s)", at[1], model$rows[i]),
                   msg, fixed = TRUE)
    }
    stop_z("%s", msg)
  }
  # Figures a sound fit may leave undefined (NaN or infinite), named.
  for (w in r$warnings) warning(w, call. = FALSE)
  r
}

check_threads <- function(threads) {
  if (!is.numeric(threads) || length(threads) != 1 || !is.finite(threads) ||
      threads < 0 || threads != round(threads))
    stop_z("threads must be 0 (one per core) or a positive whole number")
  as.integer(threads)
}

# A Ctrl-C caught while the host library ran, raised once its C++ work has
# unwound: handlers for "interrupt" see it, then R returns to the top level
# as after any interrupt.
raise_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

# The expected counts of a formula whose one offset term is offset(log(E)):
# E evaluated on the table, so that the fit sees the very numbers the
# command line's --offset E reads (exp(log(E)) may differ from E in the
# last bit). NULL for any other offset, or none.
offset_expected <- function(formula, table) {
  mt <- terms(formula, data = table)
  k <- attr(mt, "offset")
  if (length(k) != 1) return(NULL)
  term <- attr(mt, "variables")[[k + 1]]
  inner <- term[[2]]
  if (length(term) != 2 || !is.call(inner) || !identical(inner[[1]], as.name("log")) ||
      length(inner) != 2)
    return(NULL)
  env <- environment(formula)
  if (is.null(env)) env <- parent.frame()
  e <- tryCatch(eval(inner[[2]], table, env), error = function(e) NULL)
  if (!is.numeric(e) || length(e) != nrow(table)) return(NULL)
  as.double(e)
}

# Refuses the formula's offset where the model has no use for one.
refuse_offset <- function(model, what) {
  if (length(model$offset_terms))
    stop_z(paste0("the formula has %s, but %s takes no offset; an offset ",
                  "goes with gwr_glm(family = \"poisson\") only"),
           paste(model$offset_terms, collapse = " and "), what)
}

# GWmodel's habits: the kernel and the criterion by its names.
check_kernel <- function(kernel) {
  if (!is.character(kernel) || length(kernel) != 1 ||
      !identical(tolower(kernel), "bisquare"))
    stop_z(paste0("kernel = %s is not offered: zelvan fits with the ",
                  "bi-square kernel only (kernel = \"bisquare\")"),
           paste(deparse(kernel), collapse = " "))
  "bisquare"
}

# The criterion of the search: approach (GWmodel's name) or criterion.
check_criterion <- function(criterion, approach, offered) {
  given <- if (!is.null(approach)) approach else criterion
  if (is.null(given)) return(offered[1])
  if (!is.character(given) || length(given) != 1)
    stop_z("approach must be one of %s", quote_names(offered))
  hit <- offered[toupper(offered) == toupper(given)]
  if (!length(hit))
    stop_z("approach = \"%s\" is not offered here; give one of %s",
           given, quote_names(offered))
  hit
}
