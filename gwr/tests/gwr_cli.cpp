// The command-line program: every refusal, failure and interrupt as a row
// of one table (exit status or signal, a fragment of the message, the files
// afterwards, the input untouched), then its outputs, its progress display
// and their independence of the thread count. Faults of the CSV reader
// itself are the rows of gwr_csv.cpp; here only that one propagates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "models/dense.h"
#include "support/programs.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/checks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;
using support::Result;
using support::slurp;
using support::spit;
using support::status_of;

// Runs zelvan-gwr with args (no shell), "@" in an argument standing for
// dir; env holds extra NAME=VALUE settings.
Result run_in(const fs::path &dir, std::vector<std::string> args,
              const std::vector<std::string> &env = {},
              const support::Limits &limits = {}) {
  // The search starts again at the front after each replacement, so an argument may hold "@"
  // several times, as long as the folder's own path holds none. The strings are rewritten before
  // the fork, and the child's argument list points into them.
  for (std::string &a : args)
    for (std::size_t at; (at = a.find('@')) != std::string::npos;)
      a.replace(at, 1, dir.string());
  // Both streams go to files in the test's folder, so the program sees no terminal on either. The
  // exact listings compared later have no room for these two names, so they have to be gone once
  // support::ended has returned.
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Truncated on opening because many tests run the program several times in one folder, and
    // text left from an earlier run would mix with the new. After the two dup2 calls, whatever the
    // program prints lands in these files.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // putenv keeps the pointer it is given rather than a copy, so the strings must live until
    // execv. They do, as env belongs to the caller's frame, which the child has its own image of.
    // The settings therefore reach this run alone and not the test process or later runs.
    for (const std::string &s : env) ::putenv(const_cast<char *>(s.c_str()));
    // Imposed after the fork and before execv, so the limits bind the program under test and leave
    // the test process as it was.
    support::impose(limits);
    // execv wants a list of mutable pointers ended by a null one, with the program's own name
    // first. If it returns at all it has failed, and _exit(127) then ends the child at once, so
    // that no second copy of the test program runs on.
    std::vector<char *> argv{const_cast<char *>(ZELVAN_GWR_CLI)};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(ZELVAN_GWR_CLI, argv.data());
    ::_exit(127);
  }
  // The raw wait status tells an exit from a death by signal. support::ended turns it into the one
  // number the tests compare: the exit status, or minus the signal, as in -SIGINT.
  int st = 0;
  ::waitpid(pid, &st, 0);
  return support::ended(st, out, err);
}

// What a folder holds: relative names, each with a mark of its type.
std::set<std::string> listing(const fs::path &dir) {
  // A set, so that two listings compare equal whatever order the directory is walked in. The walk
  // does not enter symbolic links to directories, so what lies behind such a link is not listed
  // under it.
  std::set<std::string> names;
  for (auto e = fs::recursive_directory_iterator(dir);
       e != fs::recursive_directory_iterator(); ++e) {
    std::string name = e->path().lexically_relative(dir).string();
    // The link test has to come first, since is_directory and is_regular_file follow a link. A
    // link to the folder sub would otherwise be marked "link/" and one to data.csv would carry no
    // mark, and a test could not tell that the link itself had survived.
    if (e->is_symlink())
      name += "@";
    else if (e->is_directory())
      name += "/";
    else if (!e->is_regular_file())
      name += "|";
    // With its marks a folder holding a FIFO f, a subfolder sub and data.csv gives {"data.csv",
    // "f|", "sub/"}. A node replaced by a regular file loses its mark and so shows up as a
    // difference.
    names.insert(name);
  }
  return names;
}

// Each test in a folder of its own, with the sample as data.csv.
class Cli : public support::InFolder {
 protected:
  Cli() : InFolder("zelvan-gwr") {}
  // Sixty observations, the number that the expected messages quote: "between 2 and 60", "the 60
  // observations". A change here has to be carried into those rows. A test that needs more
  // overwrites data.csv or writes a file of its own.
  void fill() override { spit(dir / "data.csv", sample_text(60)); }

  // Splits args at blanks, with no quoting, so a value that itself holds a blank cannot be passed
  // this way. Tests with such values, like the list "x1, x2" or the column "a b", call run_in with
  // a vector instead.
  Result run(const std::string &args,
             const std::vector<std::string> &env = {},
             const support::Limits &limits = {}) {
    std::vector<std::string> v;
    std::istringstream s(args);
    for (std::string a; s >> a;) v.push_back(a);
    return run_in(dir, v, env, limits);
  }

  // A small sample with a quoted text column first.
  static std::string sample_text(std::ptrdiff_t n) {
    // The columns of d.x lie one after another, n values each, and the text takes the second and
    // third: with n = 60, x1 of observation 5 is d.x[65] and x2 is d.x[125]. The site text holds a
    // comma inside its quotes, so a reader that cut at each comma would shift the columns after
    // it.
    const gwr::Data d = dense::sample(n, 2, false);
    std::string text = "site,y,x1,x2,east,north\n";
    for (std::ptrdiff_t i = 0; i < n; ++i)
      text += "\"site " + std::to_string(i) + ", north\"," +
              gwr::number(d.y[i]) + "," + gwr::number(d.x[n + i]) + "," +
              gwr::number(d.x[2 * n + i]) + "," + gwr::number(d.u[i]) + "," +
              gwr::number(d.v[i]) + "\n";
    return text;
  }
};

// Begins with a blank so that it can be appended straight to a file name. With --quiet the
// progress lines stay off stderr, which lets the table ask for an empty stderr on success and a
// single line on failure.
const std::string kModel = " --y y --x x1,x2 --coords east,north --quiet";

// The sample with its columns scaled: x1 and x2 by fx, the coordinates by
// fc.
std::string scaled(double fx, double fc) {
  // Without the quoted site column of sample_text, so each comma here is a separator and no field
  // holds a blank. The tests that swap separators or add columns rely on that, and call scaled(1,
  // 1) for the plain table.
  const std::ptrdiff_t n = 60;
  const gwr::Data d = dense::sample(n, 2, false);
  std::string text = "y,x1,x2,east,north\n";
  for (std::ptrdiff_t i = 0; i < n; ++i)
    text += gwr::number(d.y[i]) + "," + gwr::number(d.x[n + i] * fx) + "," +
            gwr::number(d.x[2 * n + i] * fx) + "," +
            gwr::number(d.u[i] * fc) + "," + gwr::number(d.v[i] * fc) + "\n";
  return text;
}

// The sample with one value replaced: column c (0: y, 1: x1, 2: x2) of
// observation i (from 0).
std::string one_value(int c, std::ptrdiff_t i, double value) {
  // One extreme value among sixty ordinary ones. The order of size that the messages state lies
  // below it: the root mean square of a column with 1e155 in one of 60 rows is 1e155 / 7.75, about
  // 1.3e154, which agrees with the 1e+154 that the row x_one_value_overflows expects.
  const std::ptrdiff_t n = 60;
  gwr::Data d = dense::sample(n, 2, false);
  (c == 0 ? d.y[i] : d.x[c * n + i]) = value;
  std::string text = "y,x1,x2,east,north\n";
  for (std::ptrdiff_t j = 0; j < n; ++j)
    text += gwr::number(d.y[j]) + "," + gwr::number(d.x[n + j]) + "," +
            gwr::number(d.x[2 * n + j]) + "," + gwr::number(d.u[j]) + "," +
            gwr::number(d.v[j]) + "\n";
  return text;
}

// n observations at one place; count: a constant count of 3 instead of y.
std::string one_place(std::ptrdiff_t n, bool count) {
  // One thing is degenerate at a time. With count true, y is 3 throughout while the sample's
  // coordinates stay as they are; with count false, y stays and every row gets the coordinates
  // 1,2. Distances are then all zero, which is what the row with bandwidth 1e-300 needs to reach a
  // kernel weight of 0/0.
  const gwr::Data d = dense::sample(n, 2, false);
  std::string text = "y,x1,x2,east,north\n";
  for (std::ptrdiff_t j = 0; j < n; ++j)
    text += (count ? std::string("3") : gwr::number(d.y[j])) + "," +
            gwr::number(d.x[n + j]) + "," + gwr::number(d.x[2 * n + j]) +
            (count ? "," + gwr::number(d.u[j]) + "," + gwr::number(d.v[j])
                   : std::string(",1,2")) +
            "\n";
  return text;
}

