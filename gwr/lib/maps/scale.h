// What the maps' drawing measures before it draws: the colour range that
// far-out values do not stretch, round ticks in one notation, and the width
// of a line of text.
#ifndef ZELVAN_GWR_MAPS_SCALE_H
#define ZELVAN_GWR_MAPS_SCALE_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelvan::gwr::detail {

// The finite values' range (min, max), and the range the colours span
// (lo, hi): the smallest and largest values within Tukey's (1977) outer
// fences, Q1 - 3 IQR and Q3 + 3 IQR, the quartiles those of summarise
// (linear interpolation between order statistics, type 7 of Hyndman and
// Fan 1996).
// below and above count the values outside lo .. hi. With no finite value
// every figure is 0.
struct ValueRange {
  double min = 0, max = 0, lo = 0, hi = 0;
  std::ptrdiff_t below = 0, above = 0, finite = 0;
};
ValueRange value_range(const std::vector<double> &value);

// A step of 1, 2 or 5 times a power of ten near span / count, and the
// largest such number not above limit.
double nice_step(double span, int count);
double nice_below(double limit);

// The multiples of step within [a, b] (a little slack at the ends).
std::vector<double> ticks(double a, double b, double step);

// Labels of values that are multiples of step, all in one notation: fixed
// with as many decimals as step needs, or, for very large or very small
// values, scientific with one exponent each and as many digits as step
// needs. extra: further decimals (for values that are not multiples).
std::string tick_text(double v, double step, double largest, int extra = 0);

// A width that a line of text in a sans-serif face of size px does not
// exceed: every character counted at the widest of its kind.
double text_width(const std::string &text, double px);

// The legend's title of a coefficient map: the column and, on a second
// line, the unit, the response's per the column's; link: response names
// the scale of a link function (the log of the expected count) rather
// than a variable.
std::string coefficient_legend(const std::string &name,
                               const std::string &response,
                               bool link = false);

}  // namespace zelvan::gwr::detail

#endif
