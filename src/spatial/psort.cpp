// psort_: partial sort of a real vector; every target position receives
// the value a full ascending sort would put there.
//
// Arguments, results and what a failure leaves: include/zelvan.h.
//
// The scans need no bound test, whatever the values: a scan goes on only
// while its comparison holds, a(i) and a(j) fail it after the median of three
// (a NaN fails every comparison), and an exchange only puts values that
// stopped one scan in the way of the other. The insertion's stopper at i - 1
// rests on the order between segments, which a NaN breaks, so it tests
// position 1, the one bound the unguarded insertion can cross: without a NaN
// that test never decides, and with one every run that stays inside the
// array is the unguarded run, operation for operation.
#include <cstddef>
#include <limits>

#include "spatial/spatial.h"
#include "zelvan.h"

namespace zelvan {

namespace {

// With e segments deferred the current one has at most n / 2^e positions,
// and only a segment of 2 or more is partitioned; a count below 2^31 never
// defers more than 30.
constexpr int kDepth = std::numeric_limits<int>::digits;

}  // namespace

void psort(double *a, const int *n, const int *ind, const int *ni) {
  auto A = [a](std::ptrdiff_t r) -> double & { return a[r - 1]; };
  auto target = [ind](std::ptrdiff_t r) -> std::ptrdiff_t {
    return ind[r - 1];
  };

  // Deferred segment e: positions il..iu, targets ind(indl..indu).
  std::ptrdiff_t il[kDepth], iu[kDepth], indl[kDepth], indu[kDepth];
  std::ptrdiff_t m = 1;
  std::ptrdiff_t i = 1, j = *n, jl = 1, ju = *ni;

  for (;;) {
    if (j - i > 10 || (i == 1 && j > 1)) {
      // Median of three: afterwards, without a NaN, a(i) <= t <= a(j) and
      // a(ij) = t.
      const std::ptrdiff_t ij = i + (j - i) / 2;
      double t = A(ij);
      if (!(A(i) <= t)) {
        A(ij) = A(i);
        A(i) = t;
        t = A(ij);
      }
      if (!(A(j) >= t)) {
        A(ij) = A(j);
        A(j) = t;
        t = A(ij);
        if (!(A(i) <= t)) {
          A(ij) = A(i);
          A(i) = t;
          t = A(ij);
        }
      }

      std::ptrdiff_t k = i, l = j;
      for (;;) {
        do --l;
        while (A(l) > t);
        const double tt = A(l);
        do ++k;
        while (A(k) < t);
        if (k > l) break;
        A(l) = A(k);
        A(k) = tt;
      }

      // Defer the longer part; on a tie the right one. The deferred part
      // keeps the targets the scan passes over, or all of them when the
      // current part is left with none.
      const std::ptrdiff_t p = m++;
      indl[p - 1] = jl;
      indu[p - 1] = ju;
      if (l - i > j - k) {
        il[p - 1] = i;
        iu[p - 1] = l;
        i = k;
        while (jl <= ju && target(jl) < i) ++jl;
        if (jl <= ju) {
          indu[p - 1] = jl - 1;
          continue;
        }
      } else {
        il[p - 1] = k;
        iu[p - 1] = j;
        j = l;
        while (jl <= ju && target(ju) > j) --ju;
        if (jl <= ju) {
          indl[p - 1] = ju + 1;
          continue;
        }
      }
    } else if (i > 1) {
      // Straight insertion. Without a NaN, a(i - 1) is not greater than any
      // value here and stops the inner loop before s falls below i. With a
      // NaN the loop may cross i - 1 into the segments to the left, as the
      // unguarded insertion does; only position 1 stops it, where the
      // unguarded insertion would leave the array.
      for (std::ptrdiff_t r = i + 1; r <= j; ++r) {
        const double t = A(r);
        if (!(A(r - 1) <= t)) {
          std::ptrdiff_t s = r - 1;
          do {
            A(s + 1) = A(s);
            --s;
          } while (s >= 1 && t < A(s));
          A(s + 1) = t;
        }
      }
    }

    // The next deferred segment that holds a target.
    do {
      if (--m == 0) return;
      i = il[m - 1];
      j = iu[m - 1];
      jl = indl[m - 1];
      ju = indu[m - 1];
    } while (jl > ju);
  }
}

}  // namespace zelvan

extern "C" void psort_(double *a, const int *n, const int *ind,
                       const int *ni) {
  zelvan::psort(a, n, ind, ni);
}
