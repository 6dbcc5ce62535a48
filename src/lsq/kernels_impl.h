// Body of the weighted-fit kernels, compiled once per instruction set: the
// including file defines the lane count W and the vector type vd (W
// doubles) and includes this inside an anonymous namespace, so the two
// versions never share a symbol.
//
// Every vector operation is the IEEE operation of each lane on its own, so
// a lane computes exactly what the scalar steps compute; the lanes hold
// independent outputs (different columns j, or different rows i), never
// pieces of one sum, and each sum still adds its terms one by one in
// increasing observation order. Products shared between outputs are formed
// once: x(k, i)·x(k, j) and x(k, j)·x(k, i) are the same product, so one
// triangle of xtx is accumulated and mirrored.

using idx = std::ptrdiff_t;

inline vd splat(double a) {
  vd r;
  for (int l = 0; l < W; ++l) r[l] = a;
  return r;
}

// Columns j0 .. j0 + W - 1 of row k of x, zero past column m.
template <int M>
inline vd row(const double *x, idx n, idx k, int j0) {
  vd r;
  for (int l = 0; l < W; ++l) r[l] = j0 + l < M ? x[(j0 + l) * n + k] : 0.0;
  return r;
}

template <int M>
void xprod_m(const double *x, const double *y, const double *wt, idx n,
             bool skip, double *xtx, double *xty) {
  constexpr int NB = (M + W - 1) / W;
  // acc[i][c] holds xtx(i, j) for the columns j of block c; blocks below
  // the diagonal block of row i are not formed.
  vd acc[M][NB] = {};
  vd accy[NB] = {};
  // Observations outer, the M * NB independent sums inner.
  for (idx k = 0; k < n; ++k) {
    const double w = wt[k];
    if (skip && w == 0.0) continue;
    vd r[NB];
    for (int c = 0; c < NB; ++c) r[c] = row<M>(x, n, k, c * W);
    const vd wv = splat(w);
    for (int i = 0; i < M; ++i) {
      const vd xi = splat(x[i * n + k]);
      for (int c = i / W; c < NB; ++c) acc[i][c] = (xi * r[c]) * wv + acc[i][c];
    }
    const vd yk = splat(y[k]);
    for (int c = 0; c < NB; ++c) accy[c] = (r[c] * yk) * wv + accy[c];
  }
  for (int i = 0; i < M; ++i) {
    for (int j = i; j < M; ++j) {
      const double s = acc[i][j / W][j % W];
      xtx[j * M + i] = s;
      xtx[i * M + j] = s;
    }
    xty[i] = accy[i / W][i % W];
  }
}

template <int M>
void rcx_m(const double *xtxinv, const double *x, const double *wt, idx n,
           double *xtxinvx, double *seb) {
  constexpr int NB = (M + W - 1) / W;
  // c[k][b]: rows i of block b of column k of the inverse; zero past row M.
  vd c[M][NB];
  for (int k = 0; k < M; ++k)
    for (int b = 0; b < NB; ++b)
      for (int l = 0; l < W; ++l) {
        const int i = b * W + l;
        c[k][b][l] = i < M ? xtxinv[k * M + i] : 0.0;
      }
  vd s[NB] = {};
  // Observations outer, rows i in the lanes.
  for (idx j = 0; j < n; ++j) {
    const vd wv = splat(wt[j]);
    vd xj[M];
    for (int k = 0; k < M; ++k) xj[k] = splat(x[k * n + j]);
    for (int b = 0; b < NB; ++b) {
      vd e = {};
      for (int k = 0; k < M; ++k) e = (c[k][b] * xj[k]) * wv + e;
      double *out = xtxinvx + j * M + b * W;
      for (int l = 0; l < W && b * W + l < M; ++l) out[l] = e[l];
      s[b] = e * e + s[b];
    }
  }
  for (int i = 0; i < M; ++i) seb[i] = s[i / W][i % W];
}

void xprod(const double *x, const double *y, const double *wt, idx n, int m,
           bool skip, double *xtx, double *xty) {
  switch (m) {
    case 1: return xprod_m<1>(x, y, wt, n, skip, xtx, xty);
    case 2: return xprod_m<2>(x, y, wt, n, skip, xtx, xty);
    case 3: return xprod_m<3>(x, y, wt, n, skip, xtx, xty);
    case 4: return xprod_m<4>(x, y, wt, n, skip, xtx, xty);
    case 5: return xprod_m<5>(x, y, wt, n, skip, xtx, xty);
    case 6: return xprod_m<6>(x, y, wt, n, skip, xtx, xty);
    case 7: return xprod_m<7>(x, y, wt, n, skip, xtx, xty);
    case 8: return xprod_m<8>(x, y, wt, n, skip, xtx, xty);
    default: return;
  }
}

void rcx(const double *xtxinv, const double *x, const double *wt, idx n,
         int m, double *xtxinvx, double *seb) {
  switch (m) {
    case 1: return rcx_m<1>(xtxinv, x, wt, n, xtxinvx, seb);
    case 2: return rcx_m<2>(xtxinv, x, wt, n, xtxinvx, seb);
    case 3: return rcx_m<3>(xtxinv, x, wt, n, xtxinvx, seb);
    case 4: return rcx_m<4>(xtxinv, x, wt, n, xtxinvx, seb);
    case 5: return rcx_m<5>(xtxinv, x, wt, n, xtxinvx, seb);
    case 6: return rcx_m<6>(xtxinv, x, wt, n, xtxinvx, seb);
    case 7: return rcx_m<7>(xtxinv, x, wt, n, xtxinvx, seb);
    case 8: return rcx_m<8>(xtxinv, x, wt, n, xtxinvx, seb);
    default: return;
  }
}
