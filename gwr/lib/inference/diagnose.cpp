// Figures that mean nothing, magnitudes that break the fits, and the check
// of every figure a model hands out: one-line causes with their remedies.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "zelvan_gwr/checks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"

namespace zelvan::gwr {

namespace {

// 1e+200 for 1.3e200: the power of ten nearest a positive magnitude.
std::string power_of_ten(double magnitude) {
  // The argument must be positive and finite, since lround gives no defined result for an infinite
  // logarithm; the overflow messages cap theirs at DBL_MAX, which prints as 1e+308.
  char buf[32];
  // Rounding is done on the exponent, so 4e5, whose log10 is 5.6, comes out as 1e+6 and not 1e+5.
  std::snprintf(buf, sizeof buf, "1e%+d",
                static_cast<int>(std::lround(std::log10(magnitude))));
  return buf;
}

// sqrt(sum of squares) without overflow or underflow: scaled by the
// largest magnitude first. 0 for a column of zeros.
double norm(const double *a, std::ptrdiff_t n) {
  double big = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) big = std::max(big, std::fabs(a[i]));
  // Zero and infinity go back as they are: dividing by them below would turn a column of zeros, or
  // one holding an infinity, into NaN.
  if (!(big > 0) || !std::isfinite(big)) return big;
  double s = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // Ratios are at most 1 in size, so their squares add up to at most n. For 3e200 and 4e200 they
    // are 0.75 and 1, the sum is 1.5625 and the result 4e200 * 1.25 = 5e200, though 9e400 itself
    // has no double.
    const double r = a[i] / big;
    s = r * r + s;
  }
  return big * std::sqrt(s);
}

double span(const std::vector<double> &a) {
  // For an empty range minmax_element returns the end iterator, which must not be dereferenced.
  if (a.empty()) return 0;
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  return *hi - *lo;  // may overflow to inf, which is what matters
}

}  // namespace

// Returns a sentence for the user, or an empty string when nothing is wrong; the checks below
// share this convention, and their callers decide whether to throw. A single observation counts as
// constant.
std::string constant_response(const Data &data, const std::string &name) {
  if (data.y.empty()) return "";
  // The comparison is exact, so values that differ by one rounding error count as varying.
  for (double y : data.y)
    if (y != data.y.front()) return "";
  return "the response \"" + name + "\" has the same value " +
         number(data.y.front()) +
         " at every observation, so R-squared and the likelihood are "
         "undefined; choose a response that varies";
}

namespace {

// Squared distances: beyond about 1.3e154 a square overflows, below
// about 1.5e-154 it is subnormal or zero.
std::string coordinate_scale(const Data &data) {
  // The larger of the two extents decides, so points along one line, with a span of 0 in the other
  // direction, are judged by the direction that varies.
  const double s = std::max(span(data.u), span(data.v));
  const double root_max = std::sqrt(DBL_MAX), root_min = std::sqrt(DBL_MIN);
  // The factor 16 leaves room for adding the two squares: at the limit of about 8.4e152 a square
  // is still 256 times below DBL_MAX. A span that has itself overflowed to infinity is capped so
  // that the message can name a power of ten.
  if (s > root_max / 16)
    return "the coordinates span about " +
           power_of_ten(std::min(s, DBL_MAX)) +
           ", so squared distances overflow; divide the coordinates by "
           "about " +
           power_of_ten(std::min(s, DBL_MAX));
  // A span of exactly 0 means that the points coincide, which no rescaling changes, so it is not
  // reported here. A span of 1e-160 gives the advice to multiply by about 1e+160.
  if (s > 0 && s < root_min * 16)
    return "the coordinates span only about " + power_of_ten(s) +
           ", so squared distances underflow to zero; multiply the "
           "coordinates by about " +
           power_of_ten(1 / s);
  return "";
}

// Needs n of at least 1; the callers return early for smaller n. Going through norm keeps the
// figure usable for values whose squares would overflow, which is the very case being looked for.
double rms(const double *a, std::ptrdiff_t n) {
  return norm(a, n) / std::sqrt(static_cast<double>(n));
}

// Whether the sum of the squares of n values, with room for the module's
// sums (a factor 16), overflows.
bool squares_overflow(const double *a, std::ptrdiff_t n) {
  // The sum of squares is n * rms^2, so this asks whether that sum exceeds DBL_MAX / 256, but
  // compares square roots so that the test itself cannot overflow. With n = 100 the limit is about
  // 1.34e154 / 160 = 8.4e151.
  return rms(a, n) >
         std::sqrt(DBL_MAX) / (16 * std::sqrt(static_cast<double>(n)));
}

// The argument what opens the sentence, and it is the word the remedy uses for the same thing,
// such as "the column".
std::string overflow_of(const std::string &what, const std::string &it,
                        const double *a, std::ptrdiff_t n) {
  // The norm of values close to DBL_MAX can overflow although each value is finite, hence the cap
  // before the exponent is taken.
  const std::string order = power_of_ten(std::min(rms(a, n), DBL_MAX));
  return what + " has values of order " + order +
         ", whose squares overflow; divide " + it + " by about " + order;
}

// The first x column whose squares overflow, or "" (also at a zero column
// before it: that is collinearity, not scale).
std::string column_overflow(const Data &data) {
  const std::ptrdiff_t n = data.n, m = data.m;
  // Columns lie one after another in x, column k starting at k * n, so a shorter array would be
  // read past its end. Wrong sizes are passed over in silence here and have to be refused
  // elsewhere.
  if (n < 1 || data.x.size() < static_cast<std::size_t>(n * m)) return "";
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const double *col = &data.x[k * n];
    // Written as a negated comparison so that a NaN ends the search as well as a zero.
    if (!(rms(col, n) > 0)) return "";
    if (squares_overflow(col, n))
      return overflow_of("column \"" + data.names[k] + "\"", "the column",
                         col, n);
  }
  return "";
}

}  // namespace

