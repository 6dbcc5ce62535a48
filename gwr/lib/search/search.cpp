// Golden-section search for the bandwidth, on integer K or on a distance.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <string>

#include "fit/index.h"
#include "io/text.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLong = 0.6180339887498949;  // (sqrt 5 - 1) / 2

double clean(double s) { return std::isnan(s) ? kInf : s; }

// Which side of the bracket to keep: the minimum lies left of d when
// f(c) <= f(d). Two infinite scores come from bandwidths too small for the
// criterion to be defined, so the bracket moves right.
bool keep_left(double fc, double fd) {
  if (std::isinf(fc) && std::isinf(fd)) return false;
  return fc <= fd;
}

// The K of least score, the smaller K on a tie (the map is in K order).
std::pair<std::ptrdiff_t, double> least(
    const std::map<std::ptrdiff_t, double> &seen) {
  std::pair<std::ptrdiff_t, double> best = *seen.begin();
  for (const auto &[k, s] : seen)
    if (s < best.second) best = {k, s};
  return best;
}

}  // namespace

namespace {

// Trials scored together hold their terms together (4 n reals each): as
// many as fit in about 128 MiB, at most 8 (more share little more).
std::ptrdiff_t batch_size(std::ptrdiff_t n) {
  constexpr double kBytes = 128.0 * 1024 * 1024;
  const double each =
      32.0 * static_cast<double>(std::max<std::ptrdiff_t>(n, 1));
  return std::clamp<std::ptrdiff_t>(
      static_cast<std::ptrdiff_t>(kBytes / each), 1, 8);
}

}  // namespace

