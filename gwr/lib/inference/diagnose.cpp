// Figures that mean nothing, and magnitudes that break the fits: one-line
// causes with their remedies.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"

namespace zelvan::gwr {

namespace {

// 1e+200 for 1.3e200: the power of ten nearest a positive magnitude.
std::string power_of_ten(double magnitude) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "1e%+d",
                static_cast<int>(std::lround(std::log10(magnitude))));
  return buf;
}

// sqrt(sum of squares) without overflow or underflow: scaled by the
// largest magnitude first. 0 for a column of zeros.
double norm(const double *a, std::ptrdiff_t n) {
  double big = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) big = std::max(big, std::fabs(a[i]));
  if (!(big > 0) || !std::isfinite(big)) return big;
  double s = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double r = a[i] / big;
    s = r * r + s;
  }
  return big * std::sqrt(s);
}

double span(const std::vector<double> &a) {
  if (a.empty()) return 0;
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  return *hi - *lo;  // may overflow to inf, which is what matters
}

}  // namespace

std::string constant_response(const Data &data, const std::string &name) {
  if (data.y.empty()) return "";
  for (double y : data.y)
    if (y != data.y.front()) return "";
  return "the response \"" + name + "\" has the same value " +
         number(data.y.front()) +
         " at every observation, so R-squared and the likelihood are "
         "undefined; choose a response that varies";
}

std::string scale_problem(const Data &data) {
  // Squared distances: beyond about 1.3e154 a square overflows, below
  // about 1.5e-154 it is subnormal or zero.
  const double s = std::max(span(data.u), span(data.v));
  const double root_max = std::sqrt(DBL_MAX), root_min = std::sqrt(DBL_MIN);
  if (s > root_max / 16)
    return "the coordinates span about " +
           power_of_ten(std::min(s, DBL_MAX)) +
           ", so squared distances overflow; divide the coordinates by "
           "about " +
           power_of_ten(std::min(s, DBL_MAX));
  if (s > 0 && s < root_min * 16)
    return "the coordinates span only about " + power_of_ten(s) +
           ", so squared distances underflow to zero; multiply the "
           "coordinates by about " +
           power_of_ten(1 / s);

  const std::ptrdiff_t n = data.n, m = data.m;
  if (n < 1 || data.x.size() < static_cast<std::size_t>(n * m)) return "";
  const double rn = std::sqrt(static_cast<double>(n));
  double log_det = 0;
  std::ptrdiff_t smallest = -1;
  double smallest_rms = 0;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const double rms = norm(&data.x[k * n], n) / rn;
    if (!(rms > 0)) return "";  // a zero column: collinear, not a scale issue
    if (rms > root_max / (16 * rn))
      return "column \"" + data.names[k] + "\" has values of order " +
             power_of_ten(std::min(rms, DBL_MAX)) +
             ", whose squares overflow; divide the column by about " +
             power_of_ten(std::min(rms, DBL_MAX));
    // log10 of sum_i x_ik^2 = n rms^2.
    log_det += 2 * std::log10(rms) + std::log10(static_cast<double>(n));
    if (smallest < 0 || rms < smallest_rms) {
      smallest = k;
      smallest_rms = rms;
    }
  }
  if (log_det < -30 && smallest_rms < 1e-3)
    return "column \"" + data.names[smallest] + "\" has values of order " +
           power_of_ten(smallest_rms) +
           ", too small for the determinant test of the fits "
           "(1e-40); multiply the column by about " +
           power_of_ten(1 / smallest_rms);
  return "";
}

std::string undefined_figures(const Data &data, const Local &local) {
  // Rounding leaves a df of exactly reproduced data a few ulps either side
  // of zero; anything that small is no df.
  const double nn = static_cast<double>(data.n);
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
  if (!std::isfinite(local.rss))
    return "the residual sum of squares is " + number(local.rss) +
           ": the local fits overflowed";
  return "";
}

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

}  // namespace zelvan::gwr