// Explains a failure by the units of the data: first the coordinates, then columns too large, then
// columns too small together for the determinant test. The checks of the outputs call it once a
// figure has failed. The last of the three is not part of magnitude_problem, so small columns do
// not stop a model before it is fitted.
std::string scale_problem(const Data &data) {
  if (std::string why = coordinate_scale(data); !why.empty()) return why;
  if (std::string why = column_overflow(data); !why.empty()) return why;
  const std::ptrdiff_t n = data.n, m = data.m;
  if (n < 1 || data.x.size() < static_cast<std::size_t>(n * m)) return "";
  const double rn = std::sqrt(static_cast<double>(n));
  // Sums the logarithms of the diagonal of X'X. Their product is an upper bound for its
  // determinant, and in logarithms it cannot underflow, however small the columns are.
  double log_det = 0;
  std::ptrdiff_t smallest = -1;
  double smallest_rms = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const double r = norm(&data.x[k * n], n) / rn;
    if (!(r > 0)) return "";  // a zero column: collinear, not a matter of scale
    // log10 of sum_i x_ik^2 = n r^2.
    log_det += 2 * std::log10(r) + std::log10(static_cast<double>(n));
    // The strict comparison keeps the first of several equally small columns, so the message names
    // the leftmost one.
    if (smallest < 0 || r < smallest_rms) {
      smallest = k;
      smallest_rms = r;
    }
  }
  // The limit of -30 speaks up ten orders of magnitude before 1e-40, and the second condition
  // avoids blaming a column of ordinary size when many columns add up. With 100 rows, a column of
  // ones adds 2 and one of order 1e-18 adds -36 + 2, so the total of -32 is reported with the
  // advice to multiply by about 1e+18.
  if (log_det < -30 && smallest_rms < 1e-3)
    return "column \"" + data.names[smallest] + "\" has values of order " +
           power_of_ten(smallest_rms) +
           ", too small for the determinant test of the fits "
           "(1e-40); multiply the column by about " +
           power_of_ten(1 / smallest_rms);
  return "";
}

// The check made before a fit: it looks for overflow in the coordinates, the columns and the
// response, in that order. A small response passes.
std::string magnitude_problem(const Data &data, const std::string &response) {
  if (std::string why = coordinate_scale(data); !why.empty()) return why;
  if (std::string why = column_overflow(data); !why.empty()) return why;
  const std::ptrdiff_t n = data.n;
  if (n < 1 || data.y.size() < static_cast<std::size_t>(n)) return "";
  if (squares_overflow(data.y.data(), n))
    return overflow_of("the response \"" + response + "\"", "it",
                       data.y.data(), n);
  return "";
}