// One run of the program and what must hold afterwards. Rows are written as positional aggregates,
// so the order of the fields is part of every row, and a new field belongs at the end with a
// default, or the existing rows change meaning.
struct Case {
  const char *name;
  std::string args;   // after the program name; @ is the test's folder
  int status;         // exit status, or minus the signal
  std::string error;  // a fragment of stderr ("" for none at all)
  // Names as listing marks them, "full|" or "sub/". The comparison is exact, so an empty set also
  // states that the folders a failed run would have made are not there.
  std::set<std::string> after;  // besides data.csv, which never changes
  // Runs after the fixture has written data.csv and before the program starts. It may skip the
  // test, for instance where no device node can be made.
  std::function<void(const fs::path &)> setup = {};
  // The step at which the run is disturbed, then, after a colon, how. By the rows' expected
  // statuses a step alone, like "trial", ends in SIGINT, "write:TERM" in SIGTERM, and
  // "final:NOMEM" in the message about memory with status 2.
  std::string raise = "";    // ZELVAN_TEST_RAISE
  // When true the test asks for an empty stdout. When false it makes no claim about stdout, so a
  // refusal that can come only after some output leaves it at that.
  bool before_work = false;  // refused before the calibration: no report
  std::string fail = "";     // ZELVAN_TEST_FAIL
  rlim_t address_space = 0;  // the run's cap, bytes; 0 for none
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the namespace of
// Case. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Each row becomes a test with its own fixture object, and so its own folder and fresh data.csv;
// no row sees what another left.
class CliCase : public Cli, public ::testing::WithParamInterface<Case> {};

// The row's setup comes first, then a snapshot of the input, then the run, and last the comparison
// of status, message, stdout, folder and input. Most checks are EXPECT, so one failing row reports
// all that differs at once.
TEST_P(CliCase, StatusMessageAndFiles) {
  const Case &c = GetParam();
  if (c.setup) c.setup(dir);
  // GTEST_SKIP in a helper returns from that helper alone. Without this check the test would go on
  // and run the program against a node that was never made.
  if (IsSkipped()) return;
  // Read after the setup, so that the comparison at the end covers what the program did and
  // nothing else. The text is compared, not a time stamp: a rewrite with equal bytes would pass.
  const std::string before = slurp(dir / "data.csv");
  // Each setting is passed only when the row names one, so ordinary rows run without the variable
  // rather than with an empty one.
  std::vector<std::string> env;
  if (!c.raise.empty()) env.push_back("ZELVAN_TEST_RAISE=" + c.raise);
  if (!c.fail.empty()) env.push_back("ZELVAN_TEST_FAIL=" + c.fail);
  // Every row ends within five minutes, whatever goes wrong.
  const Result r = run(c.args, env, {c.address_space, 300});
  EXPECT_EQ(r.status, c.status) << r.err;
  // A copy, as the row itself is const and shared by the table. Messages name full paths, which
  // differ from run to run with the test's folder, hence the placeholder.
  std::string error = c.error;  // "@" is the folder here, too
  for (std::size_t at; (at = error.find('@')) != std::string::npos;)
    error.replace(at, 1, dir.string());
  if (error.empty())
    EXPECT_EQ(r.err, "");
  else
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  // Covers deaths by signal too, since those are negative statuses. Exactly one newline means one
  // message line: a second complaint on the way out, or a warning ahead of the refusal, fails the
  // row.
  if (c.status != 0) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  if (c.before_work) {
    EXPECT_EQ(r.out, "") << "work done before the refusal";
  }
  // data.csv is added here so that rows need not repeat it. Equality in both directions catches a
  // temporary left behind as well as an expected file that is absent.
  std::set<std::string> want = c.after;
  want.insert("data.csv");
  EXPECT_EQ(listing(dir), want);
  EXPECT_EQ(slurp(dir / "data.csv"), before) << "the input changed";
}

// kModel is defined above and kCases below: strings at namespace scope are initialised in the
// order of their definitions within a file, so moving this line above kModel would join it to a
// string not yet built.
const std::string kCsv = "@/data.csv" + kModel;
// Neither @/new nor @/maps exists before the run. A failing row that uses kBoth and lists neither
// therefore also checks that no folder made for the outputs remains.
const std::string kBoth = " --out @/new/gwr.csv --maps @/maps";

// A character device of the test's own, numbered as /dev/full (1, 7): a
// refusal that failed would rename the temporary over this node, never
// over one of the machine's.
void device(const fs::path &d) {
  // The skip leaves this function, not the test, so callers look at IsSkipped afterwards. Being
  // root is not sufficient everywhere, hence the second skip when mknod itself is refused.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make a device node";
  if (::mknod((d / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here: "
                 << std::strerror(errno);
}
// Nothing reads from this FIFO, and opening one for writing normally blocks until a reader comes.
// A program that opened it instead of looking at its type would hang until the row's time limit.
void fifo(const fs::path &d) {
  ASSERT_EQ(::mkfifo((d / "f").c_str(), 0644), 0);
}
void socket_file(const fs::path &d) {
  // bind is what creates the node in the file system. Closing the descriptor does not remove the
  // name, so the socket file is still there when the program looks at it, with no process
  // listening.
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = (d / "s").string();
  // sun_path is a short fixed array, so the length is checked before strcpy fills it; strictly
  // less leaves room for the terminating null. A test folder with a very long path fails here with
  // a clear comparison.
  ASSERT_LT(p.size(), sizeof a.sun_path);
  std::strcpy(a.sun_path, p.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ::close(s);
}
// A sanitizer's shadow memory does not fit under an address-space cap.
void uncapped_sanitizer(const fs::path &) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The first branch asks for the macros that GCC defines, the second goes through __has_feature,
  // as Clang offers it. That question sits in a nested #if because a preprocessor without
  // __has_feature could not parse the call. With neither sanitizer the function is empty and the
  // row runs.
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space";
#endif
#endif
}
void folder(const fs::path &d) { fs::create_directory(d / "sub"); }
// The target is stored as given and resolved against the folder the link lies in, so a bare name
// means a neighbour of the link. It need not exist: out_dangling_link points at gone.csv, which is
// never made.
void link_to(const fs::path &d, const std::string &target) {
  fs::create_symlink(target, d / "link");
}
void with_file(const fs::path &d, const std::string &name,
               const std::string &text) {
  spit(d / name, text);
}
// Five observations with three model columns: with K = 4 every fit has
// exactly three observations of positive weight, so S = I.
const std::string kFive =
    "y,x1,x2,east,north\n1,0.5,2,0,0\n2,1.5,1,3,0.4\n3,0.25,3,0.7,2.9\n"
    "4,2,0.5,3.3,3.1\n5,1,1.7,1.6,1.2\n";

// Rows may stop early, and the fields left out take their defaults: five values mean no setup, no
// raised signal, no injected failure and no cap on memory. Those that need a late field fill the
// ones before it with {} and "". Each row is independent, so the order matters only to the reader.
const std::vector<Case> kCases = {
    // Destinations refused before any work.
    {"out_device",
     kCsv + " --out @/full",
     2,
     "--out @/full: a character device",
     {"full|"},
     device,
     "",
     true},
    {"out_fifo", kCsv + " --out @/f", 2, "a FIFO", {"f|"}, fifo, "", true},
    {"out_socket",
     kCsv + " --out @/s",
     2,
     "a socket",
     {"s|"},
     socket_file,
     "",
     true},
    {"out_directory",
     kCsv + " --out @/sub",
     2,
     "a directory",
     {"sub/"},
     folder,
     "",
     true},
    {"out_link_to_directory",
     kCsv + " --out @/link",
     2,
     "a symbolic link to a directory; a link is followed only to a regular "
     "file",
     {"sub/", "link@"},
     [](const fs::path &d) {
       folder(d);
       // The bare name "sub" resolves next to the link. Both names must still be there afterwards,
       // the link as "link@" and not as a folder or a file.
       link_to(d, "sub");
     },
     "",
     true},
    {"out_dangling_link",
     kCsv + " --out @/link",
     2,
     "a symbolic link to nothing",
     {"link@"},
     [](const fs::path &d) { link_to(d, "gone.csv"); },
     "",
     true},
    {"out_is_input",
     kCsv + " --out @/data.csv",
     2,
     "is the input file",
     {},
     {},
     "",
     true},
    {"out_is_input_by_another_path",
     kCsv + " --out @/sub/../data.csv",
     2,
     "is the input file",
     {"sub/"},
     folder,
     "",
     true},
    {"out_links_to_input",
     kCsv + " --out @/link",
     2,
     "is the input file",
     {"link@"},
     [](const fs::path &d) { link_to(d, "data.csv"); },
     "",
     true},
    {"out_hard_link_to_input",
     kCsv + " --out @/twin.csv",
     2,
     "is the input file",
     {"twin.csv"},
     [](const fs::path &d) {
       // A hard link is a second name for the same file, with nothing in either path to show it.
       // Comparing resolved paths would let this one through; the files' identity has to be
       // compared.
       fs::create_hard_link(d / "data.csv", d / "twin.csv");
     },
     "",
     true},
    // --trials-out is claimed as --out is.
    {"trials_out_directory",
     kCsv + " --trials-out @/sub",
     2,
     "--trials-out @/sub: a directory",
     {"sub/"},
     folder,
     "",
     true},
    {"trials_out_is_input",
     kCsv + " --trials-out @/data.csv",
     2,
     "--trials-out @/data.csv: is the input file",
     {},
     {},
     "",
     true},
    {"trials_out_is_out",
     kCsv + " --out @/o.csv --trials-out @/o.csv",
     2,
     "--trials-out @/o.csv: is also the output of --out",
     {},
     {},
     "",
     true},
    {"trials_out_interrupted",
     kCsv + " --out @/o.csv --trials-out @/t.csv",
     -SIGINT,
     "interrupted by SIGINT; no output written",
     {},
     {},
     "commit"},
    {"maps_is_input",
     kCsv + " --maps @/data.csv",
     2,
     "is the input file",
     {},
     {},
     "",
     true},
    {"maps_is_a_file",
     kCsv + " --maps @/other.csv",
     2,
     "a file, not a folder",
     {"other.csv"},
     [](const fs::path &d) { with_file(d, "other.csv", "x"); },
     "",
     true},
    {"out_equals_maps",
     kCsv + " --out @/o --maps @/o",
     2,
     "is also the output of --out",
     {},
     {},
     "",
     true},
    {"out_is_a_map",
     kCsv + " --out @/maps/local_r2.svg --maps @/maps",
     2,
     "is also the output of --out",
     {},
     {},
     "",
     true},
    {"out_under_a_file",
     kCsv + " --out @/data.csv/x.csv",
     2,
     "cannot hold files: a file",
     {},
     {},
     "",
     true},
    {"out_empty",
     kCsv + " --out=",
     2,
     "--out needs a value, not an empty one",
     {},
     {},
     "",
     true},
    {"predict_out_is_input",
     kCsv + " --predict @/data.csv --predict-out @/data.csv",
     2,
     "--predict-out @/data.csv: is the input file",
     {},
     {},
     "",
     true},
    {"predict_out_is_out",
     kCsv + " --out @/o.csv --predict @/data.csv --predict-out @/o.csv",
     2,
     "is also the output of --out",
     {},
     {},
     "",
     true},
    {"out_is_the_boundaries",
     kCsv + " --maps @/m --boundaries @/b.geojson --out @/b.geojson",
     2,
     "is the input file",
     {"b.geojson"},
     [](const fs::path &d) { with_file(d, "b.geojson", "{}"); },
     "",
     true},
    // Writes: a missing folder is made; a link to a file is followed.
    {"out_in_new_folders",
     kCsv + " --neighbours 30 --out @/new/deeper/gwr.csv",
     0,
     "",
     {"new/", "new/deeper/", "new/deeper/gwr.csv"}},
    // Failures after the checks leave nothing, not even the new folders.
    {"singular_fit",
     kCsv + " --bandwidth 1e-9" + kBoth,
     2,
     "is singular with fixed bandwidth 1e-09; a larger bandwidth is needed",
     {}},
    {"csv_fault",
     "@/data.csv --y y --x x1,x3 --coords east,north --quiet" + kBoth,
     2,
     "no column \"x3\" in the header (--x)",
     {}},
    {"input_is_a_folder",
     "@/sub" + kModel + kBoth,
     2,
     "@/sub: a directory, not a CSV file",
     {"sub/"},
     folder},
    // Interrupts at each step: the signal is the exit, nothing is left.
    {"sigint_reading",
     kCsv + kBoth,
     -SIGINT,
     "interrupted by SIGINT; no output written",
     {},
     {},
     "read"},
    {"sigterm_lowest_bandwidth",
     kCsv + kBoth,
     -SIGTERM,
     "interrupted by SIGTERM; no output written",
     {},
     {},
     "lowest:TERM"},
    {"sigint_trial",
     kCsv + kBoth,
     -SIGINT,
     "interrupted by SIGINT",
     {},
     {},
     "trial"},
    {"sigint_final",
     kCsv + kBoth,
     -SIGINT,
     "interrupted by SIGINT",
     {},
     {},
     "final"},
    {"sigterm_between_files",
     kCsv + kBoth,
     -SIGTERM,
     "interrupted by SIGTERM",
     {},
     {},
     "write:TERM"},
    {"sigint_writing_the_table",
     kCsv + kBoth,
     -SIGINT,
     "interrupted by SIGINT; no output written",
     {},
     {},
     "table"},
    {"sigint_before_renames",
     kCsv + kBoth,
     -SIGINT,
     "interrupted by SIGINT",
     {},
     {},
     "commit"},
    {"sigint_f_tests",
     kCsv + kBoth,
     -SIGINT,
     "interrupted by SIGINT",
     {},
     {},
     "ftests"},
    {"sigterm_montecarlo",
     kCsv + " --montecarlo 5" + kBoth,
     -SIGTERM,
     "interrupted by SIGTERM",
     {},
     {},
     "montecarlo:TERM"},
    // Threads or memory that cannot be had: one line saying what to do,
    // never an abort, nothing left.
    {"thread_cannot_start",
     kCsv + " --threads 3" + kBoth,
     2,
     "zelvan-gwr: cannot start thread 2 of 3 (Resource temporarily "
     "unavailable); use fewer threads (--threads) or allow more memory\n",
     {},
     {},
     "",
     false,
     "thread:1"},
    {"worker_out_of_memory",
     kCsv + " --threads 3" + kBoth,
     2,
     "zelvan-gwr: not enough memory in thread 3 of 3; use fewer threads "
     "(--threads) or allow more memory\n",
     {},
     {},
     "",
     false,
     "alloc:2"},
    {"out_of_memory_while_workers_run",
     kCsv + " --threads 3" + kBoth,
     2,
     "zelvan-gwr: not enough memory; use fewer threads (--threads) or allow "
     "more memory\n",
     {},
     {},
     "final:NOMEM"},
    {"out_of_memory_writing_the_table",
     kCsv + kBoth,
     2,
     "zelvan-gwr: not enough memory; use fewer threads (--threads) or allow "
     "more memory\n",
     {},
     {},
     "table:NOMEM"},
    // 300 MB: the demo on one thread needs under two thirds of it (most of
    // that the mapped libraries of GDAL's dependencies), its 39 threads'
    // stacks alone more than all of it.
    {"address_space_too_small_for_the_threads",
     "--demo --dir @/demo --threads 64 --quiet",
     2,
     "; use fewer threads (--threads) or allow more memory\n",
     {},
     uncapped_sanitizer,
     "",
     false,
     "",
     rlim_t{300} << 20},
    // Fits whose figures mean nothing.
    {"residual_df_zero",
     "@/five.csv" + kModel + " --neighbours 4",
     2,
     "the residual df n - 2 tr(S) + tr(S'S) is 0 (tr(S) = 4.99",
     {"five.csv"},
     [](const fs::path &d) { with_file(d, "five.csv", kFive); }},
    {"constant_response",
     "@/c.csv" + kModel,
     2,
     "the response \"y\" has the same value 5 at every observation",
     {"c.csv"},
     [](const fs::path &d) {
       // x1, x2 and the coordinates vary, so the constant response is the one thing the message
       // can be about. y is 5 in all five rows, the value the message repeats.
       with_file(
           d, "c.csv",
           "y,x1,x2,east,north\n5,1,2,0,0\n5,2,1,1,0\n5,3,3,0,1\n5,4,1,1,1\n"
           "5,1,5,2,2\n");
     }},
    {"x_overflows",
     "@/s.csv" + kModel,
     2,
     "column \"x1\" has values of order 1e+160, whose squares overflow; "
     "divide "
     "the column by about 1e+160",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", scaled(1e160, 1)); }},
    {"x_too_small",
     "@/s.csv" + kModel,
     2,
     "has values of order 1e-25, too small for the determinant "
     "test of the fits (1e-40); multiply the column by about 1e+25",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", scaled(1e-25, 1)); }},
    {"coordinates_overflow",
     "@/s.csv" + kModel,
     2,
     "so squared distances overflow; divide the coordinates by about 1e+201",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", scaled(1, 1e200)); }},
    {"coordinates_underflow",
     "@/s.csv" + kModel,
     2,
     "so squared distances underflow to zero; multiply the coordinates by "
     "about 1e+199",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", scaled(1, 1e-200)); }},
    // Values that no figure survives: refused before any work, each with
    // one line naming the column, the figure or the observation.
    {"x_one_value_overflows",
     "@/s.csv" + kModel + " --out @/o.csv",
     2,
     "column \"x1\" has values of order 1e+154, whose squares overflow; "
     "divide the column by about 1e+154\n",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", one_value(1, 4, 1e155)); },
     "",
     true},
    {"x_largest_double",
     "@/s.csv" + kModel + " --out @/o.csv",
     2,
     "column \"x2\" has values of order 1e+307, whose squares overflow",
     {"s.csv"},
     [](const fs::path &d) {
       // DBL_MAX is about 1.8e308, the largest finite double, so the reader has to accept it as a
       // number and the check of the column's size has to refuse it without overflowing itself.
       // Spread over 60 rows its root mean square is about 2.3e307, in line with the order 1e+307
       // expected.
       with_file(d, "s.csv", one_value(2, 0, DBL_MAX));
     },
     "",
     true},
    {"y_overflows",
     "@/s.csv" + kModel + " --out @/o.csv",
     2,
     "the response \"y\" has values of order 1e+299, whose squares "
     "overflow; divide it by about 1e+299\n",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", one_value(0, 7, 1e300)); },
     "",
     true},
    {"bandwidth_squared_is_zero",
     "@/s.csv" + kModel + " --bandwidth 1e-300 --out @/o.csv",
     2,
     "local_r2 is NaN at observation 1: the bandwidth there is 1e-300, "
     "whose square is 0, so its kernel weights are undefined; use a larger "
     "bandwidth\n",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", one_place(30, false)); },
     "",
     true},
    {"poisson_constant_count",
     "@/s.csv" + kModel + " --family poisson --neighbours 20 --out @/o.csv",
     2,
     "the response \"y\" has the same value 3 at every observation, so the "
     "null deviance is 0 and the percent deviance explained is undefined; "
     "choose a response that varies\n",
     {"s.csv"},
     [](const fs::path &d) { with_file(d, "s.csv", one_place(40, true)); },
     "",
     true},
    {"four_observations_four_neighbours",
     "@/four.csv" + kModel + " --neighbours 4 --out @/o.csv",
     2,
     "the local models reproduce the data, so sigma, the standard errors "
     "and the tests are undefined; use more neighbours than 4\n",
     {"four.csv"},
     [](const fs::path &d) {
       // Four points in a row at unit steps. For the fit at (1,0) the distances are 1, 0, 1 and 2,
       // so the fourth neighbour lies at the bandwidth, where its weight is zero, and three
       // observations are left for the three coefficients. Such a fit passes through its data
       // exactly and leaves no residual to estimate sigma from.
       with_file(d, "four.csv",
                 "y,x1,x2,east,north\n2.24,-1.06,0.42,0,0\n"
                 "5.67,2.13,0.44,1,0\n0.38,-0.1,-2.01,2,0\n"
                 "1.56,0.16,-1.4,3,0\n");
     },
     "",
     true},
    // Options.
    {"neighbours_above_n",
     kCsv + " --neighbours 61",
     2,
     "--neighbours must lie between 2 and 60, the number of observations",
     {}},
    {"neighbours_below_two",
     kCsv + " --neighbours 1",
     2,
     "--neighbours must lie between 2 and the number of observations",
     {}},
    {"repeated_option",
     kCsv + " --y y",
     2,
     "--y is given more than once",
     {}},
    {"repeated_spelling",
     kCsv + " --neighbours 5 --neighbors 6",
     2,
     "--neighbors is given more than once",
     {}},
    {"unknown_option",
     kCsv + " --frob",
     2,
     "unknown option --frob (see --help)",
     {}},
    {"conflicting_bandwidths",
     kCsv + " --bandwidth 3 --neighbours 4",
     2,
     "give one of --bandwidth, --neighbours and --select",
     {}},
    {"kept_column_missing",
     kCsv + " --keep east,u --out @/o.csv",
     2,
     "no column \"u\" in the header (--keep)",
     {}},
    {"range_of_one_number",
     kCsv + " --select aicc --range 5",
     2,
     "--range takes two numbers, LO,HI (see --help)",
     {},
     {},
     "",
     true},
    {"range_reversed",
     kCsv + " --select aicc --range 5,3",
     2,
     "--range takes two positive finite numbers, the lower first",
     {},
     {},
     "",
     true},
    {"range_beyond_the_data",
     kCsv + " --range 2,61",
     2,
     "an adaptive bracket is two whole numbers of neighbours between 2 and "
     "the 60 observations",
     {}},
    {"range_without_a_search",
     kCsv + " --neighbours 4 --range 2,4",
     2,
     "--range goes with --select (see --help)",
     {},
     {},
     "",
     true},
    {"no_replicates",
     kCsv + " --montecarlo 0",
     2,
     "--montecarlo must be at least 1 (see --help)",
     {},
     {},
     "",
     true},
    {"seed_without_montecarlo",
     kCsv + " --seed 5",
     2,
     "--seed and --keep-bandwidth go with --montecarlo (see --help)",
     {},
     {},
     "",
     true},
    {"trials_with_given_bandwidth",
     kCsv + " --neighbours 30 --trials",
     2,
     "--trials and --trials-out go with a bandwidth search, not "
     "--bandwidth or --neighbours (see --help)",
     {},
     {},
     "",
     true},
    {"trials_out_with_multiscale",
     kCsv + " --multiscale --trials-out @/t.csv",
     2,
     "--trials and --trials-out list the search of one bandwidth; "
     "--multiscale searches one per column in every iteration (see --help)",
     {},
     {},
     "",
     true},
    {"kept_bandwidth_without_montecarlo",
     kCsv + " --keep-bandwidth",
     2,
     "--seed and --keep-bandwidth go with --montecarlo (see --help)",
     {},
     {},
     "",
     true},
    {"negative_seed",
     kCsv + " --montecarlo 9 --seed -1",
     2,
     "--seed: not a number: \"-1\"",
     {},
     {},
     "",
     true},
    {"montecarlo_with_a_count_model",
     kCsv + " --family poisson --montecarlo 9",
     2,
     "--montecarlo and --no-f-tests go with the Gaussian model only",
     {},
     {},
     "",
     true},
    // Multiscale GWR.
    {"multiscale_with_neighbours",
     kCsv + " --multiscale --neighbours 30",
     2,
     "--multiscale selects every bandwidth by AICc; give --bandwidths",
     {},
     {},
     "",
     true},
    {"bandwidths_without_multiscale",
     kCsv + " --bandwidths 30,30,30",
     2,
     "--bandwidths, --no-standardise, --inference and --no-inference go with "
     "--multiscale",
     {},
     {},
     "",
     true},
    {"bandwidths_fractional",
     kCsv + " --multiscale --bandwidths 30,20.5,9",
     2,
     "whole numbers of neighbours (at least 2) with --adaptive",
     {},
     {},
     "",
     true},
    {"bandwidths_with_range",
     kCsv + " --multiscale --bandwidths 30,20,9 --range 5,20",
     2,
     "--range bounds the search; --bandwidths has none",
     {},
     {},
     "",
     true},
    {"bandwidths_too_few",
     kCsv + " --multiscale --bandwidths 30,20" + kBoth,
     2,
     "--bandwidths gives 2 bandwidths for the 3 columns of the model; give "
     "one per column, the intercept first",
     {}},
    {"bandwidths_above_n",
     kCsv + " --multiscale --bandwidths 30,20,61",
     2,
     "--bandwidths must lie between 2 and 60",
     {}},
    {"inference_both_ways",
     kCsv + " --multiscale --inference --no-inference",
     2,
     "give --inference or --no-inference, not both",
     {},
     {},
     "",
     true},
    {"multiscale_range_beyond_the_data",
     kCsv + " --multiscale --range 2,61",
     2,
     "--range with --adaptive takes two whole numbers of neighbours "
     "between 2 and the 60 observations",
     {}},
    {"multiscale_montecarlo",
     kCsv + " --multiscale --montecarlo 9",
     2,
     "--montecarlo and --no-f-tests test GWR's single bandwidth; they do not "
     "go with --multiscale",
     {},
     {},
     "",
     true},
    {"multiscale_count_model",
     kCsv + " --multiscale --family poisson",
     2,
     "--multiscale goes with the Gaussian model only",
     {},
     {},
     "",
     true},
    {"multiscale_no_intercept",
     "@/data.csv --y y --x x1,x2 --coords east,north --quiet --no-intercept "
     "--multiscale",
     2,
     "standardising needs an intercept column; add one, or pass "
     "--no-standardise",
     {}},
    {"sigint_multiscale",
     kCsv + " --multiscale" + kBoth,
     -SIGINT,
     "interrupted by SIGINT; no output written",
     {},
     {},
     "trial"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CliCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           // The row's name becomes the end of the test's name, so a single row
                           // can be picked with --gtest_filter. GoogleTest wants these names
                           // unique and made of letters, digits and underscores.
                           return std::string(i.param.name);
                         });

// --out at a node of the test's folder that is not a regular file: refused
// before any work with its one-line message, and the node left as it was,
// with no temporary beside it.
void refused_and_kept(const fs::path &dir, const std::string &name,
                      mode_t type, const std::string &what) {
  const fs::path node = dir / name;
  // lstat looks at the node itself and would not follow a link. The type is asserted first, so a
  // setup that failed quietly cannot make the later comparisons pass on a node of another kind.
  struct stat before {};
  ASSERT_EQ(::lstat(node.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & S_IFMT, type);
  // The destination is the last argument and varies with the node; the rest is a complete, valid
  // model, so a refusal can only come from the destination.
  const Result r =
      run_in(dir, {"@/data.csv", "--y", "y", "--x", "x1,x2", "--coords",
                   "east,north", "--quiet", "--out", "@/" + name});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");  // refused before the global fit is printed
  // The whole of stderr is compared, unlike the table's fragments, so the wording, the full path
  // and the closing advice are all fixed here.
  EXPECT_EQ(r.err, "zelvan-gwr: --out " + node.string() + ": " + what +
                       "; give the name of a new or a regular file\n");
  struct stat after {};
  ASSERT_EQ(::lstat(node.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT, type) << name << " was replaced";
  // A file renamed over the node would keep its name but bring another inode, and this catches it
  // even if the type were the same. The device number has meaning for a device node and is zero or
  // unchanged for the other two.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  // The two patterns are those of names a run may keep beside its outputs. The files that the test
  // itself made match neither.
  for (const std::string &f : listing(dir)) {
    EXPECT_EQ(f.find(".tmp."), std::string::npos) << f;
    EXPECT_EQ(f.find(".zelvan-"), std::string::npos) << f;
  }
}

TEST_F(Cli, OwnDeviceIsRefusedAndStaysADevice) {
  // Skips where no node can be made, and the check below then ends the test, as in the table.
  device(dir);
  if (IsSkipped()) return;
  refused_and_kept(dir, "full", S_IFCHR, "a character device");
  // refused_and_kept compares the node with what it was before; here its numbers are checked
  // against the fixed pair 1, 7 that device asked for.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "full").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 7));
}

TEST_F(Cli, FifoAndSocketAreRefusedAndStayAsTheyWere) {
  // Both nodes lie in the folder during both runs, so the refusal of one must also leave the other
  // alone. If either could not be made, the type check in refused_and_kept reports it.
  fifo(dir);
  socket_file(dir);
  refused_and_kept(dir, "f", S_IFIFO, "a FIFO");
  refused_and_kept(dir, "s", S_IFSOCK, "a socket");
}

TEST_F(Cli, KeptColumnsMayNotShadowTheTable) {
  // yhat is a column of the input and at the same time a name the output table uses for its own
  // figures; with both kept, the table would have two columns of that name.
  spit(dir / "k.csv",
       "y,x1,x2,u,v,yhat\n" + std::string("1,0.5,2,0,0,7\n2,1.5,1,1,0,7\n"
                                          "3,0.25,3,0,1,7\n4,2,0.5,1,1,7\n"));
  // Four observations with four neighbours and three coefficients would be refused for their
  // figures as well, as in the row four_observations_four_neighbours. The message expected
  // therefore also shows that the clash of names is found first.
  const Result r =
      run("@/k.csv --y y --x x1,x2 --coords u,v --quiet --neighbours 4 "
          "--keep yhat --out @/o.csv");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(
      r.err.find("--keep: column \"yhat\" would clash with the listwise "
                 "column of that name"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "o.csv"));
}

TEST_F(Cli, WritesTheReportTheTableAndTheMaps) {
  // Spaces around the names in the lists are taken off, as in the header.
  const Result ok = run_in(
      dir, {"@/data.csv", "--y", "y", "--x", "x1, x2", "--coords",
            "east , north", "--quiet", "--select", "cv", "--id", "site",
            "--keep", "site,x1", "--out", "@/gwr.csv", "--maps", "@/maps"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  // Each fragment is looked for on its own, without regard to order. Seven maps come from an
  // estimate and a t value for each of three coefficients, 2 * 3, and one of the local R2.
  for (const char *s :
       {"Bandwidth search by CV, adaptive: K from ",
        "Selected: ", "Global regression", "tr(S'S)", "AICc", "CV",
        "Local coefficients", "Wrote 7 maps into ",
        ": est_Intercept.svg t_Intercept.svg "
        "est_x1.svg t_x1.svg est_x2.svg t_x2.svg local_r2.svg\n"})
    EXPECT_NE(ok.out.find(s), std::string::npos) << s;
  EXPECT_EQ(listing(dir),
            (std::set<std::string>{
                "data.csv", "gwr.csv", "maps/", "maps/est_Intercept.svg",
                "maps/est_x1.svg", "maps/est_x2.svg", "maps/t_Intercept.svg",
                "maps/t_x1.svg", "maps/t_x2.svg", "maps/local_r2.svg"}));
  std::istringstream table(slurp(dir / "gwr.csv"));
  std::string header, line;
  std::getline(table, header);
  // The header is fixed in full because the order of the columns is what a reader of the table
  // depends on: the id, the kept columns in the order of --keep, the common figures, then groups
  // per coefficient.
  EXPECT_EQ(
      header,
      "id,site,x1,u,v,y,yhat,residual,std_residual,influence,cooks_d,"
      "local_r2,bandwidth,est_Intercept,se_Intercept,t_Intercept,est_x1,"
      "se_x1,t_x1,est_x2,se_x2,t_x2,p_Intercept,p_x1,p_x2,sig_Intercept,"
      "sig_x1,sig_x2");
  int rows = 0;
  while (std::getline(table, line)) {
    // The id and the kept site are the quoted text of the input.
    const std::string site = "\"site " + std::to_string(rows) + ", north\"";
    // site is both the id and the first kept column, so every row begins with its text twice. The
    // quotes must have survived, or the comma inside the name would split the field. rfind with
    // position 0 is a test of the prefix alone.
    EXPECT_EQ(line.rfind(site + "," + site + ",", 0), 0u) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 60);
}

// Two observations far from the rest, with two columns: a bandwidth that
// holds only the pair makes each local model pass through both, so S_ii is
// 1 there up to rounding; here 1 + 1 ulp at observation 21 and 1 - 1 ulp
// at 22.
const std::string kPair =
    "u,v,y,x1\n0,0,-2.7,-1.8\n0,1,2.0,0.2\n0,2,-1.9,-1.8\n0,3,-2.8,-1.6\n"
    "1,0,1.7,0.5\n1,1,-0.3,-0.7\n1,2,-0.6,-1.1\n1,3,-0.7,-1.2\n"
    "2,0,3.5,1.2\n2,1,-2.2,-1.9\n2,2,-2.8,-1.9\n2,3,-0.5,-0.3\n"
    "3,0,2.4,0.5\n3,1,1.4,0.3\n3,2,1.2,0.0\n3,3,-0.5,-1.1\n"
    "4,0,5.6,2.0\n4,1,4.3,1.8\n4,2,3.9,1.9\n4,3,0.1,-0.1\n"
    "50,50,-0.2,0.7\n50.5,50,0.8,-0.2\n";

// Cuts at each comma and knows nothing of quotes, so it is for tables without quoted text. A line
// with n commas gives n + 1 fields, and a comma at the end gives a last empty field, which the
// tests of empty columns count on.
std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out(1);
  for (char ch : line)
    if (ch == ',')
      out.emplace_back();
    else
      out.back() += ch;
  return out;
}

TEST_F(Cli, AHatValueOfOneLeavesItsFiguresEmptyWithAWarning) {
  spit(dir / "pair.csv", kPair);
  // The pair lies 0.5 apart and more than 65 from the grid of twenty points, so a bandwidth of 3
  // holds just these two in the fits there. Two observations then determine two coefficients.
  const Result r =
      run("@/pair.csv --y y --x x1 --coords u,v --quiet "
          "--bandwidth 3 --out @/o.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // The run succeeds and the warning comes even with --quiet. The value is given to 17 significant
  // digits because with fewer, 1 + 1 ulp would read as plain 1.
  EXPECT_NE(r.err.find("zelvan-gwr: warning: std_residual and cooks_d are "
                       "undefined at observation 21, where S_ii = "
                       "1.0000000000000002: the observation alone "
                       "determines its fit"),
            std::string::npos)
      << r.err;
  std::istringstream lines(slurp(dir / "o.csv"));
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> head = fields(line);
  // The positions 6, 7 and 8 are used as bare numbers below, so they are tied to their names
  // first; a column added ahead of them fails here and not in a puzzling comparison later.
  ASSERT_EQ(head[6], "std_residual");
  ASSERT_EQ(head[7], "influence");
  ASSERT_EQ(head[8], "cooks_d");
  int empty = 0;
  // i counts from 1 after the header, so it is the observation's number: 1 to 20 are the grid, 21
  // and 22 the pair.
  for (int i = 1; std::getline(lines, line); ++i) {
    const std::vector<std::string> f = fields(line);
    // A field is either empty or a finite number. std::stod reads "nan" and "inf" without
    // complaint, which is why isfinite is asked as well.
    for (const std::string &v : f)
      EXPECT_TRUE(v.empty() || std::isfinite(std::stod(v))) << i << ": " << v;
    const double h = std::stod(f[7]);
    // Both fits at the pair interpolate it: S_ii = 1 but for rounding.
    if (i >= 21) {
      // Rounding may put the value on either side of 1, so this tolerance allows both; which side
      // it falls on decides the two checks below.
      EXPECT_NEAR(h, 1.0, 4 * DBL_EPSILON) << i;
    }
    // Empty exactly when h has reached 1, in both directions. Observation 22, one ulp below 1,
    // must keep its two figures, however large they come out; observation 21 must lose both.
    EXPECT_EQ(f[6].empty(), h >= 1) << i;
    EXPECT_EQ(f[8].empty(), h >= 1) << i;
    empty += f[6].empty();
  }
  EXPECT_EQ(empty, 1);
}

TEST_F(Cli, MapNamesThatCoincideAreMadeDistinct) {
  spit(dir / "m.csv",
       "y,a b,a_b,A_B,u,v\n1,0.5,2,1,0,0\n2,1.5,1,2,1,0\n3,0.25,3,0,0,1\n"
       "4,2,0.5,1,1,1\n5,1,1,3,2,2\n6,3,2,1,0,2\n7,1,0,2,2,0\n"
       "8,0,1,1,1,2\n9,2,2,0,2,1\n");
  // Passed as a vector because the column name "a b" holds a blank, which the splitting in run
  // would cut in two.
  const Result r = run_in(
      dir, {"@/m.csv", "--y", "y", "--x", "a b,a_b,A_B", "--coords", "u,v",
            "--quiet", "--bandwidth", "100", "--maps", "@/maps"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "a b" and "a_b" both come out as a_b in a file name, and A_B would be the same file on a file
  // system that ignores case. Without the suffixes one map would overwrite another. data.csv is in
  // the set because the fixture writes it for every test.
  const std::set<std::string> want{"m.csv",
                                   "data.csv",
                                   "maps/",
                                   "maps/est_Intercept.svg",
                                   "maps/t_Intercept.svg",
                                   "maps/est_a_b.svg",
                                   "maps/t_a_b.svg",
                                   "maps/est_a_b_2.svg",
                                   "maps/t_a_b_2.svg",
                                   "maps/est_A_B_3.svg",
                                   "maps/t_A_B_3.svg",
                                   "maps/local_r2.svg"};
  EXPECT_EQ(listing(dir), want);
  // The report must list the names actually used, suffixes included. Nine maps are two for each of
  // four coefficients and the local R2.
  EXPECT_NE(
      r.out.find("Wrote 9 maps into " + (dir / "maps").string() +
                 ": est_Intercept.svg t_Intercept.svg est_a_b.svg t_a_b.svg "
                 "est_a_b_2.svg t_a_b_2.svg est_A_B_3.svg t_A_B_3.svg "
                 "local_r2.svg\n"),
      std::string::npos)
      << r.out;
  // The map's title keeps the column's own name, without the suffix. This also ties est_a_b_2.svg
  // to the column a_b and not to "a b".
  EXPECT_NE(
      slurp(dir / "maps" / "est_a_b_2.svg").find("Local coefficient of a_b"),
      std::string::npos);
}

TEST_F(Cli, ALinkToAFileIsFollowedAndStays) {
  spit(dir / "old.csv", "old");
  // A rename onto the link's own name would replace the link by a file and leave old.csv with its
  // old text. The two checks at the end would then both fail.
  fs::create_symlink("old.csv", dir / "link");
  const Result r =
      run("@/data.csv" + kModel + " --neighbours 30 --out @/link");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  // The old text has given way to a listwise table. With no --keep the coordinates follow the id
  // directly.
  EXPECT_EQ(slurp(dir / "old.csv").rfind("id,u,v,", 0), 0u);
}

// The lines of text that start with prefix.
std::vector<std::string> starting(const std::string &text,
                                  const std::string &prefix) {
  // Returns whole lines without their newline, in the order of the text, so the result can be
  // compared with a list of expected lines or merely counted.
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The search the command line runs, by the library, on data.csv.
gwr::Selection searched(const fs::path &file, gwr::Kind kind,
                        gwr::Criterion criterion) {
  // The same columns as kModel gives the program; the two have to change together, or the tests
  // would compare searches of different models. The library runs in the test process, which makes
  // the expected figures independent of the command line.
  gwr::Columns c;
  c.y = "y";
  c.x = {"x1", "x2"};
  c.u = "east";
  c.v = "north";
  return gwr::select(gwr::read_csv(file.string(), c), kind, criterion);
}

// A trial as the report lists it, formed here from the library's figures.
std::string listed(const gwr::Trial &t, const char *name) {
  // The bandwidth is padded on the right, so K = 30 takes ten characters, "30" and eight blanks,
  // before the name of the score. Widths and ten significant digits have to follow the report,
  // since whole lines are compared.
  char buf[160];
  if (t.bandwidth.kind == gwr::Kind::adaptive)
    std::snprintf(buf, sizeof buf, "  K = %-10td %s = %.10g",
                  t.bandwidth.neighbours, name, t.score);
  else
    std::snprintf(buf, sizeof buf, "  bandwidth = %-14.8g %s = %.10g",
                  t.bandwidth.distance, name, t.score);
  return buf;
}

// The report without the search's trial lines and the heading of its best.
std::string without_trials(const std::string &out) {
  // Keeps the line that begins "Searched:", so the method and the number of trials must agree
  // between the short and the full listing; only the lists and the heading above the short one are
  // dropped.
  std::string kept;
  std::istringstream s(out);
  for (std::string l; std::getline(s, l);)
    if (l.rfind("  K = ", 0) != 0 && l.rfind("  bandwidth = ", 0) != 0 &&
        l.rfind("Best ", 0) != 0)
      kept += l + "\n";
  return kept;
}

// By default the report gives the bracket, the method, the number of trials
// and the five of least score in bandwidth order, the best marked; --trials
// lists every trial of the library's search in the order tried, and
// --trials-out writes them to the bit; the rest of the report is the same.
TEST_F(Cli, TheReportSummarisesTheSearchAndTrialsListsEveryOne) {
  // One way of searching: the extra arguments, the score's name as printed, the same choice for
  // the library, and the phrase by which the report describes the method.
  struct Way {
    const char *args, *name;
    gwr::Kind kind;
    gwr::Criterion criterion;
    const char *method;
  };
  for (const Way &w :
       {Way{"", "AICc", gwr::Kind::adaptive, gwr::Criterion::aicc,
            "every K of the bracket"},
        Way{" --fixed --select cv", "CV", gwr::Kind::fixed,
            gwr::Criterion::cv,
            "golden section, then a fine grid near its best"}}) {
    SCOPED_TRACE(w.name);
    // The library's trials, in the order tried, are the reference for both listings and for the
    // table below.
    const gwr::Selection sel =
        searched(dir / "data.csv", w.kind, w.criterion);
    const std::string line =
        w.kind == gwr::Kind::adaptive ? "  K = " : "  bandwidth = ";
    const Result brief = run("@/data.csv" + kModel + w.args);
    ASSERT_EQ(brief.status, 0) << brief.err;
    const Result every = run("@/data.csv" + kModel + w.args +
                             " --trials --trials-out @/t.csv");
    ASSERT_EQ(every.status, 0) << every.err;
    const std::string count = std::to_string(sel.trials.size());
    EXPECT_NE(
        brief.out.find("Searched: " + std::string(w.method) + ", " + count +
                       " trials\nBest 5 trials, in bandwidth "
                       "order (--trials lists all " +
                       count + "):\n"),
        std::string::npos)
        << brief.out;
    // The five of least score, each bandwidth once, in bandwidth order.
    std::vector<gwr::Trial> least;
    // A search may try a bandwidth more than once, and the report lists each once. Both members
    // are compared, since a trial carries a count or a distance according to its kind, and the one
    // not in use is the same for all trials of a search.
    for (const gwr::Trial &t : sel.trials) {
      bool again = false;
      for (const gwr::Trial &l : least)
        again |= l.bandwidth.neighbours == t.bandwidth.neighbours &&
                 l.bandwidth.distance == t.bandwidth.distance;
      if (!again) least.push_back(t);
    }
    std::sort(least.begin(), least.end(),
              [](const auto &a, const auto &b) { return a.score < b.score; });
    // Cuts to the five best. This needs at least five distinct bandwidths: with fewer, resize
    // would add blank trials to the expected list.
    least.resize(5);
    // Back into bandwidth order. Within one search either the count or the distance varies while
    // the other stays fixed, so their sum orders the trials by whichever is in use.
    std::sort(least.begin(), least.end(), [](const auto &a, const auto &b) {
      return a.bandwidth.neighbours + a.bandwidth.distance <
             b.bandwidth.neighbours + b.bandwidth.distance;
    });
    std::vector<std::string> want;
    // The mark goes by exact equality with the selected score, which works because that score is
    // one of the trials' own doubles and not a figure computed again.
    for (const gwr::Trial &t : least)
      want.push_back(listed(t, w.name) +
                     (t.score == sel.score ? "  (best)" : ""));
    EXPECT_EQ(starting(brief.out, line), want);
    // Every trial, in the order tried.
    want.clear();
    for (const gwr::Trial &t : sel.trials) want.push_back(listed(t, w.name));
    EXPECT_EQ(starting(every.out, line), want);
    // The two reports are cut before the first part that must differ: the time in the short run,
    // which writes no file, and the line naming t.csv in the other.
    EXPECT_EQ(without_trials(brief.out.substr(0, brief.out.find("Time: "))),
              without_trials(every.out.substr(0, every.out.find("Wrote "))));
    // The table, a row per trial to the bit.
    std::istringstream table(slurp(dir / "t.csv"));
    std::string row;
    std::getline(table, row);
    EXPECT_EQ(row, "bandwidth," + std::string(w.name) + ",undefined");
    for (const gwr::Trial &t : sel.trials) {
      // A missing row ends the test here, ahead of reading fields from a line left over from the
      // row before.
      ASSERT_TRUE(std::getline(table, row));
      const std::vector<std::string> f = fields(row);
      ASSERT_EQ(f.size(), 3u) << row;
      // Numbers are read back and compared with ==, so the text must carry enough digits to give
      // the same double again. The last field stays empty for a trial whose score is defined.
      if (w.kind == gwr::Kind::adaptive)
        EXPECT_EQ(f[0], std::to_string(t.bandwidth.neighbours));
      else
        EXPECT_EQ(std::stod(f[0]), t.bandwidth.distance) << row;
      EXPECT_EQ(std::stod(f[1]), t.score) << row;
      EXPECT_EQ(f[2], "");
    }
    // No row may follow the last trial.
    EXPECT_FALSE(std::getline(table, row)) << row;
  }
}

// Off a terminal a line per phase; a scan of every K states its trials,
// exactly as many as it lists.
TEST_F(Cli, OnePhaseLineEachWhenStderrIsNoTerminal) {
  // Without --quiet, so the phases are announced, and with --trials, so that the report lists each
  // trial and the announced number can be checked against the list. run_in sends stderr to a file,
  // which is no terminal.
  const Result r =
      run_in(dir, {"@/data.csv", "--y", "y", "--x", "x1,x2", "--coords",
                   "east,north", "--out", "@/o.csv", "--trials"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream s(r.err);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << r.err;
  EXPECT_EQ(lines[0], "zelvan-gwr: finding the lowest bandwidth");
  EXPECT_EQ(lines[1], "zelvan-gwr: bandwidth search by AICc, " +
                          std::to_string(starting(r.out, "  K = ").size()) +
                          " trials");
  EXPECT_EQ(lines[2], "zelvan-gwr: final calibration");
  EXPECT_EQ(lines[3], "zelvan-gwr: F tests");
  // The bar redraws its line with a carriage return, so one of these in the file would mean that
  // it was drawn.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// The number in "about N trials" or "N trials" of a phase line.
std::ptrdiff_t stated(const std::string &line) {
  // Finds the blank before "trial" and goes back to the blank before the number: from "golden
  // section, about 22 trials" it takes "22". The line must hold such a phrase.
  const std::size_t end = line.rfind(" trial");
  const std::size_t from = line.rfind(' ', end - 1) + 1;
  return std::stol(line.substr(from, end - from));
}

// A golden section states an estimate from its bracket, and the scan that
// closes it exactly the trials it makes: the K within max(5, 3% of K) of
// the best so far not yet tried (on distances: the grid's 41 points).
TEST_F(Cli, TheProgressCountsTheGoldenSectionAndItsClosingScan) {
  // A thousand observations, since the sixty of data.csv are few enough for the search to try
  // every K, and then there would be no golden section to count.
  spit(dir / "big.csv", sample_text(1000));
  const Result r =
      run_in(dir, {"@/big.csv", "--y", "y", "--x", "x1,x2", "--coords",
                   "east,north", "--trials", "--no-f-tests"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> phases =
      starting(r.err, "zelvan-gwr: bandwidth search by AICc");
  // One line for the golden section and one for the scan that closes it. The first says "about"
  // because its number is an estimate, while the second must not.
  ASSERT_EQ(phases.size(), 2u) << r.err;
  EXPECT_EQ(
      phases[0].rfind(
          "zelvan-gwr: bandwidth search by AICc, golden section, about ", 0),
      0u);
  EXPECT_EQ(phases[1].rfind("zelvan-gwr: bandwidth search by AICc, closing "
                            "scan, ",
                            0),
            0u);
  EXPECT_EQ(phases[1].find("about"), std::string::npos);
  std::vector<std::pair<std::ptrdiff_t, double>> tried;
  // A listed line is "  K = 310        AICc = 123.4": the count starts after the six characters of
  // "  K = ", and the score after the next " = ". The list is in the order tried, which the split
  // below depends on.
  for (const std::string &l : starting(r.out, "  K = "))
    tried.emplace_back(std::stol(l.substr(6)),
                       std::stod(l.substr(l.find(" = ", 6) + 3)));
  const std::ptrdiff_t scan = stated(phases[1]);
  // What the closing scan did not make, the golden section did. As the scan comes last, the first
  // golden entries of tried are the golden section's.
  const std::ptrdiff_t golden =
      static_cast<std::ptrdiff_t>(tried.size()) - scan;
  ASSERT_GT(golden, 0);
  // The golden section's own estimate errs by its few closing K at most.
  EXPECT_GE(stated(phases[0]), golden);
  EXPECT_LE(stated(phases[0]), golden + 3);
  // The closing scan, derived from the golden section's trials.
  std::ptrdiff_t g = tried[0].first;
  double best = tried[0].second;
  std::set<std::ptrdiff_t> seen;
  for (std::ptrdiff_t j = 0; j < golden; ++j) {
    // Repeats the search's own choice of the best so far: the lower score, and on a tie the
    // smaller K. A different rule for ties could move the centre of the window and so change the
    // number of trials expected.
    const auto [k, score] = tried[j];
    seen.insert(k);
    if (score < best || (score == best && k < g)) {
      g = k;
      best = score;
    }
  }
  // For a best K of 310, 3% is 9.3, rounded up to 10, and the window runs from 300 to 320. For a
  // best K of 100 the 3% would give less than 5, so the floor of 5 holds.
  const std::ptrdiff_t w = std::max<std::ptrdiff_t>(
      5, static_cast<std::ptrdiff_t>(std::ceil(0.03 * g)));
  std::ptrdiff_t untried = 0;
  // The window is cut off at 3 below and at the 1000 observations above. Of the 21 values from 300
  // to 320, those the golden section has already tried are not made again, so they are not
  // counted.
  for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(3, g - w);
       k <= std::min<std::ptrdiff_t>(1000, g + w); ++k)
    untried += !seen.count(k);
  EXPECT_EQ(scan, untried);

  // Distances have no whole numbers to run through, so here the close is a grid of fixed size,
  // announced and made in full whatever was tried before.
  const Result f =
      run_in(dir, {"@/data.csv", "--y", "y", "--x", "x1,x2", "--coords",
                   "east,north", "--trials", "--fixed", "--no-f-tests"});
  ASSERT_EQ(f.status, 0) << f.err;
  const std::vector<std::string> fixed =
      starting(f.err, "zelvan-gwr: bandwidth search by AICc");
  ASSERT_EQ(fixed.size(), 2u) << f.err;
  EXPECT_EQ(fixed[1],
            "zelvan-gwr: bandwidth search by AICc, closing grid, "
            "41 trials");
  // Two trials and one per narrowing by the golden ratio to 1e-4 of the
  // bracket: 0.618^20 < 1e-4 < 0.618^19.
  EXPECT_EQ(fixed[0],
            "zelvan-gwr: bandwidth search by AICc, golden section, "
            "about 22 trials");
  // Here the estimate is met exactly: 22 trials of the golden section and 41 of the grid, 63 lines
  // in all.
  EXPECT_EQ(starting(f.out, "  bandwidth = ").size(), 22u + 41u);
}

// Runs under a pseudo-terminal: everything the program writes, as a
// terminal receives it.
std::pair<int, std::string> on_terminal(const fs::path &dir,
                                        std::vector<std::string> args,
                                        const std::string &raise) {
  for (std::string &a : args)
    for (std::size_t at; (at = a.find('@')) != std::string::npos;)
      a.replace(at, 1, dir.string());
  // forkpty gives the child a terminal as its stdin, stdout and stderr at once. The report and the
  // progress display therefore arrive here in one stream, in the order written, which is what lets
  // a test say what came before what.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Set in the child, after the fork, so that the variable does not stay in the test process for
    // the tests that follow.
    if (!raise.empty()) ::setenv("ZELVAN_TEST_RAISE", raise.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(ZELVAN_GWR_CLI)};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(ZELVAN_GWR_CLI, argv.data());
    ::_exit(127);
  }
  std::string text;
  char buf[4096];
  for (;;) {
    // The output is drained before waitpid, because a terminal buffers only a little: a child with
    // more to write than that would block, and waiting for it first would never end.
    const ssize_t got = ::read(master, buf, sizeof buf);
    if (got <= 0) break;  // EIO once the child has gone
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {status_of(st), text};
}

// The bar's states in order: (phase text, number of '#').
std::vector<std::pair<std::string, int>> bars(const std::string &tty) {
  std::vector<std::pair<std::string, int>> out;
  // Each redraw starts with a carriage return and the sequence that erases the line, four
  // characters together, which is the 4 added below.
  for (std::size_t at = tty.find("\r\033[K"); at != std::string::npos;
       at = tty.find("\r\033[K", at + 1)) {
    const std::size_t from = at + 4;
    const std::size_t open = tty.find("  [", from);
    const std::size_t stop = tty.find_first_of("\r\n", from);
    // An erase followed by no bar before the next return or newline is the plain removal of the
    // line. It is not a state of the bar and is passed over.
    if (open == std::string::npos || open > stop) continue;
    std::string phase = tty.substr(from, open - from);
    // The running count is cut off so that redraws of one phase share a name: "bandwidth search by
    // AICc: trial 3 of 58" becomes "bandwidth search by AICc". A phase without a count stays
    // whole, as substr with npos takes everything.
    phase = phase.substr(0, phase.find(": trial"));
    const std::size_t close = tty.find(']', open);
    out.emplace_back(
        phase, static_cast<int>(
                   std::count(tty.begin() + open, tty.begin() + close, '#')));
  }
  return out;
}

TEST_F(Cli, TheBarNamesThePhaseNeverGoesBackAndIsCleared) {
  // Neither --quiet nor --trials: the bar is wanted, and the report is the ordinary one.
  const auto [status, tty] =
      on_terminal(dir,
                  {"@/data.csv", "--y", "y", "--x", "x1,x2", "--coords",
                   "east,north", "--out", "@/o.csv"},
                  "");
  ASSERT_EQ(status, 0) << tty;
  EXPECT_NE(tty.find("finding the lowest bandwidth  ["), std::string::npos);
  // A scan of every K knows its number of trials.
  EXPECT_NE(tty.find("bandwidth search by AICc: trial 1 of "),
            std::string::npos);
  EXPECT_NE(tty.find("bandwidth search by AICc: trial 2 of "),
            std::string::npos);
  EXPECT_EQ(tty.find(" of about "), std::string::npos);
  EXPECT_NE(tty.find(", K = "), std::string::npos);
  EXPECT_NE(tty.find("]  0 s"), std::string::npos) << "no time spent shown";
  EXPECT_NE(tty.find("final calibration  ["), std::string::npos);
  const auto states = bars(tty);
  ASSERT_GT(states.size(), 3u);
  // Neighbouring states are compared only within a phase, as a new phase may start again from an
  // empty bar.
  for (std::size_t k = 1; k < states.size(); ++k) {
    if (states[k].first == states[k - 1].first) {
      EXPECT_GE(states[k].second, states[k - 1].second)
          << "backwards within " << states[k].first;
    }
  }
  // Every drawn line is taken off before anything else is printed: after
  // the last bar comes the clearing sequence, then the report.
  const std::size_t last = tty.rfind("  [");
  const std::size_t cleared = tty.find("\r\033[K", last);
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_EQ(tty.find("  [", cleared), std::string::npos);
  const std::size_t report = tty.find("Global regression");
  ASSERT_NE(report, std::string::npos);
  // Both run through the same terminal, so positions in the text are the order in time: the line
  // was cleared first and the report begun after.
  EXPECT_GT(report, cleared);
  EXPECT_EQ(tty.find("  [", report), std::string::npos)
      << "a bar drawn after the report began";
}

TEST_F(Cli, AnInterruptClearsTheBar) {
  const auto [status, tty] =
      on_terminal(dir,
                  {"@/data.csv", "--y", "y", "--x", "x1,x2", "--coords",
                   "east,north", "--out", "@/o.csv"},
                  "trial");
  EXPECT_EQ(status, -SIGINT);
  const std::size_t msg = tty.find("zelvan-gwr: interrupted by SIGINT");
  ASSERT_NE(msg, std::string::npos) << tty;
  // The four characters right before the message must be the return and the erase, or the message
  // would be printed behind what is left of the bar.
  EXPECT_EQ(tty.substr(msg - 4, 4), "\r\033[K");
  EXPECT_FALSE(fs::exists(dir / "o.csv"));
}

TEST_F(Cli, ListwiseOutputIsTheSameForOneThreadFourAndTheFullCalls) {
  // Replaces the fixture's sixty rows by two hundred under the same name.
  spit(dir / "data.csv", sample_text(200));
  const std::vector<std::string> how = {"--threads 1", "--threads 4",
                                        "--threads 4 --full"};
  std::vector<std::string> table, report;
  for (std::size_t k = 0; k < how.size(); ++k) {
    const std::string name = "gwr" + std::to_string(k) + ".csv";
    // Monte Carlo is included because its permutations are drawn at random: with a fixed seed they
    // must not depend on which thread does which replicate.
    const Result r = run("@/data.csv" + kModel +
                         " --select aicc --montecarlo 9 --seed 3 " + how[k] +
                         " --out @/" + name);
    ASSERT_EQ(r.status, 0) << r.err;
    table.push_back(slurp(dir / name));
    // Cut before the line naming the output, which is gwr0.csv, gwr1.csv or gwr2.csv and so
    // differs by design.
    report.push_back(r.out.substr(0, r.out.find("Wrote ")));
  }
  // Guards the comparisons below, which empty tables would pass as well.
  EXPECT_FALSE(table[0].empty());
  for (const char *s :
       {"Bandwidth interval, Akaike weights", "GWR ANOVA", "F3 x2",
        "9 permutations of the locations, seed 3, "
        "bandwidth re-selected in every replicate"})
    EXPECT_NE(report[0].find(s), std::string::npos) << s;
  EXPECT_NE(report[0].find("Searched: every K of the bracket, "),
            std::string::npos);
  for (std::size_t k = 1; k < how.size(); ++k) {
    EXPECT_EQ(table[0], table[k]) << how[k];
    EXPECT_EQ(report[0], report[k]) << how[k];
  }
}

TEST_F(Cli, RangeSetsTheBracketAndAnEndIsReported) {
  spit(dir / "data.csv", sample_text(200));
  // A bracket of 190 to 200 holds 200 - 190 + 1 = 11 values of K, few enough to try each. For this
  // sample the least score among them is at 190, which brings the warning about the lower end.
  const Result r =
      run("@/data.csv" + kModel + " --select aicc --range 190,200");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("adaptive: K from 190 to 200\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Searched: every K of the bracket, 11 trials\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Warning: the best trial lies at the lower end of the "
                       "bracket"),
            std::string::npos)
      << r.out;
}

// The listwise table, the report's figures and the maps of --multiscale
// are the library's, to the bit, searched or at given bandwidths, for 1
// and 4 threads.
TEST_F(Cli, MultiscaleWritesTheLibrarysFit) {
  gwr::Columns cols;
  cols.y = "y";
  cols.x = {"x1", "x2"};
  cols.u = "east";
  cols.v = "north";
  // Filled by read_csv and handed to with_passthrough below, so the expected table gets its
  // leading columns by the library's own route.
  gwr::Passthrough through;
  const gwr::Data d =
      gwr::read_csv((dir / "data.csv").string(), cols, &through);
  // A command line and the options that should mean the same to the library. If the two drift
  // apart the tables differ, so a changed option has to be changed on both sides.
  struct Way {
    std::string args;
    gwr::MultiscaleOptions o;
  };
  gwr::MultiscaleOptions searched, given, fixed;
  // One bandwidth per column of the model, the intercept first, matching --bandwidths 60,25,18.
  // The 60 is the number of observations in data.csv, the highest the option allows.
  given.bandwidths = {gwr::Bandwidth::adaptive(60),
                      gwr::Bandwidth::adaptive(25),
                      gwr::Bandwidth::adaptive(18)};
  given.standardise = false;
  given.inference = 0;
  fixed.kind = gwr::Kind::fixed;
  fixed.lower = gwr::Bandwidth::fixed(3);
  fixed.upper = gwr::Bandwidth::fixed(12);
  for (const Way &w :
       {Way{" --multiscale", searched},
        Way{" --multiscale --bandwidths 60,25,18 --no-standardise "
            "--no-inference",
            given},
        Way{" --multiscale --fixed --range 3,12", fixed}}) {
    SCOPED_TRACE(w.args);
    const gwr::Multiscale fit = gwr::multiscale(d, w.o);
    // Computed once for each way and compared with both thread counts, so the runs with 1 and 4
    // threads are also held equal to each other.
    const std::string want =
        gwr::with_passthrough(gwr::multiscale_listwise(d, fit), d, &through);
    for (const char *threads : {"1", "4"}) {
      const Result r = run("@/data.csv" + kModel + w.args + " --threads " +
                           threads + " --out @/ms.csv --maps @/maps");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(slurp(dir / "ms.csv"), want);
      EXPECT_NE(r.out.find(gwr::multiscale_report(d, fit)),
                std::string::npos);
      // Which maps there are depends on whether the fit has inference, so the expected names come
      // from the library and not from a fixed list. The names are compared here, not the contents.
      std::set<std::string> maps;
      for (const std::string &f : gwr::multiscale_map_files(d, fit.inference))
        maps.insert(f);
      std::set<std::string> got;
      for (const auto &e : fs::directory_iterator(dir / "maps"))
        got.insert(e.path().filename().string());
      EXPECT_EQ(got, maps);
      // The next run may write fewer maps, as the way without inference does, and files left from
      // this one would then be counted as its own.
      fs::remove_all(dir / "maps");
    }
  }
}

TEST_F(Cli, MultiscaleLeavesOutInferenceAboveTheLimitWithANotice) {
  // One observation past the limit, the smallest number that leaves inference out. Taking it from
  // the library's constant keeps the test right when the limit moves.
  const std::ptrdiff_t n = gwr::kMultiscaleInferenceLimit + 1;
  std::string text = "y,x1,east,north\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // A grid fifty wide, filled row by row: i = 123 gives u = 23, v = 2. No two observations share
    // a place. The slope of x1 grows with u from 1 at the left edge to 1.98 at u = 49, with a
    // small regular disturbance in place of random noise.
    const double u = static_cast<double>(i % 50),
                 v = static_cast<double>(i / 50);
    const double x = std::sin(0.7 * static_cast<double>(i));
    text += gwr::number(1 + x * (1 + u / 50) + 0.1 * std::cos(3.0 * i)) +
            "," + gwr::number(x) + "," + gwr::number(u) + "," +
            gwr::number(v) + "\n";
  }
  spit(dir / "big.csv", text);
  // The bandwidths are given, one for the intercept and one for x1, which spares the search on so
  // many observations.
  const Result r =
      run("@/big.csv --y y --x x1 --coords east,north --quiet "
          "--multiscale --bandwidths 400,40 --out @/o.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  // Comes in spite of --quiet, since it tells of figures left out and not of progress. n - 1 is
  // the limit itself.
  EXPECT_NE(
      r.err.find("notice: " + std::to_string(n) + " observations, past " +
                 std::to_string(n - 1) + ": no standard errors, ENP or AICc"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("no inference (standard errors, ENP, AICc): " +
                       std::to_string(n) + " observations"),
            std::string::npos);
}

TEST_F(Cli, DemoWritesIntoTheFolderItNames) {
  const fs::path out = dir / "demo";
  // The folder does not exist yet and the demo has to make it. No input file and no model are
  // given, as the demo brings its own.
  const Result r = run("--demo --quiet --dir @/demo");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("RMSE of the recovered coefficient surfaces"),
            std::string::npos);
  EXPECT_NE(r.out.find("Wrote " + (out / "listwise.csv").string()),
            std::string::npos);
  EXPECT_NE(r.out.find("Wrote 7 maps into " + (out / "maps").string()),
            std::string::npos);
  EXPECT_TRUE(fs::exists(out / "data.csv"));
  EXPECT_TRUE(fs::exists(out / "maps" / "est_x2.svg"));
  // The demo's data read back give the demo's model.
  const Result again =
      run("@/demo/data.csv --y y --x x1,x2 --coords u,v --quiet --out "
          "@/again.csv");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(slurp(dir / "again.csv"), slurp(out / "listwise.csv"));
}

// The sample of scaled(1, 1) with each comma replaced by sep(k) for the
// k-th separator of its line, and lead and trail around every line.
std::string separated(const std::function<std::string(int)> &sep,
                      const std::string &lead = "",
                      const std::string &trail = "") {
  std::string out;
  std::istringstream in(scaled(1, 1));
  for (std::string line; std::getline(in, line);) {
    out += lead;
    // Starts again at 0 on each line. Five columns have four separators, so sep sees 0 to 3. The
    // text has no quoted fields, so every comma found is a separator.
    int k = 0;
    for (char c : line)
      if (c == ',')
        out += sep(k++);
      else
        out += c;
    out += trail + "\n";
  }
  return out;
}

// Blank-separated tables give the bytes of the same table with commas,
// under each spelling of the delimiter.
TEST_F(Cli, WhitespaceTablesFitAsTheirCsv) {
  // The reference: the same numbers with commas, fitted once. Each variant must reproduce its
  // table byte for byte.
  spit(dir / "c.csv", scaled(1, 1));
  const std::string model = "--y y --x x1,x2 --coords east,north --quiet";
  const Result want = run("@/c.csv " + model + " --out @/c.out");
  ASSERT_EQ(want.status, 0) << want.err;
  const std::string table = slurp(dir / "c.out");
  struct Variant {
    const char *what, *delimiter;
    std::string text;
  };
  // Each entry pairs a layout with one spelling of the option: the word space, a blank itself, the
  // word whitespace. The mixed runs use four different separators, one for each of the four gaps
  // of a line, so runs of blanks and tabs must count as one separator.
  for (const Variant &v : std::vector<Variant>{
           {"spaces", "space", separated([](int) { return " "; })},
           {"tabs", " ", separated([](int) { return "\t"; })},
           {"mixed runs", "whitespace", separated([](int k) {
              return std::vector<std::string>{"  ", "\t ", " \t\t",
                                              "   "}[k % 4];
            })},
           {"leading and trailing blanks", "space",
            separated([](int) { return " "; }, "  \t", " \t ")}}) {
    spit(dir / "w.txt", v.text);
    // Built as a vector because one of the delimiters is a single blank, which run would lose when
    // splitting.
    std::vector<std::string> args = {"@/w.txt", "--delimiter", v.delimiter,
                                     "--out", "@/w.out"};
    std::istringstream s(model);
    for (std::string a; s >> a;) args.push_back(a);
    const Result r = run_in(dir, args);
    ASSERT_EQ(r.status, 0) << v.what << ": " << r.err;
    // A table read in this way is ordinary input and must bring no notice.
    EXPECT_EQ(r.err, "") << v.what;
    EXPECT_EQ(slurp(dir / "w.out"), table) << v.what;
    EXPECT_EQ(r.out.substr(0, r.out.find("Wrote ")),
              want.out.substr(0, want.out.find("Wrote ")))
        << v.what;
  }
  // Read with commas, the header is one column: the message says what to
  // give.
  spit(dir / "w.txt", separated([](int) { return " "; }));
  // The same text without --delimiter. The refusal has to name the way out, since "no such column"
  // alone would not show that the separator is at fault.
  const Result r = run("@/w.txt " + model);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the header is one column holding spaces: give "
                       "--delimiter space"),
            std::string::npos)
      << r.err;
}

// --na omit fits the complete rows alone, each under its number in the
// file: the same bytes as the complete rows with that number as --id.
TEST_F(Cli, NaOmitFitsTheCompleteRowsUnderTheirNumbers) {
  std::istringstream in(scaled(1, 1));
  std::string header;
  std::getline(in, header);
  // Two files grow side by side: gaps has all sixty rows with holes in three of them, complete has
  // the other 57 with their row numbers in front.
  std::string gaps = header + ",spare\n";
  std::string complete = "row," + header + ",spare\n";
  int row = 0;
  for (std::string line; std::getline(in, line);) {
    ++row;
    // Rows 3, 10, 17 and so on carry NA in a column that the model does not use. They must be
    // kept; dropping them would change the count in the message and the table.
    const std::string spare = row % 7 == 3 ? "NA" : "1";  // unused
    if (row == 5) {
      // Row 5 keeps its text from the first comma on, so the line starts with the comma and y is
      // empty.
      gaps += line.substr(line.find(',')) + "," + spare + "\n";  // no y
    } else if (row == 12 || row == 40) {
      // x1 NA, north blank
      std::string l = line;
      // The three kinds of gap are an empty field, the text NA and a lone blank. Row 12 has the
      // text between its first two commas, x1, replaced by NA; row 40 has its last field, north,
      // replaced by a blank.
      if (row == 12) {
        const std::size_t a = l.find(',') + 1;
        l.replace(a, l.find(',', a) - a, "NA");
      } else {
        l = l.substr(0, l.rfind(',') + 1) + " ";
      }
      gaps += l + "," + spare + "\n";
    } else {
      gaps += line + "," + spare + "\n";
      // The number is that of the row in the full file, so after the gap at 5 the ids run 4, 6.
      // Numbering the kept rows afresh would give 4, 5 and fail the comparison.
      complete += std::to_string(row) + "," + line + "," + spare + "\n";
    }
  }
  spit(dir / "gaps.csv", gaps);
  spit(dir / "complete.csv", complete);
  const Result want =
      run("@/complete.csv" + kModel + " --id row --out @/c.out");
  ASSERT_EQ(want.status, 0) << want.err;
  const Result r = run("@/gaps.csv" + kModel + " --na omit --out @/g.out");
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared whole and printed despite --quiet: rows 5, 12 and 40, and not the nine rows with NA
  // in the spare column.
  EXPECT_EQ(r.err,
            "zelvan-gwr: dropped 3 rows with a missing value in a used "
            "column (--na omit)\n");
  EXPECT_EQ(slurp(dir / "g.out"), slurp(dir / "c.out"));
  EXPECT_EQ(r.out.substr(0, r.out.find("Wrote ")),
            want.out.substr(0, want.out.find("Wrote ")));
  // Without it, the first gap is refused.
  const Result refused = run("@/gaps.csv" + kModel);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(
      refused.err.find("gaps.csv, line 6, column 1: \"y\": empty value"),
      std::string::npos)
      << refused.err;
  const Result bad = run("@/gaps.csv" + kModel + " --na keep");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--na takes omit"), std::string::npos) << bad.err;
}

// A name the header holds twice is refused where it is used, and only
// there.
TEST_F(Cli, DuplicateNamesRefusedOnlyWhereUsed) {
  std::istringstream in(scaled(1, 1));
  std::string header;
  std::getline(in, header);
  // The columns are now y, x1, x2, east, north, note, note, x2, so the second note is column 7 and
  // the second x2 column 8, the numbers the messages quote.
  std::string twice = header + ",note,note,x2\n";
  for (std::string line; std::getline(in, line);) twice += line + ",a,b,0\n";
  spit(dir / "c.csv", scaled(1, 1));
  spit(dir / "twice.csv", twice);
  // A model with x1 alone, on the table without the extra columns; the wider file must give the
  // same bytes, its doubled names being unused.
  const Result want =
      run("@/c.csv --y y --x x1 --coords east,north --quiet "
          "--out @/c.out");
  ASSERT_EQ(want.status, 0) << want.err;
  const Result unused = run(
      "@/twice.csv --y y --x x1 --coords east,north --quiet --out @/t.out");
  ASSERT_EQ(unused.status, 0) << unused.err;
  EXPECT_EQ(slurp(dir / "t.out"), slurp(dir / "c.out"));
  // x2 is used through --x in the first case and note through --keep in the second, so both ways
  // of naming a column are covered. Each message gives the later column and the earlier one it
  // repeats.
  for (const auto &[args, message] :
       std::vector<std::pair<std::string, std::string>>{
           {"@/twice.csv" + kModel,
            "twice.csv, line 1, column 8: duplicate column name \"x2\" (also "
            "column 3)"},
           {"@/twice.csv --y y --x x1 --coords east,north --quiet --keep "
            "note",
            "twice.csv, line 1, column 7: duplicate column name \"note\" "
            "(also column 6)"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// --predict-out leads with the points' own --id and --keep columns, as
// --out does with the observations'.
TEST_F(Cli, PredictionsCarryThePointsIdAndKeptColumns) {
  // data.csv is written anew with the columns site and tag, as --id and --keep apply to the
  // observations as well as to the points. Here tag is the same "t" throughout, so a value taken
  // from the observations instead of the points would show.
  const gwr::Data d = dense::sample(60, 2, false);
  std::string data = "site,tag,y,x1,x2,east,north\n";
  for (std::ptrdiff_t i = 0; i < 60; ++i)
    data += "s" + std::to_string(i) + ",t," + gwr::number(d.y[i]) + "," +
            gwr::number(d.x[60 + i]) + "," + gwr::number(d.x[120 + i]) + "," +
            gwr::number(d.u[i]) + "," + gwr::number(d.v[i]) + "\n";
  spit(dir / "data.csv", data);
  // The kept texts are a plain word, a quoted one with a comma and an empty one, the last two
  // being those that a careless copy would split or drop.
  const std::vector<std::pair<std::string, std::string>> points = {
      {"p1", "plain"}, {"p2", "\"c, d\""}, {"p3", ""}};
  // The order differs from that of data.csv, with tag first and site last, so the columns have to
  // be found by name. The second point reads "c, d",2.5,2,1,0.5,p2, its first field in quotes.
  std::string at = "tag,east,north,x1,x2,site\n";
  for (std::size_t k = 0; k < points.size(); ++k)
    at += points[k].second + "," + std::to_string(k + 1) + ".5,2," +
          std::to_string(k) + ",0.5," + points[k].first + "\n";
  spit(dir / "at.csv", at);
  const std::string model =
      "@/data.csv" + kModel + " --neighbours 20 --predict @/at.csv";
  // Predictions without --id or --keep serve as the base. The two expected files are made from its
  // lines by putting the leading columns in front, so the figures themselves must not change.
  const Result plain = run(model + " --predict-out @/plain.csv");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Result carried =
      run(model + " --id site --keep tag --predict-out @/carried.csv");
  ASSERT_EQ(carried.status, 0) << carried.err;
  const Result kept = run(model + " --keep tag --predict-out @/kept.csv");
  ASSERT_EQ(kept.status, 0) << kept.err;
  std::istringstream in(slurp(dir / "plain.csv"));
  std::string line, want_carried, want_kept;
  std::getline(in, line);
  // --keep alone also brings an id column, so both headers are the same. What differs is its
  // content: the points' own site, or the numbers 1, 2, 3 when no --id is given.
  want_carried = "id,tag," + line + "\n";
  want_kept = want_carried;
  for (std::size_t k = 0; std::getline(in, line); ++k) {
    want_carried +=
        points[k].first + "," + points[k].second + "," + line + "\n";
    want_kept +=
        std::to_string(k + 1) + "," + points[k].second + "," + line + "\n";
  }
  EXPECT_EQ(slurp(dir / "carried.csv"), want_carried);
  EXPECT_EQ(slurp(dir / "kept.csv"), want_kept);
  // A kept column the points lack is named.
  spit(dir / "at.csv", "east,north,x1,x2\n1,2,0,0.5\n");
  const Result lacking = run(model + " --keep tag --predict-out @/k.csv");
  EXPECT_EQ(lacking.status, 2);
  EXPECT_NE(lacking.err.find("at.csv, line 1: no column \"tag\" in the "
                             "header (--keep)"),
            std::string::npos)
      << lacking.err;
}

TEST_F(Cli, VersionNamesTheProjectVersion) {
  // Runs without an input file or a model. The expected line is joined at compile time from the
  // project's version macro, and the whole of stdout is compared, so nothing else may be printed.
  const Result r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zelvan-gwr " ZELVAN_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
