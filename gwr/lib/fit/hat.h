// A local fit's row of the hat matrix and its variance factors, from the
// inverse the module left in xtxinv and the kernel weights it left in wt.
//
// The module forms the response-to-coefficient matrix of a fit as
//   X(k, j) = sum_l (inv(k, l) x(j, l)) w_j      (l increasing, from 0)
// and the variance factors as seb_k = sum_j X(k, j)^2 (j increasing); row
// i of S is s_j = sum_k x(i, k) X(k, j) (k increasing). Here the same
// expressions run on the host, a few observations side by side in vector
// lanes (each lane rounds as the scalar steps do, and no lane is part of
// another's sum), so one pass over the fit's observations gives S's row
// and the variance factors with the bits of the module's own, where the
// module forms the variance factors in a second pass and X only for the
// last fit of a call.
#ifndef ZELVAN_GWR_HAT_H
#define ZELVAN_GWR_HAT_H

#include <cstddef>

namespace zelvan::gwr::detail {

// Row i of S reduced at once: y-hat_i = sum_j s_j y_j, its sum of squares
// and S_ii (0 when the fit point is not among the observations), each
// summed in increasing j.
struct HatRow {
  double fit = 0, sq = 0, diag = 0;
};

// The fit at a point whose row of the design is xi (m values), over c
// observations: x is c by m (column k from x + k c), w their kernel
// weights times prior weights as the module formed them, y their
// responses, inv the m by m inverse (column-major), self the fit point's
// position among them or -1. seb, when given, receives the m variance
// factors.
HatRow hat_row(const double *xi, const double *inv, const double *x,
               const double *w, const double *y, std::ptrdiff_t c,
               std::ptrdiff_t m, std::ptrdiff_t self, double *seb);

// The response-to-coefficient matrix itself, as the module forms it for a
// fit: out(k, j) = out[j m + k] for the c observations, from the same
// arguments as hat_row.
void response_matrix(const double *inv, const double *x, const double *w,
                     std::ptrdiff_t c, std::ptrdiff_t m, double *out);

}  // namespace zelvan::gwr::detail

#endif