std::string undefined_figures(const Data &data, const Local &local) {
  // Rounding leaves a df of exactly reproduced data a few ulps either side
  // of zero; anything that small is no df.
  const double nn = static_cast<double>(data.n);
  // The negated form also catches a NaN df. For 1000 observations the limit is 1e-6. The remedy
  // below follows the kind of bandwidth, a neighbour count for an adaptive one and a distance
  // otherwise.
  if (!(local.df > 1e-9 * nn)) {
    const Bandwidth &bw = local.bandwidth;
    return "the residual df n - 2 tr(S) + tr(S'S) is " + number(local.df) +
           " (tr(S) = " + number(local.tr_s) + " of " +
           std::to_string(data.n) +
           " observations): the local models reproduce the data, so sigma, "
           "the standard errors and the tests are undefined; use " +
           (bw.kind == Kind::adaptive
                ? "more neighbours than " + std::to_string(bw.neighbours)
                : "a bandwidth larger than " + number(bw.distance));
  }
  // Comes after the df, so that a fit with both faults is explained by its bandwidth and not by an
  // overflow.
  if (!std::isfinite(local.rss))
    return "the residual sum of squares is " + number(local.rss) +
           ": the local fits overflowed";
  return "";
}

// These figures may be undefined while the estimates are still usable, so each one adds a warning
// and nothing is thrown. check_outputs calls this only after undefined_figures has refused a df
// near zero.
std::vector<std::string> figure_warnings(const Local &local) {
  std::vector<std::string> out;
  const auto check = [&](const char *what, double v, const char *why) {
    if (!std::isfinite(v))
      out.push_back(std::string(what) + " is " + number(v) + ": " + why);
  };
  check("AICc", local.aicc,
        "n - 2 - tr(S) is not positive; a larger bandwidth gives a defined "
        "AICc");
  check("CV", local.cv,
        "an observation's hat value S_ii is 1 (it alone determines its fit); "
        "a larger bandwidth gives a defined CV");
  check("R-squared", local.r2, "the response has no variation");
  check("sigma", local.sigma, "the residual df is not positive");
  return out;
}

void check_model_data(const Data &data, const std::string &response,
                      Family family, bool offset) {
  // Must run first: the checks that follow return an empty string for missing or short arrays, so
  // they would let such data through without a word.
  validate(data);
  const std::string constant = family == Family::gaussian
                                   ? constant_response(data, response)
                                   : constant_count(data, response, offset);
  if (!constant.empty()) throw Error(constant);
  if (const std::string why = magnitude_problem(data, response); !why.empty())
    throw Error(why);
}

// The counterpart of constant_response for the families other than gaussian. With offsets, a
// constant count of 3 against expected counts of 10 and 20 still gives rates of 0.3 and 0.15, but
// counts that are all 0 give equal rates whatever is expected.
std::string constant_count(const Data &data, const std::string &name,
                           bool offset) {
  if (data.y.empty()) return "";
  for (double y : data.y)
    if (y != data.y.front()) return "";
  // With expected counts the rates still vary, unless every count is 0.
  if (offset && data.y.front() != 0) return "";
  return "the response \"" + name + "\" has the same value " +
         number(data.y.front()) +
         " at every observation, so the null deviance is 0 and the percent "
         "deviance explained is undefined; choose a response that varies";
}

