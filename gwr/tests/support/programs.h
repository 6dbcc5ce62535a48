// What the tests of the programs share: a folder per test, files read and
// written whole, and a run's status and output.
#ifndef ZELVAN_GWR_TESTS_SUPPORT_PROGRAMS_H
#define ZELVAN_GWR_TESTS_SUPPORT_PROGRAMS_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace support {

namespace fs = std::filesystem;

struct Result {
  int status = -1;  // the exit status, or minus the signal that ended it
  std::string out, err;
};

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path &p, const std::string &text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline int status_of(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return -1000;
}

// The ended run whose wait status is st, with what it wrote to the files
// out and err, which go.
inline Result ended(int st, const fs::path &out, const fs::path &err) {
  Result r;
  r.status = status_of(st);
  r.out = slurp(out);
  r.err = slurp(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Runs a shell command line, its output caught in files of dir.
inline Result shell(const fs::path &dir, const std::string &cmd) {
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  const std::string line = cmd + " >" + out.string() + " 2>" + err.string();
  return ended(std::system(line.c_str()), out, err);
}

// What a child run is held to, set in the child before it executes the
// program. address_space: bytes, 0 for no cap; a cap also makes each
// thread's stack 8 MB, so that it means the same wherever the test runs.
// seconds: SIGALRM ends the run after this long, 0 never; a safety
// against a run that hangs, never a measure of its time.
struct Limits {
  rlim_t address_space = 0;
  unsigned seconds = 0;
};

inline void impose(const Limits &l) {
  if (l.address_space > 0) {
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    stack.rlim_cur = std::min<rlim_t>(stack.rlim_max, rlim_t{8} << 20);
    ::setrlimit(RLIMIT_STACK, &stack);
    rlimit as{};
    ::getrlimit(RLIMIT_AS, &as);
    as.rlim_cur = std::min(as.rlim_max, l.address_space);
    ::setrlimit(RLIMIT_AS, &as);
  }
  if (l.seconds > 0) ::alarm(l.seconds);
}

// Each test in a new folder of its own, named from prefix, removed after.
class InFolder : public ::testing::Test {
 protected:
  explicit InFolder(const char *prefix) : prefix_(prefix) {}
  void SetUp() override {
    std::string t =
        (fs::path(::testing::TempDir()) / (std::string(prefix_) + "-XXXXXX"))
            .string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    fill();
  }
  void TearDown() override { fs::remove_all(dir); }
  // What a suite puts in the folder before each test; only once it exists.
  virtual void fill() {}

  fs::path dir;

 private:
  const char *prefix_;
};

// A CSV text as rows of fields (no quoting: the tables the programs write
// for these tests have none), and a header's column by name.
inline std::vector<std::vector<std::string>> table(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    rows.emplace_back();
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, ',');)
      rows.back().push_back(field);
  }
  return rows;
}

inline std::size_t column(const std::vector<std::string> &header,
                          const std::string &name) {
  for (std::size_t c = 0; c < header.size(); ++c)
    if (header[c] == name) return c;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

}  // namespace support

#endif
