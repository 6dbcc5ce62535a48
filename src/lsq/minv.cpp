// minv_: invert a real square matrix in place, Gauss-Jordan elimination with
// complete pivoting, and return its determinant.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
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
  const std::ptrdiff_t order = *n;
  auto A = [a, order](std::ptrdiff_t i, std::ptrdiff_t j) -> double & {
    return a[(j - 1) * order + (i - 1)];
  };

  *d = 1.0f;
  for (std::ptrdiff_t k = 1; k <= order; ++k) {
    l[k - 1] = static_cast<int>(k);
    m[k - 1] = static_cast<int>(k);
    double biga = A(k, k);

    // Replace on a negative or NaN difference: the first of equal
    // magnitudes stays, a NaN always wins, and two infinities give NaN so
    // the later one wins.
    for (std::ptrdiff_t j = k; j <= order; ++j) {
      for (std::ptrdiff_t i = k; i <= order; ++i) {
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
      for (std::ptrdiff_t j = 1; j <= order; ++j) {
        const double hold = -A(k, j);
        A(k, j) = A(r, j);
        A(r, j) = hold;
      }
    }
    const std::ptrdiff_t q = m[k - 1];
    if (q > k) {
      for (std::ptrdiff_t i = 1; i <= order; ++i) {
        const double hold = -A(i, k);
        A(i, k) = A(i, q);
        A(i, q) = hold;
      }
    }

    if (biga == 0.0) {
      *d = 0.0f;
      return;
    }

    for (std::ptrdiff_t i = 1; i <= order; ++i)
      if (i != k) A(i, k) = A(i, k) / (-biga);

    // Column-outer so the inner loop runs down contiguous storage; every
    // element reads only the pivot row and column, which this loop leaves
    // alone, so the visiting order does not change any result.
    for (std::ptrdiff_t j = 1; j <= order; ++j) {
      if (j == k) continue;
      const double akj = A(k, j);
      for (std::ptrdiff_t i = 1; i <= order; ++i)
        if (i != k) A(i, j) = A(i, k) * akj + A(i, j);
    }

    for (std::ptrdiff_t j = 1; j <= order; ++j)
      if (j != k) A(k, j) = A(k, j) / biga;

    *d = static_cast<float>(static_cast<double>(*d) * biga);
    A(k, k) = 1.0 / biga;
  }

  for (std::ptrdiff_t k = order - 1; k >= 1; --k) {
    const std::ptrdiff_t r = l[k - 1];
    if (r > k) {
      for (std::ptrdiff_t i = 1; i <= order; ++i) {
        const double hold = A(i, k);
        A(i, k) = -A(i, r);
        A(i, r) = hold;
      }
    }
    const std::ptrdiff_t q = m[k - 1];
    if (q > k) {
      for (std::ptrdiff_t j = 1; j <= order; ++j) {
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
