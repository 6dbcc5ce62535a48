\name{gwr_simulate}
\alias{gwr_simulate}
\title{The classic simulated data set}
\description{
The data set of the command line's \code{--demo}: a 25 by 25 grid
(\eqn{u, v = 0, \dots, 24}, u fastest), \eqn{x_1, x_2} standard normal and
\eqn{y = \beta_0 + \beta_1 x_1 + \beta_2 x_2 + e}, \eqn{e} normal with
standard deviation 0.5, where \eqn{\beta_0 = 3}, \eqn{\beta_1 = 1 + (u +
v)/12} and \eqn{\beta_2 = 1 + (36 - (6 - u/2)^2)(36 - (6 - v/2)^2)/324}
(after Fotheringham, Brunsdon and Charlton 2002).
}
\usage{
gwr_simulate(seed = 20020101)
}
\arguments{
  \item{seed}{the generator's seed; the data are the same with every
    compiler and standard library.}
}
\value{
A data.frame with the columns \code{u}, \code{v}, \code{y}, \code{x1},
\code{x2} and the true coefficients \code{beta0}, \code{beta1},
\code{beta2}.
}
\examples{
d <- gwr_simulate()
head(d)
}
\keyword{datagen}
