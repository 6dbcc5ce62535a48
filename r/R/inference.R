# The tests and diagnostics of a fitted model, each recalibrated by the host
# library at the fit's bandwidth (the same bits as the fit): the GWR ANOVA,
# the F tests, the Monte Carlo test and local collinearity.

fit_kind <- function(fit) if (fit$adaptive) "adaptive" else "fixed"

check_gaussian_fit <- function(fit, what) {
  if (!inherits(fit, "zelvan_gwr"))
    stop_z("%s takes a fit of gwr(), not %s", what, class(fit)[1])
}

# The host library's call on the arrays the fit was calibrated on.
refit_call <- function(routine, fit, ...) host_call(routine, fit$model, ...)

gwr_anova <- function(fit) {
  check_gaussian_fit(fit, "gwr_anova")
  r <- refit_call(C_zelvan_anova, fit, fit_kind(fit), fit$bandwidth,
                  fit$threads)
  table <- data.frame(SS = r$ss, df = r$df, MS = r$ms,
                      F = c(NA, r$f, NA), p = c(NA, r$p, NA),
                      row.names = c("global residuals", "GWR improvement",
                                    "GWR residuals"))
  structure(list(table = table, F = r$f, p = r$p, report = r$report),
            class = "zelvan_report")
}

gwr_f_tests <- function(fit) {
  check_gaussian_fit(fit, "gwr_f_tests")
  r <- refit_call(C_zelvan_ftests, fit, fit_kind(fit), fit$bandwidth,
                  fit$threads)
  table <- NULL
  if (r$computed)
    table <- data.frame(F = r$F, df1 = r$df1, df2 = r$df2, p = r$p,
                        row.names = c("F1", "F2",
                                      paste0("F3 ", fit$model$names)))
  structure(list(computed = r$computed, reason = r$reason, table = table,
                 delta1 = r$delta1, delta2 = r$delta2, nu1 = r$nu1,
                 nu2 = r$nu2, tr_r0 = r$tr_r0,
                 gamma1 = setNames(r$gamma1, fit$model$names[seq_along(r$gamma1)]),
                 gamma2 = setNames(r$gamma2, fit$model$names[seq_along(r$gamma2)]),
                 v2 = setNames(r$v2, fit$model$names[seq_along(r$v2)]),
                 report = r$report),
            class = "zelvan_report")
}

gwr_montecarlo <- function(fit, replicates = 99, seed = 19980101,
                           reselect = !is.null(fit$selection)) {
  check_gaussian_fit(fit, "gwr_montecarlo")
  if (!is.numeric(replicates) || length(replicates) != 1 ||
      !is.finite(replicates) || replicates < 1 ||
      replicates != round(replicates))
    stop_z("replicates must be a whole number, at least 1")
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) ||
      seed < 0 || seed != round(seed) || seed >= 2^53)
    stop_z("seed must be a whole number from 0 to 2^53")
  check_flag(reselect, "reselect")
  criterion <- if (is.null(fit$selection)) "AICc" else fit$selection$criterion
  r <- refit_call(C_zelvan_montecarlo, fit, fit_kind(fit), fit$bandwidth,
                  fit$threads, as.double(replicates), as.double(seed),
                  reselect, criterion, as.double(fit$range))
  nm <- fit$model$names
  structure(list(
    table = data.frame(variance = r$observed, exceeded = r$exceed, p = r$p,
                       row.names = nm),
    p = setNames(r$p, nm),
    replicates = matrix(r$replicate, replicates, length(nm),
                        dimnames = list(NULL, nm)),
    seed = seed, reselect = reselect, report = r$report),
    class = "zelvan_report")
}

gwr_collinearity <- function(fit) {
  if (!inherits(fit, c("zelvan_gwr", "zelvan_glm")))
    stop_z("gwr_collinearity takes a fit of gwr() or gwr_glm(), not %s",
           class(fit)[1])
  sdf <- plain_table(fit$SDF)
  r <- refit_call(C_zelvan_collinearity, fit, sdf$bandwidth, fit$threads)
  nm <- fit$model$names
  n <- length(fit$model$y)
  cov <- nm[r$covariates]
  cols <- list(cond_number = r$condition)
  for (k in seq_along(nm))
    cols[[paste0("vdp_", nm[k])]] <- r$vdp[(k - 1) * n + seq_len(n)]
  for (a in seq_along(cov))
    cols[[paste0("vif_", cov[a])]] <- r$vif[(a - 1) * n + seq_len(n)]
  e <- 0
  for (a in seq_along(cov)) for (b in seq_along(cov)) if (a < b) {
    cols[[paste0("corr_", cov[a], "_", cov[b])]] <- r$corr[e * n + seq_len(n)]
    e <- e + 1
  }
  structure(list(
    local = as.data.frame(cols, check.names = FALSE,
                          row.names = row.names(sdf)),
    share_above_30 = r$share_above_30, report = r$report),
    class = "zelvan_report")
}

print.zelvan_report <- function(x, ...) {
  cat(sub("^\n", "", x$report))
  invisible(x)
}

# The SDF without its geometry.
plain_table <- function(sdf)
  if (inherits(sdf, "sf")) sf::st_drop_geometry(sdf) else sdf

as_sf <- function(x, crs = NULL) {
  if (!inherits(x, c("zelvan_gwr", "zelvan_glm", "zelvan_multiscale")))
    stop_z("as_sf takes a fit of gwr(), gwr_glm() or gwr_multiscale(), not %s",
           class(x)[1])
  if (!requireNamespace("sf", quietly = TRUE))
    stop_z("as_sf needs the sf package, which is not installed")
  if (inherits(x$SDF, "sf")) {
    if (!is.null(crs))
      stop_z("the fit's data was an sf object: its reference system stays; transform the result with sf::st_transform instead of crs =")
    return(x$SDF)
  }
  if (is.null(crs))
    stop_z("the fit's data was a data.frame: give its projected reference system, as_sf(fit, crs = <EPSG code or sf::st_crs>)")
  crs <- sf::st_crs(crs)
  if (isTRUE(sf::st_is_longlat(crs)))
    stop_z("crs is a geographic reference system; the coordinates of a fit are planar")
  xy <- data.frame(zelvan_u = x$model$u, zelvan_v = x$model$v)
  sf::st_as_sf(cbind(x$SDF, xy), coords = c("zelvan_u", "zelvan_v"),
               crs = crs)
}
