// Body of the local-regression kernels, compiled once per instruction set:
// the including file has included its per-ISA header (lane count W, vector
// type vd, mask type vm, all_set, bcast, load, store, splat, select) and
// includes this inside an anonymous namespace, so the two versions never
// share a symbol.
//
// Why the results are exact:
//  - Each lane holds one location and computes, operation for operation,
//    what the scalar steps compute for it; vector operations round lane by
//    lane. Lanes are independent outputs, never pieces of one sum, and every
//    sum still adds its terms one at a time in increasing observation order.
//  - The product x(k, i)·x(k, j) is the same for every lane and equals
//    x(k, j)·x(k, i), so it is formed once per observation and only the
//    upper triangle of xtx is accumulated (the caller mirrors it).
//  - Kernel weights never reach wt: they are formed per stretch of
//    observations in the call's own scratch and used at once. Only those of
//    a call's last location are visible on return, and the driver writes
//    them into wt itself, by the same steps.
//  - Skipping: an observation beyond the bandwidth of every lane has weight
//    +0 in every lane. When its products are finite (the caller's scan
//    proves it), each term it would add is a zero of either sign. A sum
//    that starts at +0 can never become -0 (x + y is -0 only when both are
//    -0), and s + (+-0) = s for every other s, so the skipped terms change
//    nothing. Without that proof every observation is visited.

constexpr int kChunk = 512;  // observations scanned before accumulating

struct Loc {
  vd ul, vl, bw2;
  vm zero_bw;  // lanes whose bandwidth squared is zero
};

inline Loc locations(const Group &g) {
  Loc L;
  L.ul = load(g.ul);
  L.vl = load(g.vl);
  L.bw2 = load(g.bw2);
  L.zero_bw = L.bw2 == vd{};
  return L;
}

// Squared distance, location minus observation, the x-square first.
inline vd dist2(const Loc &L, const double *uk, const double *vk) {
  const vd du = L.ul - bcast(uk);
  const vd dv = L.vl - bcast(vk);
  return du * du + dv * dv;
}

// The bi-square weight of one observation in every lane: 0 beyond the
// bandwidth (a NaN comparison takes the formula), the full prior weight on
// the location when the bandwidth squared is zero.
inline vd weight(const Loc &L, vd d2, const double *w2) {
  const vd one = splat(1.0);
  const vd r = one - d2 / L.bw2;
  const vd p = bcast(w2);
  const vd w = select(L.zero_bw & (d2 == vd{}), p, (r * r) * p);
  return select(d2 > L.bw2, vd{}, w);
}

// Indices (from k0) of the observations of [k0, k1) that lie within the
// bandwidth of some lane, or all of them; returns their count.
inline int gather(const Loc &L, const double *u, const double *v, idx k0,
                  idx k1, bool skip, int *list) {
  int cnt = 0;
  // A lane whose bandwidth squared is infinite or NaN keeps every
  // observation (no squared distance is greater), so then nothing can be
  // left out and the scan is saved.
  if (!skip || !all_set(L.bw2 < splat(__builtin_inf()))) {
    for (idx k = k0; k < k1; ++k) list[cnt++] = static_cast<int>(k - k0);
    return cnt;
  }
  for (idx k = k0; k < k1; ++k) {
    list[cnt] = static_cast<int>(k - k0);
    cnt += !all_set(dist2(L, u + k, v + k) > L.bw2);
  }
  return cnt;
}

// The sums of one location, numbered as in the output of
// local_cross_products: the upper triangle of xtx row by row, then xty
// (column m stands for the response).
struct Pairs {
  int i[kMaxSums], j[kMaxSums];
};
constexpr Pairs pairs(int m) {
  Pairs t{};
  int p = 0;
  for (int i = 0; i < m; ++i)
    for (int j = i; j < m; ++j, ++p) {
      t.i[p] = i;
      t.j[p] = j;
    }
  for (int i = 0; i < m; ++i, ++p) {
    t.i[p] = i;
    t.j[p] = m;
  }
  return t;
}

// Sums P0 .. P1 - 1 over the listed observations, with their weights in wv:
// few enough sums to stay in registers, many enough to keep the pipes busy.
template <int M, bool Unit, int P0, int P1>
void block(const double *x, const double *y, idx n, idx k0, const int *list,
           const vd *wv, int cnt, vd own, vd *acc) {
  constexpr Pairs T = pairs(M);
  vd a[P1 - P0];
  for (int p = P0; p < P1; ++p) a[p - P0] = acc[p];
  for (int e = 0; e < cnt; ++e) {
    const idx k = k0 + list[e];
    const vd w = wv[e];
    vd yk = {};
    if (P1 > M * (M + 1) / 2)
      yk = Unit ? select(splat(static_cast<double>(k)) == own, splat(1.0),
                         vd{})
                : bcast(y + k);
#pragma GCC unroll 16
    for (int p = P0; p < P1; ++p) {
      const vd xi = bcast(x + T.i[p] * n + k);
      const vd xj = T.j[p] < M ? bcast(x + T.j[p] * n + k) : yk;
      a[p - P0] = (xi * xj) * w + a[p - P0];
    }
  }
  for (int p = P0; p < P1; ++p) acc[p] = a[p - P0];
}

