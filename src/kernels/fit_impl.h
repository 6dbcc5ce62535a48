// Body of the weighted-fit kernels, compiled once per instruction set: the
// including file has included its per-ISA header (lane count W, vector type
// vd, bcast, load, store, splat) and includes this inside an anonymous
// namespace, so the two versions never share a symbol.
//
// Every vector operation is the IEEE operation of each lane on its own, so
// a lane computes exactly what the scalar steps compute; the lanes hold
// independent outputs (different columns j, or different rows i), never
// pieces of one sum, and each sum still adds its terms one by one in
// increasing observation order. Products shared between outputs are formed
// once: x(k, i)·x(k, j) and x(k, j)·x(k, i) are the same product, so one
// triangle of xtx is accumulated and mirrored.

// Columns j0 .. j0 + W - 1 of row k of x, zero past column m.
template <int M>
inline vd row(const double *x, idx n, idx k, int j0) {
  vd r;
  for (int l = 0; l < W; ++l) r[l] = j0 + l < M ? x[(j0 + l) * n + k] : 0.0;
  return r;
}

template <int M>
void cross_products_m(const double *x, const double *y, const double *wt,
                      idx n, bool skip, double *xtx, double *xty) {
  constexpr int NB = (M + W - 1) / W;
  // acc[i * NB + c] holds xtx(i, j) for the columns j of block c; blocks
  // below the diagonal block of row i are not formed. The loops are
  // unrolled completely so the sums live in registers.
  vd acc[M * NB] = {};
  vd accy[NB] = {};
  // Observations outer, the independent sums inner.
  for (idx k = 0; k < n; ++k) {
    if (skip && wt[k] == 0.0) continue;
    vd r[NB];
#pragma GCC unroll 8
    for (int c = 0; c < NB; ++c) r[c] = row<M>(x, n, k, c * W);
    const vd wv = bcast(wt + k);
#pragma GCC unroll 8
    for (int i = 0; i < M; ++i) {
      const vd xi = bcast(x + i * n + k);
#pragma GCC unroll 8
      for (int c = 0; c < NB; ++c)
        if (c >= i / W) acc[i * NB + c] = (xi * r[c]) * wv + acc[i * NB + c];
    }
    const vd yk = bcast(y + k);
#pragma GCC unroll 8
    for (int c = 0; c < NB; ++c) accy[c] = (r[c] * yk) * wv + accy[c];
  }
  // Out through memory: subscripting a vector by a lane that is not a
  // constant would keep the sums out of registers during the loop.
  double t[M * NB * W], ty[NB * W];
#pragma GCC unroll 64
  for (int e = 0; e < M * NB; ++e) store(t + e * W, acc[e]);
#pragma GCC unroll 8
  for (int c = 0; c < NB; ++c) store(ty + c * W, accy[c]);
  for (int i = 0; i < M; ++i) {
    for (int j = i; j < M; ++j) {
      const double v = t[(i * NB + j / W) * W + j % W];
      xtx[j * M + i] = v;
      xtx[i * M + j] = v;
    }
    xty[i] = ty[i];
  }
}

template <int M>
void response_matrix_m(const double *xtxinv, const double *x,
                       const double *wt, idx n, double *xtxinvx,
                       double *seb) {
  constexpr int NB = (M + W - 1) / W;
  // c[k][b]: rows i of block b of column k of the inverse; zero past row M.
  double cb[M * NB * W];
  for (int k = 0; k < M; ++k)
    for (int i = 0; i < NB * W; ++i)
      cb[(k * NB) * W + i] = i < M ? xtxinv[k * M + i] : 0.0;
  vd c[M][NB];
#pragma GCC unroll 8
  for (int k = 0; k < M; ++k)
#pragma GCC unroll 8
    for (int b = 0; b < NB; ++b) c[k][b] = load(cb + (k * NB + b) * W);
  vd s[NB] = {};
  // Observations outer, rows i in the lanes.
#pragma GCC unroll 1
  for (idx j = 0; j < n; ++j) {
    const vd wv = bcast(wt + j);
    vd xj[M];
    for (int k = 0; k < M; ++k) xj[k] = bcast(x + k * n + j);
#pragma GCC unroll 8
    for (int b = 0; b < NB; ++b) {
      vd e = {};
#pragma GCC unroll 8
      for (int k = 0; k < M; ++k) e = (c[k][b] * xj[k]) * wv + e;
      double *out = xtxinvx + j * M + b * W;
      if ((b + 1) * W <= M) {
        store(out, e);
      } else {
        double t[W];
        store(t, e);
        for (int l = 0; b * W + l < M; ++l) out[l] = t[l];
      }
      s[b] = e * e + s[b];
    }
  }
  double t[NB * W];
#pragma GCC unroll 8
  for (int b = 0; b < NB; ++b) store(t + b * W, s[b]);
  for (int i = 0; i < M; ++i) seb[i] = t[i];
}

void fit_cross_products(const double *x, const double *y, const double *wt,
                        idx n, int m, bool skip, double *xtx, double *xty) {
  with_cols<kMaxCols>(
      m, [&]<int M>() { cross_products_m<M>(x, y, wt, n, skip, xtx, xty); });
}

void fit_response_matrix(const double *xtxinv, const double *x,
                         const double *wt, idx n, int m, double *xtxinvx,
                         double *seb) {
  with_cols<kMaxCols>(m, [&]<int M>() {
    response_matrix_m<M>(xtxinv, x, wt, n, xtxinvx, seb);
  });
}

bool scan_finite(const double *a, idx len, double *maxabs) {
  const vd big = splat(1.7976931348623157e308);
  vd mx = {}, bad = {};
  idx e = 0;
  for (; e + W <= len; e += W) {
    vd v;
    __builtin_memcpy(&v, a + e, sizeof v);
    const vd mag = v < vd{} ? -v : v;  // -0 gives +0, NaN stays NaN
    // Magnitudes that are infinite or NaN fail "mag <= big".
    bad = bad + (mag <= big ? vd{} : splat(1.0));
    mx = mag > mx ? mag : mx;
  }
  double m = 0.0;
  bool fin = true;
  for (int l = 0; l < W; ++l) {
    m = mx[l] > m ? mx[l] : m;
    fin = fin & (bad[l] == 0.0);
  }
  for (; e < len; ++e) {
    const double mag = a[e] < 0.0 ? -a[e] : a[e];
    fin = fin & (mag <= 1.7976931348623157e308);
    m = mag > m ? mag : m;
  }
  *maxabs = m;
  return fin;
}
