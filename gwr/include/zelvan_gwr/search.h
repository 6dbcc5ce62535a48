// Bandwidth selection: the search of least criterion over a bracket, the
// searches themselves for any criterion, and the bandwidths that Akaike
// weights over the trials support.
#ifndef ZELVAN_GWR_SEARCH_H
#define ZELVAN_GWR_SEARCH_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"

namespace zelvan::gwr {

struct Trial {
  Bandwidth bandwidth;
  double score = 0;
};

enum class Method {
  scan,         // every K of the bracket
  golden_scan,  // golden section, then every K near its best trial
  golden_grid,  // golden section, then a fine grid near its best trial
};

struct SearchHooks {
  std::function<void(const Bandwidth &lower, const Bandwidth &upper)> range;
  std::function<void(const Trial &)> trial;      // after each new evaluation
  std::function<void(const Bandwidth &)> begin;  // before each one
  // Before trial, for a trial scored +inf by a search that knows why (the
  // GLM's: the location whose fit failed and how).
  std::function<void(const Trial &, const std::string &why)> undefined;
  // Before a run of trials whose number is known in advance: the scan of
  // every K (method scan), or what closes a golden section (golden_scan:
  // the K near its best not yet tried; golden_grid: the grid); trials
  // counts the evaluations it makes. The golden section before it calls
  // nothing: its trials are those of its bracket and tolerance.
  std::function<void(Method, std::ptrdiff_t trials)> scan;
};

struct Selection {
  Bandwidth best;
  double score = 0;
  Bandwidth lower, upper;
  std::vector<Trial> trials;  // in the order evaluated
  Method method{};            // how the bracket was searched
  bool capped = false;        // the upper end is a neighbour cap
  bool at_lower = false, at_upper = false;  // best trial at an end
};

// A bracket set by the caller: neighbour counts (adaptive) or distances.
struct Bracket {
  double lo = 0, hi = 0;
};

// The bandwidth of least criterion between the lowest non-singular
// bandwidth and the whole data (K = n, or the diameter; past
// kWholeDataLimit observations a neighbour cap, see default_range below),
// or within the caller's bracket. Adaptive searches scan every K where
// that is affordable, else run golden section on integer K and scan the
// neighbourhood of its best; fixed ones run golden section until the
// bracket is below tol times its initial width, then a fine grid.
Selection select(const Data &data, Kind kind, Criterion criterion,
                 const Settings &settings = {}, const SearchHooks &hooks = {},
                 double tol = 1e-4, const Bracket *bracket = nullptr);

// The searches themselves, for any criterion f; a NaN counts as +inf. Both
// return the evaluated point of least value (the smaller one on a tie).
// When both inner points are +inf the bracket moves to larger arguments.
std::ptrdiff_t golden_integer(std::ptrdiff_t lo, std::ptrdiff_t hi,
                              const std::function<double(std::ptrdiff_t)> &f);
double golden_real(double lo, double hi, double tol,
                   const std::function<double(double)> &f);

// Golden section between sel.lower and sel.upper (integer K, or distances
// to tol of the bracket's width), as the GLM and the mixed models search:
// sets sel.best, and sel.score from the trial that tried it (trial is
// expected to record every bandwidth it scores in sel.trials).
void golden_between(Selection &sel, Kind kind, double tol,
                    const std::function<double(const Bandwidth &)> &trial);

// ---- Bandwidth uncertainty ----

// The bandwidths supported by Akaike weights over the trials of an AICc
// search (Li, Fotheringham, Oshan and Wolf 2020): w_j = exp(-D_j / 2) /
// sum_l exp(-D_l / 2) with D_j = AICc_j - min AICc over the distinct
// bandwidths tried; the trials taken in decreasing weight until their
// weights sum to at least level form the confidence set, and the interval
// runs from its smallest to its largest bandwidth. A search that scans
// every K weighs every K of its bracket; golden section tries few
// bandwidths far from its minimum, so the interval is that of the
// bandwidths it tried. An AIC search gets the same weights of its AIC.
// Not computed (reason says why) for a CV or BIC search, or when no trial
// has a finite score.
struct BandwidthInterval {
  bool computed = false;
  std::string reason;
  double level = 0.95;
  Bandwidth lower, upper;
  std::vector<double> weight;  // per trial, in the order of sel.trials
};
BandwidthInterval bandwidth_interval(const Selection &sel,
                                     Criterion criterion,
                                     double level = 0.95);

class Index;

// The bracket of a search. The default lower end is the smallest bandwidth
// at which every fit is non-singular (bisected with fits_ok); the upper end
// is the whole data (K = n, or the diameter) while n <= kWholeDataLimit,
// beyond it the bandwidth holding kCappedNeighbours neighbours (for a fixed
// bandwidth: the median over a sample of observations of the distance to
// that many neighbours), so that no trial becomes O(n^2) unasked.
constexpr std::ptrdiff_t kWholeDataLimit = 50000;
constexpr std::ptrdiff_t kCappedNeighbours = 1000;
struct Range {
  Bandwidth lower, upper;
  bool capped = false;  // the upper end is the neighbour cap, not the data
};
using FitsOk = std::function<bool(const Bandwidth &)>;
Range default_range(const Data &data, const Index &index, Kind kind,
                    const FitsOk &fits_ok, const Settings &settings = {});
// The same bracket with the fixed lower end's questions asked as a
// FitsCheck answers them: refused(bw) true only where the fits at a fixed
// bw are known to fail without a pass over every fit, holds(ds) the
// answers at several fixed distances from one pass. The bisection runs on
// guesses (a distance not refused is taken to hold) and checks them
// together, again until every guess held; the same bits as with ok alone.
struct FitsQuestions {
  FitsOk ok, refused;
  std::function<std::vector<char>(const std::vector<double> &)> holds;
};
Range default_range(const Data &data, const Index &index, Kind kind,
                    const FitsQuestions &questions,
                    const Settings &settings = {});
// With the questions of a check of the Gaussian fits over data.
class FitsCheck;
Range default_range(const Data &data, const Index &index, Kind kind,
                    FitsCheck &check, const Settings &settings = {});

// The caller's bracket as a Range of the given kind over n observations;
// throws Error unless it is two positive finite numbers, the lower first,
// and for an adaptive kind whole neighbour counts between 2 and n.
Range bracket_range(const Bracket &bracket, Kind kind, std::ptrdiff_t n);

std::string describe(Method method);
// "; the upper end is capped at ... neighbours (--range searches further)"
// where the bracket's upper end is the neighbour cap, else empty.
std::string cap_note(const Selection &sel);
// The report's lines after the trials: how the bracket was searched, and a
// warning when the best trial lies at an end of it.
std::string search_summary(const Selection &sel);
// The trials as a CSV table, one row per trial in the order evaluated:
// the bandwidth (K, or the distance), the criterion (its name heads the
// column; inf where undefined) and why it is undefined, where why[j] (for
// trial j, empty or missing for none) says.
std::string trials_table(const Selection &sel, const std::string &criterion,
                         const std::vector<std::string> &why = {});

// The search over the bracket with score(bw) as criterion (NaN counts as
// +inf). Adaptive: every integer K when n times the sum of the bracket's K
// is at most kScanWork (a few seconds of work), else golden section and a
// scan of K within max(5, 3% of K) of its best. Fixed: golden section to
// tol of the bracket, then a grid of kGridPoints over +-3% of the best.
// Selection::method, at_lower and at_upper say what was done and whether
// the best trial lies at an end of the bracket.
constexpr double kScanWork = 4e8;
constexpr int kGridPoints = 41;
using Score = std::function<double(const Bandwidth &)>;
Selection search(std::ptrdiff_t n, const Range &range, const Score &score,
                 const SearchHooks &hooks = {}, double tol = 1e-4,
                 double scan_work = kScanWork);

// The criterion at several bandwidths at once, in their order. Given one,
// search() scores the trials it knows in advance (the scan, the K near the
// golden section's best, the grid) in batches of up to `size`, each
// trial's begin hook called before its batch is scored and its trial hook
// after, in order; the trials and their scores are those of score.
struct Scores {
  std::function<std::vector<double>(const std::vector<Bandwidth> &)> score;
  std::ptrdiff_t size = 1;
};
Selection search(std::ptrdiff_t n, const Range &range, const Score &score,
                 const Scores &batch, const SearchHooks &hooks = {},
                 double tol = 1e-4, double scan_work = kScanWork);

}  // namespace zelvan::gwr

#endif
