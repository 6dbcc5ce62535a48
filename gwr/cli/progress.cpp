// The progress display on stderr.
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace zelvan::gwr::cli {

namespace {

// Rounds to whole seconds before the unit is chosen, so 59.6 gives "1 min 00 s", never "60 s";
// from an hour on the seconds are dropped: 3725 gives "1 h 02 min".
std::string duration(double seconds) {
  char buf[32];
  const long s = std::lround(seconds);
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%ld s", s);
  else if (s < 3600)
    std::snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld h %02ld min", s / 3600, s / 60 % 60);
  return buf;
}

}  // namespace

void Progress::phase(const std::string &name, double passes,
                     const std::string &more) {
  clear();
  name_ = name;
  bandwidth_.clear();
  // At least 1, as draw() divides by it.
  passes_ = std::max(1.0, passes);
  passes_done_ = pass_fraction_ = fraction_ = 0;
  trial_ = about_ = 0;
  start_ = std::chrono::steady_clock::now();
  if (on_ && !terminal_) {
    std::fprintf(stderr, "%s: %s%s\n", program_, name.c_str(), more.c_str());
    std::fflush(stderr);
  }
}

void Progress::trial(std::ptrdiff_t k, std::ptrdiff_t about, bool exact,
                     double passes_per_trial, const std::string &bandwidth) {
  trial_ = k;
  exact_ = exact;
  // A search that outruns its estimate raises the total with it, so k never exceeds the count
  // shown.
  about_ = std::max(about, k);
  bandwidth_ = bandwidth;
  // Trials before this one are done; the passes of this one follow.
  passes_ = static_cast<double>(about_) * std::max(1.0, passes_per_trial);
  // Set from k rather than added up, which corrects any drift when earlier trials took more or
  // fewer passes than estimated: k = 4 at 2 passes each gives 6.
  passes_done_ = static_cast<double>(k - 1) * std::max(1.0, passes_per_trial);
  pass_fraction_ = 0;
  draw();
}

void Progress::update(std::ptrdiff_t done, std::ptrdiff_t total) {
  if (total <= 0) return;
  if (done >= total) {
    passes_done_ += 1;
    pass_fraction_ = 0;
  } else {
    pass_fraction_ = std::max(pass_fraction_, static_cast<double>(done) /
                                                  static_cast<double>(total));
  }
  draw();
}

void Progress::draw() {
  // Never backwards within a phase, and never full before it ends.
  const double f = std::min(0.99, (passes_done_ + pass_fraction_) / passes_);
  // The quotient can fall when the estimate of trials grows: 8 passes of 10 becoming 8 of 20
  // leaves the bar at 0.8.
  fraction_ = std::max(fraction_, f);
  if (!on_ || !terminal_) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  std::string line = name_;
  if (trial_ > 0) {
    line += ": trial " + std::to_string(trial_) +
            (exact_ ? " of " : " of about ") + std::to_string(about_);
    if (!bandwidth_.empty()) line += ", " + bandwidth_;
  }
  constexpr int width = 20;
  // Truncated, so the cap of 0.99 fills 19 of 20 cells.
  const int filled = static_cast<int>(width * fraction_);
  line += "  [" + std::string(filled, '#') +
          std::string(width - filled, '.') + "]  " + duration(elapsed);
  // Assumes a steady pace: 30 s spent at 0.25 leaves 90 s. The thresholds hold back wild early
  // guesses and a division by zero.
  if (fraction_ > 0.02 && elapsed > 0.5)
    line += ", about " + duration(elapsed * (1 - fraction_) / fraction_) +
            " left";
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  // Without a drawn line no escape codes are sent, which keeps them out of redirected output.
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  shown_ = false;
}

}  // namespace zelvan::gwr::cli
