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
  if (!is.character(coords) || length(coords) != 2)
    stop_z("coords must name the two coordinate columns of %s, e.g. coords = c(\"u\", \"v\")",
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
zelvan_model <- function(formula, data, coords, na.action) {
  if (!inherits(formula, "formula") || length(formula) != 3)
    stop_z("formula must be a two-sided formula, such as y ~ x1 + x2")
  src <- zelvan_coords(data, coords)
  table <- src$table
  check_columns(formula, table)
  mf <- tryCatch(
    do.call(stats::model.frame,
            list(formula = formula, data = table, na.action = na.action,
                 drop.unused.levels = TRUE, zelvan_u = src$u, zelvan_v = src$v)),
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
  check_finite_coords(u, v, rows, "data")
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
  list(x = x, y = as.double(y), u = u, v = v, names = names,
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
  r <- .Call(routine, model$x, model$y, model$u, model$v,
             rep(1, length(model$y)), names, ...)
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
