// Whether a fit the module passed is determined by its data.
//
// The module refuses a fit when the single-precision determinant of X'WX
// is below 1e-40, a test that depends on the columns' units: a column
// constant among the observations of positive weight beside the intercept
// leaves X'WX exactly singular, yet with another column in thousands (or
// thousandths) the determinant of the rounded matrix passes, and the
// coefficients are rounding noise. So each fit that passes is also judged
// by a test no scaling of the columns can change: A_s = D^-1/2 X'WX D^-1/2,
// D the diagonal of X'WX, has a unit diagonal whatever the units, and its
// 1-norm distance to the nearest singular matrix is 1 / ||A_s^-1||_1
// (Gastinel and Kahan). Each entry of X'WX is a sum of p products
// (x_ik x_il) w_i, p the observations of positive weight, so rounding moves
// it by at most gamma_(p+1) = (p + 1) u / (1 - (p + 1) u) times the sum of
// the terms' magnitudes (Higham 2002, section 3.1; u = 2^-53), which
// Cauchy-Schwarz bounds by sqrt(d_k d_l); so every entry of A_s carries an
// error of at most gamma_(p+1), and a column of it at most m gamma_(p+1).
// A fit whose A_s lies closer than that to a singular matrix cannot be told
// from a singular one by its data in double precision, and counts as
// singular. It costs O(m^2), from the X'WX and the inverse the fit formed.
#ifndef ZELVAN_GWR_SINGULAR_H
#define ZELVAN_GWR_SINGULAR_H

#include <cstddef>

#include "fit/workspace.h"

namespace zelvan::gwr::detail {

// 1 / ||A_s^-1||_1 for the m by m X'WX xtx and its inverse xtxinv
// (column-major); 0 when a diagonal entry of xtx is 0 or the inverse has an
// infinity, NaN when it has a NaN.
double singular_distance(const double *xtx, const double *xtxinv,
                         std::ptrdiff_t m);

// m gamma_(p+1), the bound on a column of A_s's rounding error, for p
// observations of positive weight.
double rounding_bound(std::ptrdiff_t p, std::ptrdiff_t m);

// Whether the design of a fit the module passed, X'WX in xtx and its
// inverse in xtxinv, over c observations with weights wt (kernel times
// prior weight, as the module formed them), is determined by its data: at
// least m weights are positive and A_s lies farther than rounding_bound
// from a singular matrix. An X'WX with a non-finite entry has no rank to
// judge and is left to the checks of the values.
bool design_holds(const double *xtx, const double *xtxinv, const double *wt,
                  std::ptrdiff_t c, std::ptrdiff_t m);

// Whether the local fit the module just made in w over c observations
// holds: the module's own test passed (ok) and its design holds.
inline bool fit_holds(int ok, const Workspace &w, std::ptrdiff_t c,
                      std::ptrdiff_t m) {
  return ok != 0 &&
         design_holds(w.xtx.data(), w.xtxinv.data(), w.wt.data(), c, m);
}

}  // namespace zelvan::gwr::detail

#endif
