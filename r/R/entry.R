# The ten entry points through .C(). Each wrapper takes the entry point's
# arguments by name, in its order, coerces them to the types the routine
# reads (double, 32-bit int, and single precision for the determinant of
# minv_), checks every array against the counts, so no call reads or writes
# outside its arrays, and returns the list .C() returns: every argument,
# as the routine left it. Outputs and workspace default to arrays of the
# right size.

need_len <- function(value, size, name, what) {
  if (length(value) < size)
    stop_z("%s: %s has %d elements, fewer than the %.0f the counts call for",
           what, name, length(value), size)
}

count <- function(x, name, what) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) ||
      abs(x) > .Machine$integer.max)
    stop_z("%s: %s must be one whole number that fits a 32-bit int", what, name)
  as.integer(x)
}

pos <- function(k) max(k, 0)

minv_ <- function(a, n = as.integer(sqrt(length(a))), d = 0,
                  l = integer(pos(n)), m = integer(pos(n))) {
  w <- "minv_"
  n <- count(n, "n", w)
  nn <- pos(n)
  need_len(a, nn * nn, "a", w)
  need_len(l, nn, "l", w)
  need_len(m, nn, "m", w)
  if (length(d) != 1) stop_z("minv_: d must be one number")
  r <- .C(C_minv_, a = as.double(a), n = n, d = as.single(d),
          l = as.integer(l), m = as.integer(pos(m)))
  r$d <- as.double(r$d)
  r
}

fitreg_ <- function(x, y, wt, xtx = double(pos(m) * pos(m)), xty = double(pos(m)),
                    rx = double(pos(m) * pos(m)), xtxinv = double(pos(m) * pos(m)),
                    b = double(pos(m)), n = length(y), m = length(x) %/% max(n, 1),
                    lw = integer(pos(m)), mw = integer(pos(m)), ifail = 0L) {
  w <- "fitreg_"
  n <- count(n, "n", w)
  m <- count(m, "m", w)
  nn <- pos(n)
  mm <- pos(m)
  need_len(x, nn * mm, "x", w)
  need_len(y, nn, "y", w)
  need_len(wt, nn, "wt", w)
  for (a in list(list(xtx, "xtx"), list(rx, "rx"), list(xtxinv, "xtxinv")))
    need_len(a[[1]], mm * mm, a[[2]], w)
  for (a in list(list(xty, "xty"), list(b, "b"), list(lw, "lw"),
                 list(mw, "mw")))
    need_len(a[[1]], mm, a[[2]], w)
  need_len(ifail, 1, "ifail", w)
  .C(C_fitreg_, x = as.double(x), y = as.double(y), wt = as.double(wt),
     xtx = as.double(xtx), xty = as.double(xty), rx = as.double(rx),
     xtxinv = as.double(xtxinv), b = as.double(b), n = n, m = m,
     lw = as.integer(lw), mw = as.integer(mw), ifail = as.integer(ifail))
}

fitse_ <- function(x, y, wt, xtx = double(pos(m) * pos(m)), xty = double(pos(m)),
                   rx = double(pos(m) * pos(m)), xtxinv = double(pos(m) * pos(m)),
                   xtxinvx = double(pos(m) * pos(n)), b = double(pos(m)), seb = double(pos(m)),
                   n = length(y), m = length(x) %/% max(n, 1),
                   lw = integer(pos(m)), mw = integer(pos(m)), ifail = 0L) {
  w <- "fitse_"
  n <- count(n, "n", w)
  m <- count(m, "m", w)
  nn <- pos(n)
  mm <- pos(m)
  need_len(x, nn * mm, "x", w)
  need_len(y, nn, "y", w)
  need_len(wt, nn, "wt", w)
  for (a in list(list(xtx, "xtx"), list(rx, "rx"), list(xtxinv, "xtxinv")))
    need_len(a[[1]], mm * mm, a[[2]], w)
  need_len(xtxinvx, mm * nn, "xtxinvx", w)
  for (a in list(list(xty, "xty"), list(b, "b"), list(seb, "seb"),
                 list(lw, "lw"), list(mw, "mw")))
    need_len(a[[1]], mm, a[[2]], w)
  need_len(ifail, 1, "ifail", w)
  .C(C_fitse_, x = as.double(x), y = as.double(y), wt = as.double(wt),
     xtx = as.double(xtx), xty = as.double(xty), rx = as.double(rx),
     xtxinv = as.double(xtxinv), xtxinvx = as.double(xtxinvx),
     b = as.double(b), seb = as.double(seb), n = n, m = m,
     lw = as.integer(lw), mw = as.integer(mw), ifail = as.integer(ifail))
}

