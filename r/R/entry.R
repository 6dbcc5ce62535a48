# The ten entry points through .C(). Each wrapper takes the entry point's
# arguments by name, in its order, coerces them to the types the routine
# reads (double, 32-bit int, and single precision for the determinant of
# minv_) and checks every array against the counts, so no call reads or
# writes outside its arrays. Outputs and workspace left NULL are allocated
# (zeros) at the size the counts call for. The result is the list .C()
# returns: every argument as the routine left it.

# Per entry point: each argument's type ("d" double, "i" int, "s" single,
# "n" a count) and, for arrays, the length the counts call for.
entry_args <- list(
  minv_ = list(a = c("d", "n*n"), n = "n", d = c("s", "1"), l = c("i", "n"),
               m = c("i", "n")),
  fitreg_ = list(x = c("d", "n*m"), y = c("d", "n"), wt = c("d", "n"),
                 xtx = c("d", "m*m"), xty = c("d", "m"), rx = c("d", "m*m"),
                 xtxinv = c("d", "m*m"), b = c("d", "m"), n = "n", m = "n",
                 lw = c("i", "m"), mw = c("i", "m"), ifail = c("i", "1")),
  fitse_ = list(x = c("d", "n*m"), y = c("d", "n"), wt = c("d", "n"),
                xtx = c("d", "m*m"), xty = c("d", "m"), rx = c("d", "m*m"),
                xtxinv = c("d", "m*m"), xtxinvx = c("d", "m*n"),
                b = c("d", "m"), seb = c("d", "m"), n = "n", m = "n",
                lw = c("i", "m"), mw = c("i", "m"), ifail = c("i", "1")),
  gwreg_ = list(x = c("d", "n1*m"), y = c("d", "n1"), u = c("d", "n1"),
                v = c("d", "n1"), uout = c("d", "n2"), vout = c("d", "n2"),
                bw = c("d", "n2"), wt = c("d", "n1"), wt2 = c("d", "n1"),
                xtx = c("d", "m*m"), xty = c("d", "m"), rx = c("d", "m*m"),
                xtxinv = c("d", "m*m"), b = c("d", "n2*m"),
                btmp = c("d", "m"), n1 = "n", n2 = "n", m = "n",
                lw = c("i", "m"), mw = c("i", "m"), ok = c("i", "n2")),
  gwregse_ = list(x = c("d", "n1*m"), y = c("d", "n1"), u = c("d", "n1"),
                  v = c("d", "n1"), uout = c("d", "n2"), vout = c("d", "n2"),
                  bw = c("d", "n2"), wt = c("d", "n1"), wt2 = c("d", "n1"),
                  xtx = c("d", "m*m"), xty = c("d", "m"), rx = c("d", "m*m"),
                  xtxinv = c("d", "m*m"), xtxinvx = c("d", "m*n1"),
                  b = c("d", "n2*m"), seb = c("d", "n2*m"),
                  btmp = c("d", "m"), sebtmp = c("d", "m"), n1 = "n",
                  n2 = "n", m = "n", lw = c("i", "m"), mw = c("i", "m"),
                  ok = c("i", "n2")),
  trhat_ = list(x = c("d", "n1*m"), y = c("d", "n1"), u = c("d", "n1"),
                v = c("d", "n1"), trace = c("d", "1"), bw = c("d", "n1"),
                wt = c("d", "n1"), wt2 = c("d", "n1"), xtx = c("d", "m*m"),
                xty = c("d", "m"), rx = c("d", "m*m"),
                xtxinv = c("d", "m*m"), btmp = c("d", "m"), n1 = "n",
                m = "n", lw = c("i", "m"), mw = c("i", "m"),
                ok = c("i", "1")),
  hatmat_ = list(x = c("d", "n1*m"), y = c("d", "n1"), u = c("d", "n1"),
                 v = c("d", "n1"), h = c("d", "n1*n1"), bw = c("d", "n1"),
                 wt = c("d", "n1"), wt2 = c("d", "n1"), xtx = c("d", "m*m"),
                 xty = c("d", "m"), rx = c("d", "m*m"),
                 xtxinv = c("d", "m*m"), btmp = c("d", "m"), n1 = "n",
                 m = "n", lw = c("i", "m"), mw = c("i", "m"),
                 ok = c("i", "1")),
  psort_ = list(a = c("d", "n"), n = "n", ind = c("i", "ni"), ni = "n"),
  adapt_ = list(u = c("d", "n1"), v = c("d", "n1"), uout = c("d", "n2"),
                vout = c("d", "n2"), bw = c("d", "n2"), d = c("d", "n1"),
                q = c("d", "1"), n1 = "n", n2 = "n"),
  mpip_ = list(xpol = c("d", "npol"), ypol = c("d", "npol"), npol = "n",
               xpt = c("d", "npt"), ypt = c("d", "npt"), npt = "n",
               result = c("i", "npt"))
)

