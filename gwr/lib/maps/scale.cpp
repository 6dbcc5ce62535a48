// The colour range, the ticks and the text widths of the maps.
#include "maps/scale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "zelvan_gwr/inference.h"

namespace zelvan::gwr::detail {

// Works out the measures the maps are drawn from: which values the colours span, where round ticks
// fall, how they are written and how much room a text needs. Ticks and labels must be given the
// same step, since the step decides both the positions and the decimals. Spans and limits that are
// zero, negative or not finite give a step of 1, so callers can divide by it.
ValueRange value_range(const std::vector<double> &value) {
  std::vector<double> finite;
  finite.reserve(value.size());
  for (double v : value)
    if (std::isfinite(v)) finite.push_back(v);
  ValueRange r;
  if (finite.empty()) return r;
  r.finite = static_cast<std::ptrdiff_t>(finite.size());
  const Summary s = summarise(finite);
  r.min = r.lo = s.min;
  r.max = r.hi = s.max;
  const double iqr = s.q3 - s.q1;
  // Without a spread among the middle half every value counts: a fence
  // at the quartiles would mark all the others.
  if (!(iqr > 0)) return r;
  // With quartiles 10 and 20 the fences are -20 and 50, and a value of 75 counts as above.
  const double lower = s.q1 - 3 * iqr, upper = s.q3 + 3 * iqr;
  // lo and hi start at the opposite ends so that the values inside the fences pull them into
  // place.
  r.lo = s.max;
  r.hi = s.min;
  for (double v : finite) {
    if (v < lower) {
      ++r.below;
    } else if (v > upper) {
      ++r.above;
    } else {
      r.lo = std::min(r.lo, v);
      r.hi = std::max(r.hi, v);
    }
  }
  return r;
}

double nice_step(double span, int count) {
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / count;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  // A span of 100 in 5 parts gives raw 20, p 10 and f 2, so the step is 20.
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p;
}

double nice_below(double limit) {
  if (!(limit > 0) || !std::isfinite(limit)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(limit)));
  const double f = limit / p;
  // A limit of 730 gives 500, and 140 gives 100.
  return (f >= 5 ? 5 : f >= 2 ? 2 : 1) * p;
}

std::vector<double> ticks(double a, double b, double step) {
  std::vector<double> out;
  if (!(step > 0) || !std::isfinite(a) || !std::isfinite(b)) return out;
  // Without the slack, rounding in the division could drop a tick that lies right on an end.
  const double slack = step * 1e-9;
  for (double k = std::ceil((a - slack) / step); k * step <= b + slack; ++k)
    out.push_back(k * step);
  return out;
}

std::string tick_text(double v, double step, double largest, int extra) {
  // Rounding residue near zero would otherwise print as "-0".
  if (std::fabs(v) < step * 1e-9) v = 0;
  const int step_exp =
      static_cast<int>(std::floor(std::log10(step) + 1e-9));  // 0.2 -> -1
  char buf[48];
  if (largest >= 1e9 || step < 1e-6) {
    const int exp = static_cast<int>(
        std::floor(std::log10(largest > 0 ? largest : step)));
    // For largest 2.5e9 and step 5e8 the exponents are 9 and 8, so one digit is kept: 2.5e+09.
    const int digits = std::max(0, exp - step_exp) + extra;
    std::snprintf(buf, sizeof buf, "%.*e", digits, v);
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, -step_exp) + extra, v);
  }
  return buf;
}

double text_width(const std::string &text, double px) {
  double em = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence
    // The order matters: M and W must be caught before the narrower class of capitals.
    if (c >= 0x80 || c == 'M' || c == 'W' || c == 'm' || c == 'w' ||
        c == '@' || c == '%')
      em += 1.0;
    else if (std::isupper(c))
      em += 0.8;
    else if (c == ' ' || c == 'i' || c == 'l' || c == 'j' || c == '.' ||
             c == ',' || c == ':' || c == ';' || c == '|' || c == '\'')
      em += 0.4;
    else
      em += 0.68;
  }
  return em * px;
}

}  // namespace zelvan::gwr::detail