# The arrays gwreg_, gwregse_, trhat_ and hatmat_ share.
check_local <- function(w, x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv,
                        btmp, lw, mw, n1, m, nbw) {
  n1 <- pos(n1)
  mm <- pos(m)
  need_len(x, n1 * mm, "x", w)
  for (a in list(list(y, "y"), list(u, "u"), list(v, "v"), list(wt, "wt"),
                 list(wt2, "wt2")))
    need_len(a[[1]], n1, a[[2]], w)
  need_len(bw, pos(nbw), "bw", w)
  for (a in list(list(xtx, "xtx"), list(rx, "rx"), list(xtxinv, "xtxinv")))
    need_len(a[[1]], mm * mm, a[[2]], w)
  for (a in list(list(xty, "xty"), list(btmp, "btmp"), list(lw, "lw"),
                 list(mw, "mw")))
    need_len(a[[1]], mm, a[[2]], w)
}

gwreg_ <- function(x, y, u, v, uout, vout, bw, wt = double(pos(n1)),
                   wt2 = rep(1, pos(n1)), xtx = double(pos(m) * pos(m)), xty = double(pos(m)),
                   rx = double(pos(m) * pos(m)), xtxinv = double(pos(m) * pos(m)),
                   b = double(pos(n2) * pos(m)), btmp = double(pos(m)), n1 = length(y),
                   n2 = length(uout), m = length(x) %/% max(n1, 1),
                   lw = integer(pos(m)), mw = integer(pos(m)), ok = integer(pos(n2))) {
  w <- "gwreg_"
  n1 <- count(n1, "n1", w)
  n2 <- count(n2, "n2", w)
  m <- count(m, "m", w)
  check_local(w, x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, lw, mw,
              n1, m, n2)
  need_len(uout, pos(n2), "uout", w)
  need_len(vout, pos(n2), "vout", w)
  need_len(b, pos(n2) * pos(m), "b", w)
  need_len(ok, pos(n2), "ok", w)
  .C(C_gwreg_, x = as.double(x), y = as.double(y), u = as.double(u),
     v = as.double(v), uout = as.double(uout), vout = as.double(vout),
     bw = as.double(bw), wt = as.double(wt), wt2 = as.double(wt2),
     xtx = as.double(xtx), xty = as.double(xty), rx = as.double(rx),
     xtxinv = as.double(xtxinv), b = as.double(b), btmp = as.double(btmp),
     n1 = n1, n2 = n2, m = m, lw = as.integer(lw), mw = as.integer(mw),
     ok = as.integer(ok))
}

gwregse_ <- function(x, y, u, v, uout, vout, bw, wt = double(pos(n1)),
                     wt2 = rep(1, pos(n1)), xtx = double(pos(m) * pos(m)), xty = double(pos(m)),
                     rx = double(pos(m) * pos(m)), xtxinv = double(pos(m) * pos(m)),
                     xtxinvx = double(pos(m) * pos(n1)), b = double(pos(n2) * pos(m)),
                     seb = double(pos(n2) * pos(m)), btmp = double(pos(m)),
                     sebtmp = double(pos(m)), n1 = length(y), n2 = length(uout),
                     m = length(x) %/% max(n1, 1), lw = integer(pos(m)),
                     mw = integer(pos(m)), ok = integer(pos(n2))) {
  w <- "gwregse_"
  n1 <- count(n1, "n1", w)
  n2 <- count(n2, "n2", w)
  m <- count(m, "m", w)
  check_local(w, x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, lw, mw,
              n1, m, n2)
  need_len(uout, pos(n2), "uout", w)
  need_len(vout, pos(n2), "vout", w)
  need_len(xtxinvx, pos(m) * pos(n1), "xtxinvx", w)
  need_len(b, pos(n2) * pos(m), "b", w)
  need_len(seb, pos(n2) * pos(m), "seb", w)
  need_len(sebtmp, pos(m), "sebtmp", w)
  need_len(ok, pos(n2), "ok", w)
  .C(C_gwregse_, x = as.double(x), y = as.double(y), u = as.double(u),
     v = as.double(v), uout = as.double(uout), vout = as.double(vout),
     bw = as.double(bw), wt = as.double(wt), wt2 = as.double(wt2),
     xtx = as.double(xtx), xty = as.double(xty), rx = as.double(rx),
     xtxinv = as.double(xtxinv), xtxinvx = as.double(xtxinvx),
     b = as.double(b), seb = as.double(seb), btmp = as.double(btmp),
     sebtmp = as.double(sebtmp), n1 = n1, n2 = n2, m = m,
     lw = as.integer(lw), mw = as.integer(mw), ok = as.integer(ok))
}

