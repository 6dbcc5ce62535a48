// Golden-section search for the bandwidth, on integer K or on a distance.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "zelvan_gwr.h"

namespace zelvan::gwr {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLong = 0.6180339887498949;   // (sqrt 5 - 1) / 2

double clean(double s) { return std::isnan(s) ? kInf : s; }

// Which side of the bracket to keep: the minimum lies left of d when
// f(c) <= f(d). Two infinite scores come from bandwidths too small for the
// criterion to be defined, so the bracket moves right.
bool keep_left(double fc, double fd) {
  if (std::isinf(fc) && std::isinf(fd)) return false;
  return fc <= fd;
}

}  // namespace

std::ptrdiff_t golden_integer(std::ptrdiff_t lo, std::ptrdiff_t hi,
                              const std::function<double(std::ptrdiff_t)> &f) {
  std::map<std::ptrdiff_t, double> seen;
  auto eval = [&](std::ptrdiff_t k) {
    auto it = seen.find(k);
    if (it != seen.end()) return it->second;
    const double s = clean(f(k));
    seen.emplace(k, s);
    return s;
  };
  // Golden section on integers is Fibonacci search: on a bracket of
  // length F(k) the inner points sit at F(k-2) and F(k-1) from its left end,
  // and the kept one is an inner point of the next bracket, so each step
  // costs one evaluation. The bracket may reach past hi; there the
  // criterion counts as +inf and is never evaluated.
  std::vector<std::ptrdiff_t> fib{0, 1};
  while (fib.back() < hi - lo) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  std::ptrdiff_t a = lo, b = hi;
  for (std::size_t k = fib.size() - 1; fib[k] > 3; --k) {
    const std::ptrdiff_t c = a + fib[k - 2], d = a + fib[k - 1];
    if (d > hi || keep_left(eval(c), eval(d)))
      b = d;
    else
      a = c;
  }
  b = std::min(b, hi);
  for (std::ptrdiff_t k = a; k <= b; ++k) eval(k);
  std::ptrdiff_t best = seen.begin()->first;
  double fbest = seen.begin()->second;
  for (const auto &[k, s] : seen)
    if (s < fbest) {
      best = k;
      fbest = s;
    }
  return best;
}

double golden_real(double lo, double hi, double tol,
                   const std::function<double(double)> &f) {
  std::vector<std::pair<double, double>> seen;
  auto eval = [&](double x) {
    const double s = clean(f(x));
    seen.emplace_back(x, s);
    return s;
  };
  double a = lo, b = hi;
  double c = b - kLong * (b - a), d = a + kLong * (b - a);
  double fc = eval(c), fd = eval(d);
  while (b - a > tol) {
    if (keep_left(fc, fd)) {
      b = d;
      d = c;
      fd = fc;
      c = b - kLong * (b - a);
      fc = eval(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + kLong * (b - a);
      fd = eval(d);
    }
  }
  double best = seen.front().first, fbest = seen.front().second;
  for (const auto &[x, s] : seen)
    if (s < fbest || (s == fbest && x < best)) {
      best = x;
      fbest = s;
    }
  return best;
}

Selection select(const Data &data, Kind kind, Criterion criterion,
                 const Settings &settings, const SearchHooks &hooks,
                 double tol) {
  Selection sel;
  auto trial = [&](const Bandwidth &bw) {
    if (hooks.begin) hooks.begin(bw);
    const double s = score(data, bw, criterion, settings);
    sel.trials.push_back({bw, s});
    if (hooks.trial) hooks.trial(sel.trials.back());
    return s;
  };
  if (kind == Kind::adaptive) {
    sel.lower = Bandwidth::adaptive(lowest_neighbours(data, settings));
    sel.upper = Bandwidth::adaptive(data.n);
    if (hooks.range) hooks.range(sel.lower, sel.upper);
    const std::ptrdiff_t k = golden_integer(
        sel.lower.neighbours, sel.upper.neighbours,
        [&](std::ptrdiff_t k) { return trial(Bandwidth::adaptive(k)); });
    sel.best = Bandwidth::adaptive(k);
  } else {
    sel.lower = Bandwidth::fixed(lowest_distance(data, settings));
    sel.upper = Bandwidth::fixed(diameter(data, settings));
    if (hooks.range) hooks.range(sel.lower, sel.upper);
    const double lo = sel.lower.distance, hi = sel.upper.distance;
    const double d = golden_real(lo, hi, tol * (hi - lo), [&](double d) {
      return trial(Bandwidth::fixed(d));
    });
    sel.best = Bandwidth::fixed(d);
  }
  for (const Trial &t : sel.trials)
    if (t.bandwidth.kind == sel.best.kind &&
        t.bandwidth.neighbours == sel.best.neighbours &&
        t.bandwidth.distance == sel.best.distance) {
      sel.score = t.score;
      break;
    }
  return sel;
}

Summary summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double p) {
    const double h = p * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(h);
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (h - static_cast<double>(lo)) * (values[hi] - values[lo]);
  };
  s.min = values.front();
  s.q1 = at(0.25);
  s.median = at(0.5);
  s.q3 = at(0.75);
  s.max = values.back();
  return s;
}

}  // namespace zelvan::gwr
