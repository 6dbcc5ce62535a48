// The progress display on stderr. On a terminal one line, redrawn: the
// phase, the trial and its bandwidth during a search, a bar, the time
// spent in the phase and an estimate of the time left; it never moves back
// within a phase and is cleared before anything else is printed. When
// stderr is not a terminal, one line as each phase begins.
#ifndef ZELVAN_GWR_CLI_PROGRESS_H
#define ZELVAN_GWR_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace zelvan::gwr::cli {

class Progress {
 public:
  // program: the prefix of the one-line-per-phase form.
  Progress(bool on, bool terminal, const char *program = "zelvan-gwr")
      : on_(on), terminal_(terminal), program_(program) {}
  ~Progress() { clear(); }

  // A new phase, expected to take about `passes` passes over the
  // observations (an estimate: the fraction shown is capped below 1);
  // more is added to its line when stderr is not a terminal.
  void phase(const std::string &name, double passes,
             const std::string &more = "");
  // The k-th trial of `about` in a search phase (exactly so many, or an
  // estimate), each about passes_per_trial passes; bandwidth is shown with
  // it.
  void trial(std::ptrdiff_t k, std::ptrdiff_t about, bool exact,
             double passes_per_trial, const std::string &bandwidth);
  // From Settings::progress: done of total observations in the current
  // pass; done == total ends the pass.
  void update(std::ptrdiff_t done, std::ptrdiff_t total);
  // Takes the line off the terminal.
  void clear();
  // The phase's short name, for the test hook.
  const std::string &step() const { return step_; }
  void set_step(std::string s) { step_ = std::move(s); }

 private:
  void draw();

  bool on_, terminal_;
  const char *program_;
  bool shown_ = false, exact_ = false;
  std::string name_, step_, bandwidth_;
  double passes_ = 1, passes_done_ = 0, pass_fraction_ = 0, fraction_ = 0;
  std::ptrdiff_t trial_ = 0, about_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace zelvan::gwr::cli

#endif