trhat_ <- function(x, y = double(pos(n1)), u, v, trace = 0, bw, wt = double(pos(n1)),
                   wt2 = rep(1, pos(n1)), xtx = double(pos(m) * pos(m)), xty = double(pos(m)),
                   rx = double(pos(m) * pos(m)), xtxinv = double(pos(m) * pos(m)),
                   btmp = double(pos(m)), n1 = length(u),
                   m = length(x) %/% max(n1, 1), lw = integer(pos(m)),
                   mw = integer(pos(m)), ok = 0L) {
  w <- "trhat_"
  n1 <- count(n1, "n1", w)
  m <- count(m, "m", w)
  check_local(w, x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, lw, mw,
              n1, m, n1)
  need_len(trace, 1, "trace", w)
  need_len(ok, 1, "ok", w)
  .C(C_trhat_, x = as.double(x), y = as.double(y), u = as.double(u),
     v = as.double(v), trace = as.double(trace), bw = as.double(bw),
     wt = as.double(wt), wt2 = as.double(wt2), xtx = as.double(xtx),
     xty = as.double(xty), rx = as.double(rx), xtxinv = as.double(xtxinv),
     btmp = as.double(btmp), n1 = n1, m = m, lw = as.integer(lw),
     mw = as.integer(mw), ok = as.integer(ok))
}

hatmat_ <- function(x, y = double(pos(n1)), u, v, h = double(pos(n1) * pos(n1)), bw,
                    wt = double(pos(n1)), wt2 = rep(1, pos(n1)), xtx = double(pos(m) * pos(m)),
                    xty = double(pos(m)), rx = double(pos(m) * pos(m)),
                    xtxinv = double(pos(m) * pos(m)), btmp = double(pos(m)),
                    n1 = length(u), m = length(x) %/% max(n1, 1),
                    lw = integer(pos(m)), mw = integer(pos(m)), ok = 0L) {
  w <- "hatmat_"
  n1 <- count(n1, "n1", w)
  m <- count(m, "m", w)
  check_local(w, x, y, u, v, bw, wt, wt2, xtx, xty, rx, xtxinv, btmp, lw, mw,
              n1, m, n1)
  need_len(h, pos(n1) * pos(n1), "h", w)
  need_len(ok, 1, "ok", w)
  .C(C_hatmat_, x = as.double(x), y = as.double(y), u = as.double(u),
     v = as.double(v), h = as.double(h), bw = as.double(bw),
     wt = as.double(wt), wt2 = as.double(wt2), xtx = as.double(xtx),
     xty = as.double(xty), rx = as.double(rx), xtxinv = as.double(xtxinv),
     btmp = as.double(btmp), n1 = n1, m = m, lw = as.integer(lw),
     mw = as.integer(mw), ok = as.integer(ok))
}

psort_ <- function(a, n = length(a), ind, ni = length(ind)) {
  w <- "psort_"
  n <- count(n, "n", w)
  ni <- count(ni, "ni", w)
  need_len(a, pos(n), "a", w)
  need_len(ind, pos(ni), "ind", w)
  .C(C_psort_, a = as.double(a), n = n, ind = as.integer(ind), ni = ni)
}

adapt_ <- function(u, v, uout, vout, bw = double(pos(n2)), d = double(pos(n1)), q,
                   n1 = length(u), n2 = length(uout)) {
  w <- "adapt_"
  n1 <- count(n1, "n1", w)
  n2 <- count(n2, "n2", w)
  for (a in list(list(u, "u"), list(v, "v"), list(d, "d")))
    need_len(a[[1]], pos(n1), a[[2]], w)
  for (a in list(list(uout, "uout"), list(vout, "vout"), list(bw, "bw")))
    need_len(a[[1]], pos(n2), a[[2]], w)
  need_len(q, 1, "q", w)
  .C(C_adapt_, u = as.double(u), v = as.double(v), uout = as.double(uout),
     vout = as.double(vout), bw = as.double(bw), d = as.double(d),
     q = as.double(q), n1 = n1, n2 = n2)
}

mpip_ <- function(xpol, ypol, npol = length(xpol), xpt, ypt,
                  npt = length(xpt), result = integer(pos(npt))) {
  w <- "mpip_"
  npol <- count(npol, "npol", w)
  npt <- count(npt, "npt", w)
  need_len(xpol, pos(npol), "xpol", w)
  need_len(ypol, pos(npol), "ypol", w)
  for (a in list(list(xpt, "xpt"), list(ypt, "ypt"), list(result, "result")))
    need_len(a[[1]], pos(npt), a[[2]], w)
  .C(C_mpip_, xpol = as.double(xpol), ypol = as.double(ypol), npol = npol,
     xpt = as.double(xpt), ypt = as.double(ypt), npt = npt,
     result = as.integer(result))
}

gwr_simulate <- function(seed = 20020101) {
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) ||
      seed < 0 || seed != round(seed) || seed > 2^53)
    stop_z("seed must be a non-negative whole number")
  r <- .Call(C_zelvan_simulate, as.double(seed))
  if (!is.null(r$error)) stop_z("%s", r$error)
  as.data.frame(r)
}
