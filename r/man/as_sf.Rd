\name{as_sf}
\alias{as_sf}
\title{The results of a fit as an sf object}
\description{
The listwise table of a fit (its \code{SDF}: the rows of the data used with
every local column) as an \code{sf} object of points, as GWmodel users get
an SDF.
}
\usage{
as_sf(x, crs = NULL)
}
\arguments{
  \item{x}{a fit of \code{\link{gwr}}, \code{\link{gwr_glm}} or
    \code{\link{gwr_multiscale}}.}
  \item{crs}{for a fit of a data.frame, the projected reference system of
    its coordinates (anything \code{sf::st_crs} takes); for a fit of an
    \code{sf} object \code{NULL}: its reference system stays.}
}
\value{
An \code{sf} object: for an \code{sf} input the fit's \code{SDF} with the
input's geometry; for a data.frame the \code{SDF} with points at the fit's
coordinates. It needs the \code{sf} package.
}
\seealso{\code{\link{gwr}}}
\examples{
if (requireNamespace("sf", quietly = TRUE)) {
  d <- gwr_simulate()
  fit <- gwr(y ~ x1 + x2, d, coords = c("u", "v"), bw = 46, threads = 2)
  s <- as_sf(fit, crs = sf::st_crs(sf::st_crs(3857)$wkt))
  s[1:3, c("est_x1", "t_x1", "local_r2")]
}
}
\keyword{spatial}