namespace {

// "NaN", "inf" or "-inf".
std::string non_finite(double v) {
  // For values already known not to be finite: a finite positive number would print as inf. NaN is
  // tested first because it fails v > 0 and would otherwise print as -inf.
  return std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf";
}

// Where an array holds values that are not finite: the first and how many.
struct Scan {
  // An index of -1 means that nothing was found, and callers test it before using the value.
  std::ptrdiff_t first = -1, count = 0;
  double value = 0;
};

Scan scan(const double *a, std::ptrdiff_t n) {
  Scan s;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    if (!std::isfinite(a[i])) {
      // The position and value are kept from the first hit, while the count runs on to the end so
      // that the message can say how many more there are.
      if (s.first < 0) {
        s.first = i;
        s.value = a[i];
      }
      ++s.count;
    }
  return s;
}

// One figure that goes out: n values per column, its columns named after
// the model's (prefix + name) or, for one column, the figure itself.
struct Figure {
  // A trailing underscore marks a prefix that takes the column's name even when the model has a
  // single column: "est_" is completed from data.names, while "yhat" stands alone.
  std::string name;
  // Borrowed, not owned: the result that holds the vector has to outlive the list of figures.
  const std::vector<double> *values;
};

// Observation numbers as the tables count them, from 1.
std::string at_row(std::ptrdiff_t i, const char *unit = "observation") {
  return std::string(unit) + " " + std::to_string(i + 1);
}

// Throws for the first figure with a value that is not finite: its name
// (with the column's), the row (a unit such as "observation", counted from
// 1; none for one value per column) and the cause cause(i) gives.
template <class Cause>
void refuse_non_finite(const Data &data, const std::vector<Figure> &figures,
                       std::ptrdiff_t rows, Cause cause,
                       const char *unit = "observation") {
  // The first failure in list order is the one reported, so callers put the bandwidth, a possible
  // cause, ahead of the estimates that follow from it.
  for (const Figure &f : figures) {
    const std::vector<double> &a = *f.values;
    // The number of columns follows from the size: 300 values over 100 rows make 3. An empty
    // vector has no columns and is skipped, and rows of 0 avoid a division by zero.
    const std::ptrdiff_t cols =
        rows > 0 ? static_cast<std::ptrdiff_t>(a.size()) / rows : 0;
    for (std::ptrdiff_t k = 0; k < cols; ++k) {
      const Scan s = scan(&a[k * rows], rows);
      if (s.first < 0) continue;
      const std::string name =
          cols == 1 && f.name.back() != '_' ? f.name : f.name + data.names[k];
      // The cause is worked out here and not earlier, so sound results never pay for the search
      // through the data that it may need.
      throw Error(name + " is " + non_finite(s.value) +
                  (unit ? " at " + at_row(s.first, unit) : "") +
                  (s.count > 1
                       ? " (and " + std::to_string(s.count - 1) + " more)"
                       : "") +
                  ": " + cause(s.first));
    }
  }
}

// Whether a bandwidth's square, which divides every squared distance of
// the kernel, is a positive finite number.
bool bandwidth_sound(double bw) {
  // A finite bandwidth can still fail: 1e-170 squared underflows to 0 and 1e160 squared overflows.
  const double b2 = bw * bw;
  return b2 > 0 && std::isfinite(b2);
}

// Why the fit at observation i gave a value that is not finite.
std::string fit_cause(const Data &data, const std::vector<double> &bw,
                      std::ptrdiff_t i, const char *fit) {
  // Goes from the most specific cause to the most general: the bandwidth at i, then the scale of
  // the data, then a plain statement about the fit. An index beyond the bandwidths skips the first
  // step.
  if (i < static_cast<std::ptrdiff_t>(bw.size())) {
    const double b2 = bw[i] * bw[i];
    if (!bandwidth_sound(bw[i]))
      return "the bandwidth there is " + number(bw[i]) + ", whose square " +
             (b2 > 0 ? "overflows" : "is 0") +
             ", so its kernel weights are undefined; use a larger "
             "bandwidth" +
             (b2 > 0 ? " or rescale the coordinates" : "");
  }
  if (const std::string why = scale_problem(data); !why.empty()) return why;
  return std::string(fit) +
         " there overflowed or is numerically singular; check the data "
         "or use a larger bandwidth";
}

// "observation 17" or "3 observations (the first 17)".
std::string where(const std::vector<std::ptrdiff_t> &rows) {
  // The list must not be empty; both callers return before this when they have no rows.
  if (rows.size() == 1) return at_row(rows[0]);
  return std::to_string(rows.size()) + " observations (the first " +
         std::to_string(rows[0] + 1) + ")";
}

// The observations where a figure is not finite.
std::vector<std::ptrdiff_t> non_finite_rows(const std::vector<double> &a) {
  // Rows are gathered in ascending order, which makes rows[0] the first observation in the
  // messages.
  std::vector<std::ptrdiff_t> rows;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!std::isfinite(a[i])) rows.push_back(static_cast<std::ptrdiff_t>(i));
  return rows;
}