# Checks and coerces the arguments in env, then calls the entry point.
call_entry <- function(name, env) {
  layout <- entry_args[[name]]
  counts <- list()
  for (a in names(layout)) if (identical(layout[[a]], "n")) {
    x <- env[[a]]
    if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) ||
        abs(x) > .Machine$integer.max)
      stop_z("%s: %s must be one whole number that fits a 32-bit int", name, a)
    counts[[a]] <- as.integer(x)
  }
  # A count of zero or less asks for no element.
  sizes <- lapply(counts, function(k) max(as.double(k), 0))
  args <- list()
  for (a in names(layout)) {
    s <- layout[[a]]
    if (identical(s, "n")) {
      args[[a]] <- counts[[a]]
      next
    }
    size <- eval(str2lang(s[2]), sizes)
    x <- env[[a]]
    if (is.null(x)) {
      if (size > .Machine$integer.max)
        stop_z("%s: %s would need %.0f elements", name, a, size)
      x <- numeric(size)
    }
    if (!is.numeric(x) && !is.logical(x))
      stop_z("%s: %s must be numeric", name, a)
    if (length(x) < size)
      stop_z("%s: %s has %d elements, fewer than the %.0f the counts call for",
             name, a, length(x), size)
    args[[a]] <- switch(s[1], d = as.double(x), i = as.integer(x),
                        s = as.single(x))
  }
  sym <- get(paste0("C_", name), envir = topenv())
  r <- do.call(.C, c(list(sym), args))
  if (name == "minv_") r$d <- as.double(r$d)
  r
}

minv_ <- function(a, n = as.integer(sqrt(length(a))), d = 0, l = NULL,
                  m = NULL)
  call_entry("minv_", environment())

fitreg_ <- function(x, y, wt, xtx = NULL, xty = NULL, rx = NULL,
                    xtxinv = NULL, b = NULL, n = length(y),
                    m = length(x) %/% max(n, 1), lw = NULL, mw = NULL,
                    ifail = 0L)
  call_entry("fitreg_", environment())

fitse_ <- function(x, y, wt, xtx = NULL, xty = NULL, rx = NULL,
                   xtxinv = NULL, xtxinvx = NULL, b = NULL, seb = NULL,
                   n = length(y), m = length(x) %/% max(n, 1), lw = NULL,
                   mw = NULL, ifail = 0L)
  call_entry("fitse_", environment())

gwreg_ <- function(x, y, u, v, uout, vout, bw, wt = NULL,
                   wt2 = rep(1, length(y)), xtx = NULL, xty = NULL,
                   rx = NULL, xtxinv = NULL, b = NULL, btmp = NULL,
                   n1 = length(y), n2 = length(uout),
                   m = length(x) %/% max(n1, 1), lw = NULL, mw = NULL,
                   ok = NULL)
  call_entry("gwreg_", environment())

gwregse_ <- function(x, y, u, v, uout, vout, bw, wt = NULL,
                     wt2 = rep(1, length(y)), xtx = NULL, xty = NULL,
                     rx = NULL, xtxinv = NULL, xtxinvx = NULL, b = NULL,
                     seb = NULL, btmp = NULL, sebtmp = NULL,
                     n1 = length(y), n2 = length(uout),
                     m = length(x) %/% max(n1, 1), lw = NULL, mw = NULL,
                     ok = NULL)
  call_entry("gwregse_", environment())

trhat_ <- function(x, y = NULL, u, v, trace = 0, bw, wt = NULL,
                   wt2 = rep(1, length(u)), xtx = NULL, xty = NULL,
                   rx = NULL, xtxinv = NULL, btmp = NULL, n1 = length(u),
                   m = length(x) %/% max(n1, 1), lw = NULL, mw = NULL,
                   ok = 0L)
  call_entry("trhat_", environment())

hatmat_ <- function(x, y = NULL, u, v, h = NULL, bw, wt = NULL,
                    wt2 = rep(1, length(u)), xtx = NULL, xty = NULL,
                    rx = NULL, xtxinv = NULL, btmp = NULL, n1 = length(u),
                    m = length(x) %/% max(n1, 1), lw = NULL, mw = NULL,
                    ok = 0L)
  call_entry("hatmat_", environment())

psort_ <- function(a, n = length(a), ind, ni = length(ind))
  call_entry("psort_", environment())

adapt_ <- function(u, v, uout, vout, bw = NULL, d = NULL, q,
                   n1 = length(u), n2 = length(uout))
  call_entry("adapt_", environment())

mpip_ <- function(xpol, ypol, npol = length(xpol), xpt, ypt,
                  npt = length(xpt), result = NULL)
  call_entry("mpip_", environment())

gwr_simulate <- function(seed = 20020101) {
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) ||
      seed < 0 || seed != round(seed) || seed > 2^53)
    stop_z("seed must be a non-negative whole number")
  r <- .Call(C_zelvan_simulate, as.double(seed))
  if (!is.null(r$error)) stop_z("%s", r$error)
  as.data.frame(r)
}
