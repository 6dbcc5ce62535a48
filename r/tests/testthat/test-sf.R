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
