// The progress display on stderr.
#ifndef ZELVAN_GWR_CLI_PROGRESS_H
#define ZELVAN_GWR_CLI_PROGRESS_H

#include <cstddef>
#include <cstdio>

namespace cli {

// A progress bar on stderr, drawn only on a terminal.
class Bar {
 public:
  explicit Bar(bool on) : on_(on) {}
  void stage(const char *name) { stage_ = name; }
  void draw(std::ptrdiff_t done, std::ptrdiff_t total) {
    if (!on_) return;
    if (done >= total) {
      clear();
      return;
    }
    constexpr int width = 30;
    const int filled = total > 0 ? static_cast<int>(width * done / total) : 0;
    std::fprintf(stderr, "\r%-8s [%.*s%*s] %3d%%", stage_, filled,
                 "##############################", width - filled, "",
                 total > 0 ? static_cast<int>(100 * done / total) : 0);
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  const char *stage_ = "";
};

}  // namespace cli

#endif
