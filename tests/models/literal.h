// The literal model: inversion, the two weighted fits, the kernel weights
// and the four local-regression drivers, each written in the literal
// operation order, one operation after the other, with every partial result
// stored where the steps store it. It is deliberately slow and shares no
// code with the library; the differential tests and the benchmarks compare
// the library against it. Self-contained: the standard library only.
//
// Compile with the library's floating-point flags (no contraction into fused
// multiply-adds, no fast-math), or the model itself is not exact.
//
// Two points where the plain steps would be ill-defined are settled as the
// library settles them:
//  - kernel weights at a bandwidth whose square is zero: an observation that
//    lies exactly on the location gets its full prior weight (the value the
//    kernel has at distance zero for every other bandwidth) instead of 0/0;
//  - hatmat with n1 <= 0 writes nothing (n1 * n1 would be positive for a
//    negative n1).
#ifndef ZELVAN_TESTS_MODELS_LITERAL_H
#define ZELVAN_TESTS_MODELS_LITERAL_H

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace literal {

using idx = std::ptrdiff_t;

// a(i, j) of a column-major matrix with r rows, 1-based.
inline double &at(double *a, idx r, idx i, idx j) {
  return a[(j - 1) * r + (i - 1)];
}
inline double at(const double *a, idx r, idx i, idx j) {
  return a[(j - 1) * r + (i - 1)];
}

// Gauss-Jordan inversion with complete pivoting, in place; 32-bit
// determinant.
inline void minv(double *a, const int *n, float *d, int *l, int *m) {
  const idx nn = *n;
  *d = 1.0f;
  for (idx k = 1; k <= nn; ++k) {
    l[k - 1] = static_cast<int>(k);
    m[k - 1] = static_cast<int>(k);
    // The pivot search, written from what the difference |biga| - |a(i, j)|
    // decides rather than by forming it: it is NaN when either value is NaN
    // or both are infinite, and negative exactly when |a(i, j)| is the
    // larger (a difference of two unequal doubles is never rounded to
    // zero). The candidates are listed first in the search's order, column
    // k top to bottom, then column k + 1, and so on.
    std::vector<std::pair<idx, idx>> order;
    for (idx j = k; j <= nn; ++j)
      for (idx i = k; i <= nn; ++i) order.emplace_back(i, j);
    double biga = at(a, nn, k, k);
    for (const auto &[i, j] : order) {
      const double c = at(a, nn, i, j);
      const bool nan = std::isnan(biga) || std::isnan(c);
      const bool both_infinite = std::isinf(biga) && std::isinf(c);
      const bool larger = std::fabs(c) > std::fabs(biga);
      if (nan || both_infinite || larger) {
        biga = c;
        l[k - 1] = static_cast<int>(i);
        m[k - 1] = static_cast<int>(j);
      }
    }
    const idx r = l[k - 1];
    if (r > k) {
      for (idx j = 1; j <= nn; ++j) {
        const double hold = -at(a, nn, k, j);
        at(a, nn, k, j) = at(a, nn, r, j);
        at(a, nn, r, j) = hold;
      }
    }
    const idx q = m[k - 1];
    if (q > k) {
      for (idx i = 1; i <= nn; ++i) {
        const double hold = -at(a, nn, i, k);
        at(a, nn, i, k) = at(a, nn, i, q);
        at(a, nn, i, q) = hold;
      }
    }
    if (biga == 0.0) {
      *d = 0.0f;
      return;
    }
    for (idx i = 1; i <= nn; ++i)
      if (i != k) at(a, nn, i, k) = at(a, nn, i, k) / (-biga);
    for (idx i = 1; i <= nn; ++i) {
      if (i == k) continue;
      for (idx j = 1; j <= nn; ++j) {
        if (j == k) continue;
        at(a, nn, i, j) = at(a, nn, i, k) * at(a, nn, k, j) + at(a, nn, i, j);
      }
    }
    for (idx j = 1; j <= nn; ++j)
      if (j != k) at(a, nn, k, j) = at(a, nn, k, j) / biga;
    const double prod = static_cast<double>(*d) * biga;
    *d = static_cast<float>(prod);
    at(a, nn, k, k) = 1.0 / biga;
  }
  for (idx k = nn - 1; k >= 1; --k) {
    const idx r = l[k - 1];
    if (r > k) {
      for (idx i = 1; i <= nn; ++i) {
        const double hold = at(a, nn, i, k);
        at(a, nn, i, k) = -at(a, nn, i, r);
        at(a, nn, i, r) = hold;
      }
    }
    const idx q = m[k - 1];
    if (q > k) {
      for (idx j = 1; j <= nn; ++j) {
        const double hold = at(a, nn, k, j);
        at(a, nn, k, j) = -at(a, nn, q, j);
        at(a, nn, q, j) = hold;
      }
    }
  }
}

// The front of both fits: cross-products, the copy, the inversion and the
// determinant test; false when the fit failed.
inline bool fit_front(const double *x, const double *y, const double *wt,
                      double *xtx, double *xty, double *rx, idx n, idx m,
                      int *lw, int *mw, int *ifail) {
  for (idx i = 1; i <= m; ++i) {
    for (idx j = 1; j <= m; ++j) {
      at(xtx, m, i, j) = 0.0;
      for (idx k = 1; k <= n; ++k) {
        const double p = at(x, n, k, i) * at(x, n, k, j);
        const double t = p * wt[k - 1];
        at(xtx, m, i, j) = t + at(xtx, m, i, j);
      }
    }
  }
  for (idx i = 1; i <= m; ++i) {
    xty[i - 1] = 0.0;
    for (idx k = 1; k <= n; ++k) {
      const double p = at(x, n, k, i) * y[k - 1];
      const double t = p * wt[k - 1];
      xty[i - 1] = t + xty[i - 1];
    }
  }
  for (idx i = 1; i <= m; ++i)
    for (idx j = 1; j <= m; ++j) {
      const idx irx = (j - 1) * m + i;
      rx[irx - 1] = at(xtx, m, i, j);
    }
  *ifail = 0;
  const int order = static_cast<int>(m);
  float det;
  minv(rx, &order, &det, lw, mw);
  const double wide = static_cast<double>(det);
  if (wide < 1e-40) {
    *ifail = 1;
    return false;
  }
  return true;
}

// The back of both fits: copy back and coefficients.
inline void fit_back(const double *rx, const double *xty, double *xtxinv,
                     double *b, idx m) {
  for (idx i = 1; i <= m; ++i)
    for (idx j = 1; j <= m; ++j)
      at(xtxinv, m, i, j) = rx[(j - 1) * m + i - 1];
  for (idx i = 1; i <= m; ++i) {
    b[i - 1] = 0.0;
    for (idx k = 1; k <= m; ++k) {
      const double t = at(xtxinv, m, i, k) * xty[k - 1];
      b[i - 1] = t + b[i - 1];
    }
  }
}

inline void fitreg(const double *x, const double *y, const double *wt,
                   double *xtx, double *xty, double *rx, double *xtxinv,
                   double *b, const int *n, const int *m, int *lw, int *mw,
                   int *ifail) {
  if (!fit_front(x, y, wt, xtx, xty, rx, *n, *m, lw, mw, ifail)) return;
  fit_back(rx, xty, xtxinv, b, *m);
}

inline void fitse(const double *x, const double *y, const double *wt,
                  double *xtx, double *xty, double *rx, double *xtxinv,
                  double *xtxinvx, double *b, double *seb, const int *n,
                  const int *m, int *lw, int *mw, int *ifail) {
  const idx nn = *n, mm = *m;
  if (!fit_front(x, y, wt, xtx, xty, rx, nn, mm, lw, mw, ifail)) return;
  fit_back(rx, xty, xtxinv, b, mm);
  for (idx i = 1; i <= mm; ++i) {
    for (idx j = 1; j <= nn; ++j) {
      at(xtxinvx, mm, i, j) = 0.0;
      for (idx k = 1; k <= mm; ++k) {
        const double p = at(xtxinv, mm, i, k) * at(x, nn, j, k);
        const double t = p * wt[j - 1];
        at(xtxinvx, mm, i, j) = t + at(xtxinvx, mm, i, j);
      }
    }
  }
  for (idx i = 1; i <= mm; ++i) {
    seb[i - 1] = 0.0;
    for (idx j = 1; j <= nn; ++j) {
      const double sq = at(xtxinvx, mm, i, j) * at(xtxinvx, mm, i, j);
      seb[i - 1] = sq + seb[i - 1];
    }
  }
}

// Bi-square kernel weights of the n1 observations around one location.
inline void kernwt(double uloc, double vloc, double bwloc, const double *u,
                   const double *v, const double *wt2, idx n1, double *wt) {
  const double bw2 = bwloc * bwloc;
  for (idx j = 1; j <= n1; ++j) {
    const double du = uloc - u[j - 1];
    const double dx = du * du;
    const double dv = vloc - v[j - 1];
    const double dy = dv * dv;
    const double d2 = dx + dy;
    if (d2 > bw2) {
      wt[j - 1] = 0.0;
    } else if (bw2 == 0.0 && d2 == 0.0) {
      wt[j - 1] = wt2[j - 1];
    } else {
      const double quot = d2 / bw2;
      const double diff = 1.0 - quot;
      const double sq = diff * diff;
      wt[j - 1] = sq * wt2[j - 1];
    }
  }
}

inline void gwreg(const double *x, const double *y, const double *u,
                  const double *v, const double *uout, const double *vout,
                  const double *bw, double *wt, const double *wt2,
                  double *xtx, double *xty, double *rx, double *xtxinv,
                  double *b, double *btmp, const int *n1, const int *n2,
                  const int *m, int *lw, int *mw, int *ok) {
  const idx nfit = *n2, mm = *m;
  for (idx i = 1; i <= nfit; ++i) {
    kernwt(uout[i - 1], vout[i - 1], bw[i - 1], u, v, wt2, *n1, wt);
    int ifail;
    fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
    for (idx j = 1; j <= mm; ++j) at(b, nfit, i, j) = btmp[j - 1];
    ok[i - 1] = 1 - ifail;
  }
}

inline void gwregse(const double *x, const double *y, const double *u,
                    const double *v, const double *uout, const double *vout,
                    const double *bw, double *wt, const double *wt2,
                    double *xtx, double *xty, double *rx, double *xtxinv,
                    double *xtxinvx, double *b, double *seb, double *btmp,
                    double *sebtmp, const int *n1, const int *n2,
                    const int *m, int *lw, int *mw, int *ok) {
  const idx nfit = *n2, mm = *m;
  for (idx i = 1; i <= nfit; ++i) {
    kernwt(uout[i - 1], vout[i - 1], bw[i - 1], u, v, wt2, *n1, wt);
    int ifail;
    fitse(x, y, wt, xtx, xty, rx, xtxinv, xtxinvx, btmp, sebtmp, n1, m, lw,
          mw, &ifail);
    for (idx j = 1; j <= mm; ++j) {
      at(b, nfit, i, j) = btmp[j - 1];
      at(seb, nfit, i, j) = sebtmp[j - 1];
    }
    ok[i - 1] = 1 - ifail;
  }
}

inline void trhat(const double *x, double *y, const double *u,
                  const double *v, double *trace, const double *bw,
                  double *wt, const double *wt2, double *xtx, double *xty,
                  double *rx, double *xtxinv, double *btmp, const int *n1,
                  const int *m, int *lw, int *mw, int *ok) {
  const idx nobs = *n1, mm = *m;
  *trace = 0.0;
  for (idx i = 1; i <= nobs; ++i) y[i - 1] = 0.0;
  for (idx i = 1; i <= nobs; ++i) {
    kernwt(u[i - 1], v[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
    if (i > 1) y[i - 2] = 0.0;
    y[i - 1] = 1.0;
    int ifail;
    fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
    *ok = 1 - ifail;
    if (*ok == 0) return;
    for (idx j = 1; j <= mm; ++j) {
      const double t = btmp[j - 1] * at(x, nobs, i, j);
      *trace = *trace + t;
    }
  }
}

inline void hatmat(const double *x, double *y, const double *u,
                   const double *v, double *h, const double *bw, double *wt,
                   const double *wt2, double *xtx, double *xty, double *rx,
                   double *xtxinv, double *btmp, const int *n1, const int *m,
                   int *lw, int *mw, int *ok) {
  const idx nobs = *n1, mm = *m;
  if (nobs <= 0) return;
  for (idx e = 1; e <= nobs * nobs; ++e) h[e - 1] = 0.0;
  for (idx i = 1; i <= nobs; ++i) y[i - 1] = 0.0;
  for (idx i = 1; i <= nobs; ++i) {
    kernwt(u[i - 1], v[i - 1], bw[i - 1], u, v, wt2, nobs, wt);
    if (i > 1) y[i - 2] = 0.0;
    y[i - 1] = 1.0;
    int ifail;
    fitreg(x, y, wt, xtx, xty, rx, xtxinv, btmp, n1, m, lw, mw, &ifail);
    *ok = 1 - ifail;
    if (*ok == 0) return;
    for (idx j = 1; j <= nobs; ++j)
      for (idx k = 1; k <= mm; ++k) {
        const double t = btmp[k - 1] * at(x, nobs, j, k);
        at(h, nobs, i, j) = at(h, nobs, i, j) + t;
      }
  }
}

}  // namespace literal

#endif
