# sf input: the coordinates come from the point geometry.

test_that("an sf object gives the numbers of the data.frame", {
  skip_if_not_installed("sf")
  data <- small_data()
  # A projected reference system given by its WKT, so no database is needed.
  crs <- sf::st_crs(sf::st_crs(3857)$wkt)
  pts <- sf::st_as_sf(data, coords = c("u", "v"), crs = crs, remove = FALSE)
  pts$u <- NULL
  pts$v <- NULL
  a <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), threads = 2)
  b <- gwr(y ~ x1 + x2, pts, threads = 2)
  expect_s3_class(b$SDF, "sf")
  expect_identical(coef(b), coef(a))
  expect_identical(b$diagnostic, a$diagnostic)
  expect_identical(b$search, a$search)
  cols <- setdiff(names(a$SDF), c("u", "v"))
  expect_identical(sf::st_drop_geometry(b$SDF)[cols], a$SDF[cols])
  expect_identical(unname(sf::st_coordinates(b$SDF)[, "X"]), data$u)

  new <- sf::st_as_sf(data.frame(u = c(2, 8), v = c(3, 7), x1 = 1, x2 = 0),
                      coords = c("u", "v"), crs = crs)
  pb <- predict(b, new)
  pa <- predict(a, data.frame(u = c(2, 8), v = c(3, 7), x1 = 1, x2 = 0))
  expect_s3_class(pb, "sf")
  expect_identical(pb$est_x1, pa$est_x1)
  expect_identical(pb$yhat, pa$yhat)
})

test_that("a geographic reference system is refused, asking for a projected one", {
  skip_if_not_installed("sf")
  data <- small_data()
  geo <- sf::st_as_sf(data, coords = c("u", "v"), crs = 4326)
  expect_error(gwr(y ~ x1 + x2, geo, bw = 10),
               "geographic coordinate reference system.*projected",
               class = "zelvan_error")
  expect_error(bw_gwr(y ~ x1 + x2, geo), "projected", class = "zelvan_error")
  line <- sf::st_sf(y = 1, geometry = sf::st_sfc(
    sf::st_linestring(matrix(c(0, 1, 0, 1), 2))))
  expect_error(gwr(y ~ 1, line, bw = 2), "must be POINT, not LINESTRING",
               class = "zelvan_error")
})

test_that("as_sf gives the listwise columns with the input's points", {
  skip_if_not_installed("sf")
  data <- small_data()
  crs <- sf::st_crs(sf::st_crs(3857)$wkt)
  pts <- sf::st_as_sf(data, coords = c("u", "v"), crs = crs)
  fit <- gwr(y ~ x1 + x2, pts, bw = 20, threads = 1)
  s <- as_sf(fit)
  expect_s3_class(s, "sf")
  expect_identical(sf::st_crs(s), crs)
  expect_identical(sf::st_coordinates(s), sf::st_coordinates(pts))
  expect_identical(s$est_x1, unname(coef(fit)[, "x1"]))
  expect_identical(s$local_r2, fit$SDF$local_r2)
  # A data.frame fit with its reference system given: the same table.
  dfit <- gwr(y ~ x1 + x2, data, coords = c("u", "v"), bw = 20, threads = 1)
  d <- as_sf(dfit, crs = crs)
  expect_identical(unname(sf::st_coordinates(d)[, "X"]), data$u)
  cols <- setdiff(names(sf::st_drop_geometry(s)), c("u", "v"))
  expect_identical(sf::st_drop_geometry(d)[cols], sf::st_drop_geometry(s)[cols])
  # GLM and multiscale fits of sf input are sf too.
  g <- read_cli_csv("glm-data.csv")
  gp <- sf::st_as_sf(g, coords = c("u", "v"), crs = crs)
  pg <- gwr_glm(y ~ x1 + offset(log(e)), gp, bw = 60, threads = 2)
  expect_s3_class(as_sf(pg), "sf")
  expect_bits(as_sf(pg)$est_x1,
              read_cli_csv("listwise-poisson.csv.gz")$est_x1)
  ms <- gwr_multiscale(y ~ x1 + x2, pts, bws = c(30, 20, 25), threads = 1)
  expect_s3_class(as_sf(ms), "sf")
  expect_identical(as_sf(ms)$est_x2, unname(ms$est[, "x2"]))
  expect_error(as_sf(dfit), "give its projected reference system",
               class = "zelvan_error")
  expect_error(as_sf(dfit, crs = 4326), "geographic", class = "zelvan_error")
  expect_error(as_sf(fit, crs = crs), "its reference system stays",
               class = "zelvan_error")
})