// The standardised residuals and Cook's distances where S_ii is 1 up to
// rounding: undefined in a sound fit. Elsewhere a value not finite is an
// error.
void hat_value_one(const Data &data, const Local &local,
                   std::vector<std::string> &warnings) {
  std::vector<std::ptrdiff_t> rows;
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    if (std::isfinite(local.std_residual[i]) && std::isfinite(local.cooks[i]))
      continue;
    // An influence of 1 or more explains the missing value and leads to a warning; below 1 it does
    // not, and the code throws. This relies on the influences having been found finite beforehand,
    // because a NaN would also land here.
    if (!(local.influence[i] < 1)) {
      rows.push_back(i);
      continue;
    }
    throw Error(std::string(std::isfinite(local.std_residual[i])
                                ? "cooks_d"
                                : "std_residual") +
                " is " +
                non_finite(std::isfinite(local.std_residual[i])
                               ? local.cooks[i]
                               : local.std_residual[i]) +
                " at " + at_row(i) + ": " +
                fit_cause(data, local.bw, i, "the local fit"));
  }
  if (rows.empty()) return;
  // Reached after the whole loop, so one unexplained value throws even if earlier observations
  // merely called for a warning.
  warnings.push_back(
      "std_residual and cooks_d are undefined at " + where(rows) +
      ", where S_ii = " + number(local.influence[rows[0]]) +
      ": the observation alone determines its fit, so 1 - S_ii is 0 up to "
      "rounding; their fields are left empty; a larger bandwidth defines "
      "them");
}

// A local R^2 or percent deviance whose denominator, the weighted
// variation of the response around the location, is 0.
void zero_denominator(const Data &data, const std::vector<double> &a,
                      const std::vector<double> &bw, const char *name,
                      const char *denominator,
                      std::vector<std::string> &warnings) {
  const std::vector<std::ptrdiff_t> rows = non_finite_rows(a);
  if (rows.empty()) return;
  // An unusable bandwidth gives no finite figure either, but that is an error and not a flat
  // response. The earlier check for finite values does not catch a bandwidth such as 1e160, whose
  // square overflows.
  for (std::ptrdiff_t i : rows)
    if (!bandwidth_sound(bw[i]))
      throw Error(std::string(name) + " is " + non_finite(a[i]) + " at " +
                  at_row(i) + ": " + fit_cause(data, bw, i, "the local fit"));
  warnings.push_back(std::string(name) + " is undefined at " + where(rows) +
                     ": " + denominator +
                     " is 0 (the response does not vary among the "
                     "observations weighted there); their fields are left "
                     "empty");
}

}  // namespace

void check_outputs(const Data &data, const Global &global) {
  if (data.n <= data.m)
    throw Error("the global model has " + std::to_string(data.n) +
                " observations for its " + std::to_string(data.m) +
                " columns, so its sigma and standard errors are undefined "
                "(n - m = 0 residual df); give more observations or fewer "
                "columns");
  std::vector<Figure> f;
  f.push_back({"global est_", &global.b});
  f.push_back({"global se_", &global.se});
  f.push_back({"global t_", &global.t});
  // With one row, each coefficient is a column of its own, so its name comes from data.names. The
  // null unit leaves the row out of the message, and the cause ignores its index.
  refuse_non_finite(
      data, f, 1,
      [&](std::ptrdiff_t) {
        const std::string why = scale_problem(data);
        return why.empty() ? "the global fit overflowed or is numerically "
                             "singular; check the data"
                           : why;
      },
      nullptr);
}

// Throws where the results cannot be used and returns warnings where single figures are undefined
// for a known reason. The df comes first because it explains undefined standard errors better than
// the first bad cell would.
std::vector<std::string> check_outputs(const Data &data, const Local &local) {
  if (std::string why = undefined_figures(data, local); !why.empty()) {
    // The scale of the data is added as a second hint, since badly scaled columns or coordinates
    // can upset the trace terms that make up the df.
    if (const std::string hint = scale_problem(data); !hint.empty())
      why += "; " + hint;
    throw Error(why);
  }
  const auto cause = [&](std::ptrdiff_t i) {
    return fit_cause(data, local.bw, i, "the local fit");
  };
  // std_residual, cooks_d and local_r2 are left out on purpose: they can be undefined in a sound
  // fit and have their own checks below.
  const std::vector<Figure> figures = {{"bandwidth", &local.bw},
                                       {"yhat", &local.yhat},
                                       {"residual", &local.residual},
                                       {"influence", &local.influence},
                                       {"est_", &local.b},
                                       {"se_", &local.se},
                                       {"t_", &local.t}};
  refuse_non_finite(data, figures, data.n, cause);
  std::vector<std::string> warnings = figure_warnings(local);
  // Has to follow refuse_non_finite, which ensures that the influences it compares with 1 are
  // finite.
  hat_value_one(data, local, warnings);
  zero_denominator(data, local.local_r2, local.bw, "local_r2",
                   "its weighted total sum of squares", warnings);
  return warnings;
}

