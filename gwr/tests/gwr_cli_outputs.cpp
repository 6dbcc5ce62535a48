// The command line's outputs, all or nothing: a run replaces the eight
// files of an earlier one (a table and seven maps) and is killed at each
// step of its commit, has a rename fail, loses its report's pipe or
// terminal, or meets another run; afterwards, once the next run for the
// same destinations has settled what was left, every destination holds the
// earlier run's bytes or every one the new run's, and no temporary stays.
// Then the destinations that must be refused or kept: the process's own
// standard streams, permission bits, the longest names, a newline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "models/dense.h"
#include "support/programs.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/io.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;
using support::Result;
using support::slurp;
using support::spit;

// A run of zelvan-gwr under way: "@" in an argument stands for dir; its
// standard output goes to out_fd when one is given, else to a file.
struct Child {
  pid_t pid = -1;
  fs::path out, err;
};

Child start(const fs::path &dir, std::vector<std::string> args,
            std::vector<std::string> env, const std::string &tag = "",
            int out_fd = -1, bool ignore_sigpipe = false) {
  for (std::string &a : args)
    for (std::size_t at; (at = a.find('@')) != std::string::npos;)
      a.replace(at, 1, dir.string());
  Child c{-1, dir / (".stdout" + tag), dir / (".stderr" + tag)};
  spit(c.out, "");
  spit(c.err, "");
  c.pid = ::fork();
  if (c.pid == 0) {
    const int o =
        out_fd >= 0 ? out_fd : ::open(c.out.c_str(), O_WRONLY | O_TRUNC);
    const int e = ::open(c.err.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
    for (std::string &s : env) ::putenv(s.data());
    std::vector<char *> argv{const_cast<char *>(ZELVAN_GWR_CLI)};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(ZELVAN_GWR_CLI, argv.data());
    ::_exit(127);
  }
  return c;
}

Result finish(const Child &c) {
  int st = 0;
  ::waitpid(c.pid, &st, 0);
  return support::ended(st, c.out, c.err);
}

// Waits until the child stops itself (ZELVAN_TEST_RAISE=STEP:STOP).
bool stopped(const Child &c) {
  int st = 0;
  return ::waitpid(c.pid, &st, WUNTRACED) == c.pid && WIFSTOPPED(st);
}

Result run_in(const fs::path &dir, const std::vector<std::string> &args,
              const std::vector<std::string> &env = {}) {
  return finish(start(dir, args, env));
}

std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// The earlier run and the new one differ in their bandwidth, so in every
// file; both write the table and its seven maps.
const std::string kModel =
    "@/data.csv --y y --x x1,x2 --coords east,north --quiet";
const std::string kEarlier = kModel + " --neighbours 30";
const std::string kNew = kModel + " --neighbours 40";
const std::string kInto = " --out @/o.csv --maps @/maps";
const std::vector<std::string> kDestinations = {
    "o.csv",           "maps/est_Intercept.svg", "maps/t_Intercept.svg",
    "maps/est_x1.svg", "maps/t_x1.svg",          "maps/est_x2.svg",
    "maps/t_x2.svg",   "maps/local_r2.svg"};

using Contents = std::map<std::string, std::string>;

Contents contents(const fs::path &dir) {
  Contents c;
  for (const std::string &d : kDestinations)
    c[d] = fs::exists(dir / d) ? slurp(dir / d) : "(missing)";
  return c;
}

// Every name under dir, sorted, for the messages of the tests.
std::set<std::string> listing(const fs::path &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    names.insert(e.path().lexically_relative(dir).string());
  return names;
}

// What a run leaves beside its outputs: nothing, once it is over.
std::vector<std::string> leftovers(const fs::path &dir) {
  std::vector<std::string> left;
  for (const std::string &n : listing(dir))
    if (n.find(".zelvan-") != std::string::npos ||
        n.find(".tmp.") != std::string::npos)
      left.push_back(n);
  return left;
}

class Commit : public support::InFolder {
 protected:
  Commit() : InFolder("zelvan-commit") {}
  void fill() override {
    const std::ptrdiff_t n = 60;
    const gwr::Data d = dense::sample(n, 2, false);
    std::string text = "y,x1,x2,east,north\n";
    for (std::ptrdiff_t i = 0; i < n; ++i)
      text += gwr::number(d.y[i]) + "," + gwr::number(d.x[n + i]) + "," +
              gwr::number(d.x[2 * n + i]) + "," + gwr::number(d.u[i]) + "," +
              gwr::number(d.v[i]) + "\n";
    spit(dir / "data.csv", text);
  }

  // The earlier run's files in place, and both runs' bytes.
  void earlier_and_new() {
    const Result a = run_in(dir, words(kEarlier + kInto));
    ASSERT_EQ(a.status, 0) << a.err;
    earlier = contents(dir);
    fs::create_directory(dir / "ref");
    const Result b =
        run_in(dir, words(kNew + " --out @/ref/o.csv --maps @/ref/maps"));
    ASSERT_EQ(b.status, 0) << b.err;
    fresh = contents(dir / "ref");
    fs::remove_all(dir / "ref");
    ASSERT_NE(earlier, fresh);
  }

  // The next run for the same destinations, which fails in its
  // calibration: it settles what an earlier one left, and writes nothing.
  void next_run() {
    const Result r = run_in(dir, words(kModel + " --bandwidth 1e-9" + kInto));
    ASSERT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is singular"), std::string::npos) << r.err;
  }

  void holds(const Contents &want, const char *which) {
    const Contents now = contents(dir);
    for (const std::string &d : kDestinations)
      EXPECT_TRUE(now.at(d) == want.at(d))
          << d << " does not hold the " << which << " run's bytes";
  }

  Contents earlier, fresh;
};

struct Fault {
  const char *name;
  std::string env;     // of the new run: NAME=VALUE ...
  int status;          // its exit status, or minus its signal
  std::string error;   // a fragment of its stderr ("" for none at all)
  bool now;            // the new run's bytes, not the earlier run's
  bool clean = false;  // nothing is left even before the next run
};

void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

class CommitFault : public Commit,
                    public ::testing::WithParamInterface<Fault> {};

TEST_P(CommitFault, EveryDestinationOldOrEveryOneNew) {
  const Fault &f = GetParam();
  earlier_and_new();
  if (HasFatalFailure()) return;
  ASSERT_EQ(::chmod((dir / "o.csv").c_str(), 0640), 0);
  const Result r = run_in(dir, words(kNew + kInto), words(f.env));
  EXPECT_EQ(r.status, f.status) << r.err;
  if (f.error.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(f.error), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  if (f.clean) {
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
  next_run();
  holds(f.now ? fresh : earlier, f.now ? "new" : "earlier");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "o.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the permission bits changed";
}

const std::string kNamed = " ZELVAN_TEST_NAMED_TEMPS=1";

const std::vector<Fault> kFaults = {
    // Killed at each step: before the commit nothing of the run remains
    // (its temporaries had no name); from the journal on, the next run
    // settles, back unless every file was in place.
    {"kill_while_writing", "ZELVAN_TEST_RAISE=write:KILL", -SIGKILL, "",
     false, true},
    {"kill_before_the_commit", "ZELVAN_TEST_RAISE=commit:KILL", -SIGKILL, "",
     false, true},
    {"kill_after_the_journal", "ZELVAN_TEST_RAISE=journaled:KILL", -SIGKILL,
     "", false},
    {"kill_after_naming_the_files", "ZELVAN_TEST_RAISE=linked:KILL", -SIGKILL,
     "", false},
    {"kill_after_keeping_the_first", "ZELVAN_TEST_RAISE=kept-1:KILL",
     -SIGKILL, "", false},
    {"kill_between_two_renames", "ZELVAN_TEST_RAISE=in-3:KILL", -SIGKILL, "",
     false},
    {"kill_before_the_last_rename", "ZELVAN_TEST_RAISE=kept-8:KILL", -SIGKILL,
     "", false},
    {"kill_after_the_last_rename", "ZELVAN_TEST_RAISE=in-8:KILL", -SIGKILL,
     "", true},
    {"kill_after_the_decision", "ZELVAN_TEST_RAISE=decided:KILL", -SIGKILL,
     "", true},
    // The same with named temporaries, as where the file system has no
    // files without a name.
    {"named_kill_while_writing", "ZELVAN_TEST_RAISE=write:KILL" + kNamed,
     -SIGKILL, "", false},
    {"named_kill_between_two_renames", "ZELVAN_TEST_RAISE=in-3:KILL" + kNamed,
     -SIGKILL, "", false},
    {"named_kill_after_the_last_rename",
     "ZELVAN_TEST_RAISE=in-8:KILL" + kNamed, -SIGKILL, "", true},
    // A rename that fails puts back what was replaced.
    {"third_rename_fails", "ZELVAN_TEST_FAIL_RENAME=3", 2,
     "/maps/t_Intercept.svg: Input/output error; no output replaced", false,
     true},
    {"last_rename_fails", "ZELVAN_TEST_FAIL_RENAME=8", 2,
     "/maps/local_r2.svg: Input/output error; no output replaced", false,
     true},
    {"named_third_rename_fails", "ZELVAN_TEST_FAIL_RENAME=3" + kNamed, 2,
     "Input/output error; no output replaced", false, true},
    // A closed pipe or terminal stops the run as SIGINT does.
    {"sigpipe_while_writing", "ZELVAN_TEST_RAISE=write:PIPE", -SIGPIPE,
     "zelvan-gwr: interrupted by SIGPIPE; no output written", false, true},
    {"sighup_in_the_calibration", "ZELVAN_TEST_RAISE=final:HUP", -SIGHUP,
     "zelvan-gwr: interrupted by SIGHUP; no output written", false, true},
    {"named_sighup_before_the_commit",
     "ZELVAN_TEST_RAISE=commit:HUP" + kNamed, -SIGHUP,
     "zelvan-gwr: interrupted by SIGHUP; no output written", false, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, CommitFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &i) {
                           return std::string(i.param.name);
                         });

// With no earlier files, "all old" is none at all: a kill between two
// renames takes back the files already in place.
TEST_F(Commit, AFirstRunKilledInItsCommitLeavesNoFile) {
  for (const std::string &env : {std::string(""), kNamed}) {
    const Result r = run_in(dir, words(kNew + kInto),
                            words("ZELVAN_TEST_RAISE=in-3:KILL" + env));
    EXPECT_EQ(r.status, -SIGKILL) << r.err;
    EXPECT_TRUE(fs::exists(dir / "o.csv"));  // the first two are in place
    next_run();
    for (const std::string &d : kDestinations)
      EXPECT_FALSE(fs::exists(dir / d)) << d << env;
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

TEST_F(Commit, AMapReplacedByAFolderDuringTheRunReplacesNothing) {
  earlier_and_new();
  if (HasFatalFailure()) return;
  const Child c =
      start(dir, words(kNew + kInto), {"ZELVAN_TEST_RAISE=commit:STOP"});
  ASSERT_TRUE(stopped(c));
  fs::remove(dir / "maps/local_r2.svg");
  fs::create_directory(dir / "maps/local_r2.svg");
  ::kill(c.pid, SIGCONT);
  const Result r = finish(c);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--maps " + (dir / "maps/local_r2.svg").string() +
                       ": became a directory during the run; nothing was "
                       "replaced\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_directory(dir / "maps/local_r2.svg"));
  const Contents now = contents(dir);
  for (const std::string &d : kDestinations)
    if (d != "maps/local_r2.svg") {
      EXPECT_EQ(now.at(d), earlier.at(d)) << d;
    }
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(Commit, TwoRunsIntoTheSameFilesDoNotInterleave) {
  earlier_and_new();
  if (HasFatalFailure()) return;
  // The first stops in the middle of its commit, with two files replaced;
  // the second waits for it and then replaces all eight.
  const Child first = start(dir, words(kModel + " --neighbours 35" + kInto),
                            {"ZELVAN_TEST_RAISE=in-2:STOP"}, ".first");
  ASSERT_TRUE(stopped(first));
  const Child second = start(dir, words(kNew + kInto), {}, ".second");
  const std::string waiting =
      "zelvan-gwr: waiting for another run that "
      "writes into ";
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (slurp(second.err).find(waiting) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(first.pid, SIGCONT);
  const Result a = finish(first), b = finish(second);
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err.rfind(waiting, 0), 0u) << b.err;
  EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1) << b.err;
  holds(fresh, "second");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// The report to a pipe whose reader has gone: the run dies of SIGPIPE, or,
// where SIGPIPE is ignored, says the report was lost; the earlier files
// stay.
TEST_F(Commit, AReportWithNoReaderWritesNothing) {
  earlier_and_new();
  if (HasFatalFailure()) return;
  for (const bool ignored : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const Child c = start(dir, words(kNew + kInto), {}, "", fds[1], ignored);
    ::close(fds[1]);
    const Result r = finish(c);
    if (ignored) {
      EXPECT_EQ(r.status, 2);
      // The stream knows a write failed, not always why.
      EXPECT_EQ(r.err.rfind("zelvan-gwr: cannot write the report to "
                            "standard output",
                            0),
                0u)
          << r.err;
      EXPECT_NE(r.err.find("; no output written\n"), std::string::npos)
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.status, -SIGPIPE);
      EXPECT_EQ(r.err,
                "zelvan-gwr: interrupted by SIGPIPE; no output written\n");
    }
    holds(earlier, "earlier");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  }
}

// The same through a FIFO of the test's folder whose reader has gone.
TEST_F(Commit, AReportToAFifoWithNoReaderWritesNothing) {
  earlier_and_new();
  if (HasFatalFailure()) return;
  const fs::path fifo = dir / "report";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(reader);
  const Child c = start(dir, words(kNew + kInto), {}, "", writer, true);
  ::close(writer);
  const Result r = finish(c);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write the report to standard output"),
            std::string::npos)
      << r.err;
  holds(earlier, "earlier");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// An output that is one of the run's own standard streams (the shell's
// redirection of the report, or of the messages) is refused before any
// work, and the file keeps what it held.
TEST_F(Commit, AStandardStreamIsRefused) {
  for (const std::string out : {"/dev/stdout", "@/log.txt"}) {
    spit(dir / "log.txt", "the user's log\n");
    const int log = ::open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(log, 0);
    const Child c = start(dir, words(kNew + " --out " + out), {}, "", log);
    ::close(log);
    const Result r = finish(c);
    const std::string shown =
        out[0] == '@' ? dir.string() + out.substr(1) : out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zelvan-gwr: --out " + shown +
                         ": is the standard output of this run; give the "
                         "name of another file\n");
    EXPECT_EQ(slurp(dir / "log.txt"), "the user's log\n");
  }
  // The messages' file: the one line of refusal is all it holds.
  const Result r = run_in(dir, words(kNew + " --out /dev/stderr"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "zelvan-gwr: --out /dev/stderr: is the standard error of this "
            "run; give the name of another file\n");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(Commit, AReplacedFileKeepsItsPermissionBits) {
  earlier_and_new();
  if (HasFatalFailure()) return;
  ASSERT_EQ(::chmod((dir / "o.csv").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir / "maps/t_x1.svg").c_str(), 0640), 0);
  for (const std::string &env : {std::string(""), kNamed}) {
    const Result r = run_in(dir, words(kNew + kInto), words(env));
    ASSERT_EQ(r.status, 0) << r.err;
    holds(fresh, "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "o.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << env;
    ASSERT_EQ(::stat((dir / "maps/t_x1.svg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << env;
  }
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(Commit, TheLongestNameTheFolderAllowsIsWritten) {
  const long most = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(most, 16);
  const std::string longest(static_cast<std::size_t>(most), 'n');
  for (const std::string &env : {std::string(""), kNamed}) {
    const Result r =
        run_in(dir, words(kNew + " --out @/" + longest), words(env));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / longest).rfind("id,u,v,", 0), 0u);
  }
  const Result r = run_in(dir, words(kNew + " --out @/" + longest + "n"), {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");  // refused before any work
  EXPECT_NE(r.err.find(": the name is longer than the " +
                       std::to_string(most) + " bytes its folder allows\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(Commit, ANewlineInANameIsShownEscapedOnOneLine) {
  fs::create_directory(dir / "two\nlines");
  std::vector<std::string> args = words(kNew);
  args.push_back("--out");
  args.push_back("@/two\nlines");
  const Result r = run_in(dir, args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zelvan-gwr: --out " + dir.string() +
                       "/two\\nlines: a directory; give the name of a new "
                       "or a regular file\n");
}

}  // namespace
