\name{zelvan-package}
\alias{zelvan-package}
\alias{zelvan}
\docType{package}
\title{Exact and fast geographically weighted regression}
\description{
\code{\link{gwr}} calibrates a geographically weighted regression with a
bi-square kernel on a data.frame or an \code{sf} object of points, selecting
a fixed or adaptive bandwidth by AICc or cross-validation
(\code{\link{bw_gwr}}); its methods report, predict at new locations and
map the local coefficients. Every number is, bit for bit, what the command
line \code{zelvan-gwr} gives for the same data, whatever the number of
threads. The ten native routines underneath are callable directly
(\link{zelvan-entry-points}).
}
\keyword{package}