std::vector<std::string> check_outputs(const Data &data,
                                       const GlmGlobal &global,
                                       const GlmLocal &local) {
  // The global model is checked before the local one, so when both fail the message is about the
  // simpler fit.
  std::vector<Figure> g = {{"global est_", &global.b},
                           {"global se_", &global.se},
                           {"global t_", &global.t}};
  refuse_non_finite(
      data, g, 1,
      [&](std::ptrdiff_t) {
        const std::string why = scale_problem(data);
        return why.empty() ? "the global fit overflowed or did not converge; "
                             "check the data"
                           : why;
      },
      nullptr);
  const auto cause = [&](std::ptrdiff_t i) {
    return fit_cause(data, local.bw, i, "the local fit");
  };
  const std::vector<Figure> figures = {
      {"bandwidth", &local.bw},
      {"mu", &local.mu},
      {"deviance_residual", &local.deviance_residual},
      {"influence", &local.influence},
      {"est_", &local.b},
      {"se_", &local.se},
      {"t_", &local.t}};
  refuse_non_finite(data, figures, data.n, cause);
  // The deviance is a single number and not a column, so the list above cannot carry it.
  if (!std::isfinite(local.deviance))
    throw Error("the deviance is " + non_finite(local.deviance) +
                ": the local fits overflowed; check the data");
  std::vector<std::string> warnings;
  if (!std::isfinite(local.aicc))
    warnings.push_back("AICc is " + number(local.aicc) +
                       ": n - tr(S) - 1 is not positive; a larger bandwidth "
                       "gives a defined AICc");
  // Plays the part that local_r2 has for the gaussian model: a flat response nearby gives a
  // warning, an unusable bandwidth an error.
  zero_denominator(data, local.local_pct_deviance, local.bw,
                   "local_pct_deviance", "its local null deviance", warnings);
  return warnings;
}

void check_outputs(const Data &data, const Multiscale &fit) {
  // The observation is ignored: the message blames the scale of the data or the backfitting as a
  // whole, where the other fits look up the bandwidth of the row.
  const auto cause = [&](std::ptrdiff_t) {
    const std::string why = scale_problem(data);
    return why.empty() ? std::string(
                             "the backfitting overflowed; check the "
                             "data or use larger bandwidths")
                       : why;
  };
  std::vector<Figure> figures = {{"yhat", &fit.yhat},
                                 {"residual", &fit.residual},
                                 {"est_", &fit.b_original},
                                 {"std_est_", &fit.b}};
  // Standard errors join the list only when inference was asked for, on the original scale and on
  // the standardised one.
  if (fit.inference) {
    figures.push_back({"se_", &fit.se_original});
    figures.push_back({"std_se_", &fit.se});
  }
  refuse_non_finite(data, figures, data.n, cause);
}

void check_outputs(const Data &data, const Prediction &p) {
  // Rows are counted from the predictions and not from data.n, because the points need not be the
  // observations. With no points there is nothing to check.
  const std::ptrdiff_t points = static_cast<std::ptrdiff_t>(p.yhat.size());
  const std::vector<Figure> figures = {{"bandwidth", &p.bw},
                                       {"prediction", &p.yhat},
                                       {"se_prediction", &p.se_prediction},
                                       {"se_mean", &p.se_mean},
                                       {"est_", &p.b},
                                       {"se_", &p.se}};
  refuse_non_finite(
      data, figures, points,
      [&](std::ptrdiff_t i) {
        // The index is that of a point, matching p.bw, while the search for a scale problem still
        // looks at the data the model was fitted to.
        return fit_cause(data, p.bw, i, "the local fit");
      },
      "point");
}

}  // namespace zelvan::gwr
