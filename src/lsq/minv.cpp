// minv_: invert a real square matrix in place, Gauss-Jordan elimination with
// complete pivoting, and return its determinant.
//
//   a  in/out  n*n reals, column-major, leading dimension n. On entry the
//              matrix; on return its inverse. After a zero pivot at step k:
//              the state steps 1..k-1 left, with step k's interchanges.
//   n  in      order of the matrix; n <= 0 touches nothing but d.
//   d  out     determinant as a 32-bit float, rounded after every pivot;
//              0 when a zero pivot stopped the inversion.
//   l  out     l(k): row where the pivot of step k was found.
//   m  out     m(k): column where the pivot of step k was found.
//
// Each forward interchange negates the line it moves out of position k, so
// the running product of the pivots carries the determinant's sign; the
// final interchanges undo them, negating the line moving into position k.
#include <cmath>
#include <cstddef>

#include "lsq/lsq.h"
#include "zelvan.h"

namespace zelvan {

void minv(double *a, const int *n, float *d, int *l, int *m) {
  const std::ptrdiff_t nn = *n;
  auto A = [a, nn](std::ptrdiff_t i, std::ptrdiff_t j) -> double & {
    return a[(j - 1) * nn + (i - 1)];
  };

  *d = 1.0f;
  for (std::ptrdiff_t k = 1; k <= nn; ++k) {
    l[k - 1] = static_cast<int>(k);
    m[k - 1] = static_cast<int>(k);
    double biga = A(k, k);

    // Replace on a negative or NaN difference: the first of equal
    // magnitudes stays, a NaN always wins, and two infinities give NaN so
    // the later one wins.
    for (std::ptrdiff_t j = k; j <= nn; ++j) {
      for (std::ptrdiff_t i = k; i <= nn; ++i) {
        const double diff = std::fabs(biga) - std::fabs(A(i, j));
        if (!(diff >= 0.0)) {
          biga = A(i, j);
          l[k - 1] = static_cast<int>(i);
          m[k - 1] = static_cast<int>(j);
        }
      }
    }

    const std::ptrdiff_t r = l[k - 1];
    if (r > k) {
      for (std::ptrdiff_t j = 1; j <= nn; ++j) {
        const double hold = -A(k, j);
        A(k, j) = A(r, j);
        A(r, j) = hold;
      }
    }
    const std::ptrdiff_t q = m[k - 1];
    if (q > k) {
      for (std::ptrdiff_t i = 1; i <= nn; ++i) {
        const double hold = -A(i, k);
        A(i, k) = A(i, q);
        A(i, q) = hold;
      }
    }

    if (biga == 0.0) {
      *d = 0.0f;
      return;
    }

    for (std::ptrdiff_t i = 1; i <= nn; ++i)
      if (i != k) A(i, k) = A(i, k) / (-biga);

    // Column-outer so the inner loop runs down contiguous storage; every
    // element reads only the pivot row and column, which this loop leaves
    // alone, so the visiting order does not change any result.
    for (std::ptrdiff_t j = 1; j <= nn; ++j) {
      if (j == k) continue;
      const double akj = A(k, j);
      for (std::ptrdiff_t i = 1; i <= nn; ++i)
        if (i != k) A(i, j) = A(i, k) * akj + A(i, j);
    }

    for (std::ptrdiff_t j = 1; j <= nn; ++j)
      if (j != k) A(k, j) = A(k, j) / biga;

    *d = static_cast<float>(static_cast<double>(*d) * biga);
    A(k, k) = 1.0 / biga;
  }

  for (std::ptrdiff_t k = nn - 1; k >= 1; --k) {
    const std::ptrdiff_t r = l[k - 1];
    if (r > k) {
      for (std::ptrdiff_t i = 1; i <= nn; ++i) {
        const double hold = A(i, k);
        A(i, k) = -A(i, r);
        A(i, r) = hold;
      }
    }
    const std::ptrdiff_t q = m[k - 1];
    if (q > k) {
      for (std::ptrdiff_t j = 1; j <= nn; ++j) {
        const double hold = A(k, j);
        A(k, j) = -A(q, j);
        A(q, j) = hold;
      }
    }
  }
}

}  // namespace zelvan

extern "C" void minv_(double *a, const int *n, float *d, int *l, int *m) {
  zelvan::minv(a, n, d, l, m);
}