std::ptrdiff_t golden_integer(
    std::ptrdiff_t lo, std::ptrdiff_t hi,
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
  while (fib.back() < hi - lo)
    fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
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
  return least(seen).first;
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

std::string describe(Method method) {
  switch (method) {
    case Method::scan: return "every K of the bracket";
    case Method::golden_scan:
      return "golden section, then every K near its best";
    case Method::golden_grid:
    default: return "golden section, then a fine grid near its best";
  }
}

std::string cap_note(const Selection &sel) {
  if (!sel.capped) return "";
  return "; the upper end is capped at " + std::to_string(kCappedNeighbours) +
         " neighbours (--range searches further)";
}

std::string search_summary(const Selection &sel) {
  std::string s = "Searched: " + describe(sel.method) + ", " +
                  std::to_string(sel.trials.size()) + " trials" +
                  cap_note(sel) + "\n";
  if (sel.at_lower || sel.at_upper)
    s += std::string("Warning: the best trial lies at the ") +
         (sel.at_lower ? "lower" : "upper") +
         " end of the bracket; the criterion may fall further beyond it "
         "(see --range)\n";
  return s;
}

std::string trials_table(const Selection &sel, const std::string &criterion,
                         const std::vector<std::string> &why) {
  std::string s =
      "bandwidth," + detail::csv_field(criterion) + ",undefined\n";
  for (std::size_t j = 0; j < sel.trials.size(); ++j) {
    const Trial &t = sel.trials[j];
    s += t.bandwidth.kind == Kind::adaptive
             ? std::to_string(t.bandwidth.neighbours)
             : number(t.bandwidth.distance);
    s += ',';
    s += std::isfinite(t.score) ? number(t.score) : std::string("inf");
    s += ',';
    if (j < why.size()) s += detail::csv_field(why[j]);
    s += '\n';
  }
  return s;
}

namespace {

// The smallest bandwidth at which every fit holds. A larger bandwidth never
// lowers a kernel weight, so once every fit holds it keeps holding. A pass
// that holds visits every fit at that bandwidth, while one that fails stops
// at its first singular fit: so double up from small bandwidths, then
// bisect between the last that failed and the first that held, and never
// run a passing trial far above the answer.
std::ptrdiff_t lowest_k(std::ptrdiff_t m, std::ptrdiff_t hi, const FitsOk &ok,
                        const char *why) {
  std::ptrdiff_t lo = 1;  // K = 1 is distance zero, never a bandwidth
  std::ptrdiff_t k = std::min(hi, std::max<std::ptrdiff_t>(2, m + 1));
  while (!ok(Bandwidth::adaptive(k))) {
    if (k == hi) throw Error(why);
    lo = k;
    k = std::min(hi, 2 * k);
  }
  hi = k;
  while (hi - lo > 1) {
    const std::ptrdiff_t mid = lo + (hi - lo) / 2;
    if (ok(Bandwidth::adaptive(mid)))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

double lowest_d(double hi, const std::function<bool(double)> &ok,
                const char *why) {
  const double tol = 1e-6 * hi;
  double lo = 0, d = hi / 1024;
  while (!ok(d)) {
    if (d == hi) throw Error(why);
    lo = d;
    d = std::min(hi, 2 * d);
  }
  hi = d;
  while (hi - lo > tol) {
    const double mid = lo + (hi - lo) / 2;
    if (mid > 0 && ok(mid))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

// The same bisection with the answers of q, which refuses most distances
// on its own but needs a visit of every observation to pass one. So the
// bisection runs on guesses: a distance not refused is taken to pass, and
// the distances so taken are then checked together in one visit. When all
// of them pass, every answer of the run was right and so is its result;
// else their answers are kept and the bisection runs again.
double lowest_d(double hi, const FitsQuestions &q, const char *why) {
  std::map<double, bool> known;
  for (;;) {
    std::vector<double> guessed;
    const auto answer = [&](double d) {
      const auto it = known.find(d);
      if (it != known.end()) return it->second;
      if (q.refused(Bandwidth::fixed(d))) {
        known.emplace(d, false);
        return false;
      }
      guessed.push_back(d);
      return true;
    };
    const double lowest = lowest_d(hi, answer, why);
    if (guessed.empty()) return lowest;
    const std::vector<char> holds = q.holds(guessed);
    bool all = true;
    for (std::size_t a = 0; a < guessed.size(); ++a) {
      known.emplace(guessed[a], holds[a] != 0);
      all = all && holds[a] != 0;
    }
    if (all) return lowest;
  }
}

// The median, over every (n / kSample)-th observation, of the distance to
// its kCappedNeighbours-th nearest.
double capped_distance(const Data &data, const Index &index) {
  constexpr std::ptrdiff_t kSample = 201;
  const std::ptrdiff_t n = data.n;
  std::vector<double> r, d;
  const Index::Impl &g = impl_of(index);
  for (std::ptrdiff_t s = 0; s < kSample; ++s) {
    const std::ptrdiff_t i = s * n / kSample;
    r.push_back(std::sqrt(
        g.ranked(data.u[i], data.v[i], std::min(n, kCappedNeighbours), d)));
  }
  std::nth_element(r.begin(), r.begin() + kSample / 2, r.end());
  return r[kSample / 2];
}

// The K from `from` to `to` not yet tried.
std::ptrdiff_t untried(const std::map<std::ptrdiff_t, double> &seen,
                       std::ptrdiff_t from, std::ptrdiff_t to) {
  std::ptrdiff_t count = 0;
  for (std::ptrdiff_t k = from; k <= to; ++k) count += !seen.count(k);
  return count;
}

// The p-th point of the grid over +-3% of g.
double grid_point(double g, int p) {
  return g * (0.97 + 0.06 * static_cast<double>(p) /
                         static_cast<double>(kGridPoints - 1));
}

// How many points of that grid lie within the bracket.
std::ptrdiff_t grid_inside(double g, double lo, double hi) {
  std::ptrdiff_t count = 0;
  for (int p = 0; p < kGridPoints; ++p)
    count += grid_point(g, p) >= lo && grid_point(g, p) <= hi;
  return count;
}

}  // namespace

namespace {

// The default bracket, its fixed lower end below the upper by
// lowest(upper, why).
Range range_of(const Data &data, const Index &index, Kind kind,
               const FitsOk &fits_ok,
               const std::function<double(double, const char *)> &lowest,
               const Settings &settings) {
  validate(data);
  const std::ptrdiff_t n = data.n;
  Range r;
  r.capped = n > kWholeDataLimit;
  if (kind == Kind::adaptive) {
    const std::ptrdiff_t hi = r.capped ? kCappedNeighbours : n;
    const std::string why =
        r.capped ? "a local fit is singular even with " + std::to_string(hi) +
                       " neighbours; set a larger bracket with --range"
                 : "a local fit is singular even with every observation as "
                   "neighbour";
    r.upper = Bandwidth::adaptive(hi);
    r.lower = Bandwidth::adaptive(lowest_k(data.m, hi, fits_ok, why.c_str()));
    return r;
  }
  const double far = diameter(data, settings);
  const double hi =
      r.capped ? std::min(far, capped_distance(data, index)) : far;
  const char *why = r.capped
                        ? "a local fit is singular even with the capped "
                          "bracket; set a larger one with --range"
                        : "a local fit is singular even with the diameter "
                          "of the data as bandwidth";
  if (!(hi > 0)) throw Error(why);
  r.upper = Bandwidth::fixed(hi);
  r.lower = Bandwidth::fixed(lowest(hi, why));
  return r;
}

}  // namespace

Range default_range(const Data &data, const Index &index, Kind kind,
                    const FitsOk &fits_ok, const Settings &settings) {
  return range_of(
      data, index, kind, fits_ok,
      [&](double hi, const char *why) {
        return lowest_d(
            hi, [&](double d) { return fits_ok(Bandwidth::fixed(d)); }, why);
      },
      settings);
}

Range default_range(const Data &data, const Index &index, Kind kind,
                    const FitsQuestions &questions,
                    const Settings &settings) {
  return range_of(
      data, index, kind, questions.ok,
      [&](double hi, const char *why) {
        return lowest_d(hi, questions, why);
      },
      settings);
}

Range default_range(const Data &data, const Index &index, Kind kind,
                    FitsCheck &check, const Settings &settings) {
  FitsQuestions q;
  q.ok = [&](const Bandwidth &b) { return check(b); };
  q.refused = [&](const Bandwidth &b) { return check.refused(b); };
  q.holds = [&](const std::vector<double> &ds) { return check.holds(ds); };
  return default_range(data, index, kind, q, settings);
}

Selection search(std::ptrdiff_t n, const Range &range, const Score &score,
                 const SearchHooks &hooks, double tol, double scan_work) {
  return search(n, range, score, Scores{}, hooks, tol, scan_work);
}

Selection search(std::ptrdiff_t n, const Range &range, const Score &score,
                 const Scores &batch, const SearchHooks &hooks, double tol,
                 double scan_work) {
  Selection sel;
  sel.lower = range.lower;
  sel.upper = range.upper;
  sel.capped = range.capped;
  if (hooks.range) hooks.range(sel.lower, sel.upper);
  auto trial = [&](const Bandwidth &bw) {
    if (hooks.begin) hooks.begin(bw);
    const double s = clean(score(bw));
    sel.trials.push_back({bw, s});
    if (hooks.trial) hooks.trial(sel.trials.back());
    return s;
  };
  // The trials of a list known in advance, in batches where that is
  // offered.
  auto trials = [&](const std::vector<Bandwidth> &list) {
    const std::size_t per = batch.score
                                ? static_cast<std::size_t>(
                                      std::max<std::ptrdiff_t>(1, batch.size))
                                : 1;
    std::vector<double> out;
    for (std::size_t a = 0; a < list.size(); a += per) {
      const std::size_t e = std::min(list.size(), a + per);
      if (e - a == 1) {
        out.push_back(trial(list[a]));
        continue;
      }
      const std::vector<Bandwidth> some(list.begin() + a, list.begin() + e);
      if (hooks.begin)
        for (const Bandwidth &bw : some) hooks.begin(bw);
      const std::vector<double> s = batch.score(some);
      if (s.size() != some.size())
        throw Error("a batch of trials gave the wrong number of scores");
      for (std::size_t j = 0; j < some.size(); ++j) {
        sel.trials.push_back({some[j], clean(s[j])});
        if (hooks.trial) hooks.trial(sel.trials.back());
        out.push_back(sel.trials.back().score);
      }
    }
    return out;
  };
  if (range.lower.kind == Kind::adaptive) {
    const std::ptrdiff_t lo = range.lower.neighbours,
                         hi = range.upper.neighbours;
    std::map<std::ptrdiff_t, double> seen;
    auto f = [&](std::ptrdiff_t k) {
      auto it = seen.find(k);
      if (it != seen.end()) return it->second;
      const double s = trial(Bandwidth::adaptive(k));
      seen.emplace(k, s);
      return s;
    };
    // Every K from `from` to `to` not yet seen.
    auto every = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
      std::vector<Bandwidth> list;
      for (std::ptrdiff_t k = from; k <= to; ++k)
        if (!seen.count(k)) list.push_back(Bandwidth::adaptive(k));
      const std::vector<double> s = trials(list);
      for (std::size_t a = 0; a < list.size(); ++a)
        seen.emplace(list[a].neighbours, s[a]);
    };
    const double work = static_cast<double>(n) *
                        (static_cast<double>(lo + hi) / 2.0) *
                        static_cast<double>(hi - lo + 1);
    if (work <= scan_work) {
      sel.method = Method::scan;
      if (hooks.scan) hooks.scan(Method::scan, hi - lo + 1);
      every(lo, hi);
    } else {
      sel.method = Method::golden_scan;
      const std::ptrdiff_t g = golden_integer(lo, hi, f);
      const std::ptrdiff_t w = std::max<std::ptrdiff_t>(
          5, static_cast<std::ptrdiff_t>(
                 std::ceil(0.03 * static_cast<double>(g))));
      const std::ptrdiff_t from = std::max(lo, g - w),
                           to = std::min(hi, g + w);
      if (hooks.scan)
        hooks.scan(Method::golden_scan, untried(seen, from, to));
      every(from, to);
    }
    const auto [best, fbest] = least(seen);
    sel.best = Bandwidth::adaptive(best);
    sel.score = fbest;
    sel.at_lower = best == lo;
    sel.at_upper = best == hi;
  } else {
    sel.method = Method::golden_grid;
    const double lo = range.lower.distance, hi = range.upper.distance;
    const double g = golden_real(lo, hi, tol * (hi - lo), [&](double d) {
      return trial(Bandwidth::fixed(d));
    });
    if (hooks.scan) hooks.scan(Method::golden_grid, grid_inside(g, lo, hi));
    std::vector<Bandwidth> grid;
    for (int p = 0; p < kGridPoints; ++p) {
      const double d = grid_point(g, p);
      if (d >= lo && d <= hi) grid.push_back(Bandwidth::fixed(d));
    }
    trials(grid);
    double best = sel.trials.front().bandwidth.distance,
           fbest = sel.trials.front().score;
    for (const Trial &t : sel.trials)
      if (t.score < fbest ||
          (t.score == fbest && t.bandwidth.distance < best)) {
        best = t.bandwidth.distance;
        fbest = t.score;
      }
    sel.best = Bandwidth::fixed(best);
    sel.score = fbest;
    sel.at_lower = best == lo;
    sel.at_upper = best == hi;
  }
  return sel;
}

Selection select(const Data &data, Kind kind, Criterion criterion,
                 const Settings &settings, const SearchHooks &hooks,
                 double tol, const Bracket *bracket) {
  validate(data);
  const std::ptrdiff_t n = data.n;
  const Index index(data);
  FitsCheck check(data, index, settings);
  // One visit of the fit points for each trial, as for a batch.
  const Score sc = [&](const Bandwidth &b) {
    return score_of(data, criterion,
                    fit_bandwidths(data, index, {b}, settings).front());
  };
  Scores batch;
  batch.size = batch_size(n);
  batch.score = [&](const std::vector<Bandwidth> &bws) {
    std::vector<double> s;
    for (const Terms &t : fit_bandwidths(data, index, bws, settings))
      s.push_back(score_of(data, criterion, t));
    return s;
  };
  const Range range = bracket
                          ? bracket_range(*bracket, kind, n)
                          : default_range(data, index, kind, check, settings);
  return search(n, range, sc, batch, hooks, tol);
}

Range bracket_range(const Bracket &bracket, Kind kind, std::ptrdiff_t n) {
  const double lo = bracket.lo, hi = bracket.hi;
  if (!(lo > 0) || !(lo <= hi) || !std::isfinite(hi))
    throw Error(
        "the bracket must be two positive finite numbers, the "
        "lower first");
  Range range;
  if (kind == Kind::adaptive) {
    if (lo != std::floor(lo) || hi != std::floor(hi) || lo < 2 ||
        hi > static_cast<double>(n))
      throw Error(
          "an adaptive bracket is two whole numbers of neighbours "
          "between 2 and the " +
          std::to_string(n) + " observations");
    range.lower = Bandwidth::adaptive(static_cast<std::ptrdiff_t>(lo));
    range.upper = Bandwidth::adaptive(static_cast<std::ptrdiff_t>(hi));
  } else {
    range.lower = Bandwidth::fixed(lo);
    range.upper = Bandwidth::fixed(hi);
  }
  return range;
}

void golden_between(Selection &sel, Kind kind, double tol,
                    const std::function<double(const Bandwidth &)> &trial) {
  if (kind == Kind::adaptive) {
    sel.best = Bandwidth::adaptive(golden_integer(
        sel.lower.neighbours, sel.upper.neighbours,
        [&](std::ptrdiff_t k) { return trial(Bandwidth::adaptive(k)); }));
  } else {
    const double lo = sel.lower.distance, hi = sel.upper.distance;
    sel.best =
        Bandwidth::fixed(golden_real(lo, hi, tol * (hi - lo), [&](double d) {
          return trial(Bandwidth::fixed(d));
        }));
  }
  for (const Trial &t : sel.trials)
    if (t.bandwidth.kind == sel.best.kind &&
        t.bandwidth.neighbours == sel.best.neighbours &&
        t.bandwidth.distance == sel.best.distance) {
      sel.score = t.score;
      break;
    }
}

}  // namespace zelvan::gwr