template <int M, bool Unit, int P0>
void blocks(const double *x, const double *y, idx n, idx k0, const int *list,
            const vd *wv, int cnt, vd own, vd *acc) {
  constexpr int S = sums(M);
  constexpr int NB = (S + 11) / 12;
  constexpr int BS = (S + NB - 1) / NB;
  constexpr int P1 = P0 + BS < S ? P0 + BS : S;
  block<M, Unit, P0, P1>(x, y, n, k0, list, wv, cnt, own, acc);
  if constexpr (P1 < S)
    blocks<M, Unit, P1>(x, y, n, k0, list, wv, cnt, own, acc);
}

template <int M, bool Unit>
void local_cross_m(const double *x, const double *y, const double *u,
                   const double *v, const double *wt2, idx n, const Group &g,
                   bool skip, double *out) {
  const Loc L = locations(g);
  const vd own = load(g.own);
  vd acc[sums(M)] = {};
  int list[kChunk];
  vd wv[kChunk];
  for (idx k0 = 0; k0 < n; k0 += kChunk) {
    const idx k1 = n - k0 > kChunk ? k0 + kChunk : n;
    const int cnt = gather(L, u, v, k0, k1, skip, list);
    for (int e = 0; e < cnt; ++e) {
      const idx k = k0 + list[e];
      wv[e] = weight(L, dist2(L, u + k, v + k), wt2 + k);
    }
    blocks<M, Unit, 0>(x, y, n, k0, list, wv, cnt, own, acc);
  }
  for (int p = 0; p < sums(M); ++p) store(out + p * W, acc[p]);
}

template <int M>
void variance_factors_m(const double *x, const double *u, const double *v,
                        const double *wt2, idx n, const Group &g,
                        const double *c, bool skip, double *out) {
  const Loc L = locations(g);
  vd cv[M][M];  // cv[k][i]: element (i, k) of every lane's inverse
  for (int k = 0; k < M; ++k)
    for (int i = 0; i < M; ++i) cv[k][i] = load(c + (k * M + i) * W);
  vd s[M] = {};
  int list[kChunk];
  for (idx k0 = 0; k0 < n; k0 += kChunk) {
    const idx k1 = n - k0 > kChunk ? k0 + kChunk : n;
    const int cnt = gather(L, u, v, k0, k1, skip, list);
    for (int e = 0; e < cnt; ++e) {
      const idx j = k0 + list[e];
      const vd w = weight(L, dist2(L, u + j, v + j), wt2 + j);
      vd xj[M];
      for (int k = 0; k < M; ++k) xj[k] = bcast(x + k * n + j);
      for (int i = 0; i < M; ++i) {
        vd t = {};
        for (int k = 0; k < M; ++k) t = (cv[k][i] * xj[k]) * w + t;
        s[i] = t * t + s[i];
      }
    }
  }
  for (int i = 0; i < M; ++i) store(out + i * W, s[i]);
}

template <int M>
void hat_rows_m(const double *x, idx n, const double *b, int rows,
                double *h) {
  // Rows in the lanes: the entries of consecutive rows in one column are
  // adjacent in h, so each column takes rows / W whole-vector stores, and
  // one sweep over the columns serves many rows.
  for (idx j = 0; j < n; ++j) {
    vd xj[M];
    for (int k = 0; k < M; ++k) xj[k] = bcast(x + k * n + j);
    for (int r = 0; r < rows; r += W) {
      vd s = {};
      for (int k = 0; k < M; ++k) s = s + load(b + k * rows + r) * xj[k];
      store(h + j * n + r, s);
    }
  }
}

void local_cross_products(const double *x, const double *y, const double *u,
                          const double *v, const double *wt2, idx n, int m,
                          const Group &g, bool skip, double *out) {
  with_cols<kMaxCols>(m, [&]<int M>() {
    if (y)
      local_cross_m<M, false>(x, y, u, v, wt2, n, g, skip, out);
    else
      local_cross_m<M, true>(x, y, u, v, wt2, n, g, skip, out);
  });
}

void variance_factors(const double *x, const double *u, const double *v,
                      const double *wt2, idx n, int m, const Group &g,
                      const double *c, bool skip, double *out) {
  with_cols<kMaxCols>(m, [&]<int M>() {
    variance_factors_m<M>(x, u, v, wt2, n, g, c, skip, out);
  });
}

void hat_rows(const double *x, idx n, int m, const double *b, int rows,
              double *h) {
  with_cols<kMaxCols>(m, [&]<int M>() { hat_rows_m<M>(x, n, b, rows, h); });
}
