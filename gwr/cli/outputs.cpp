// The command line's output files, all or nothing.
//
// Each output is written to a temporary that vanishes with the process: a
// file without a name (O_TMPFILE) in the destination's folder, or, where
// the file system has none, .zelvan-tmp.PID.K. The commit holds a lock on
// every destination folder (flock on the folder itself) and then:
//   1. writes a journal, .zelvan-journal.PID, into every one of them: for
//      each destination its finished file .zelvan-new.PID.K, the name
//      .zelvan-old.PID.K that keeps the earlier file, and whether there was
//      one;
//   2. names every finished file (linkat from /proc/self/fd);
//   3. for each destination, links the earlier file to its kept name and
//      renames the finished file over the destination, which is never
//      missing;
//   4. removes the journals: from here on the new files stand;
//   5. removes the kept earlier files.
// A failure in 2 or 3 puts the earlier files back and removes the finished
// ones. A second run into the same folders waits for the lock, and says so.
// A kill leaves the journal; the next run that claims a file in one of
// those folders settles it: forward when every destination holds its new
// file (only the kept files go), otherwise back. Either way each step
// leaves a state that settles the same way again, so a kill while
// settling is settled by the run after. Names of a process that is gone
// and that no journal lists are what a kill left before step 1 or after
// step 4: they are removed.
#include "outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "run.h"
#include "zelvan_gwr.h"

namespace fs = std::filesystem;

namespace zelvan::gwr::cli {

namespace {

// What a path is, when it is not something an output may replace.
std::string kind(fs::file_type t) {
  switch (t) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::regular: return "a file";
    default: return "not a regular file";
  }
}

// A name as a message shows it, on one line: control characters escaped.
std::string printable(const std::string &s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void refuse(const std::string &option, const fs::path &p,
                         const std::string &why) {
  throw gwr::Error(option + " " + printable(p.string()) + ": " + why);
}

std::string errno_text() { return std::strerror(errno); }

// Equal paths once the folders are resolved (the last part need not exist).
bool same(const fs::path &a, const fs::path &b) {
  std::error_code e1, e2;
  const fs::path ca = fs::weakly_canonical(a, e1),
                 cb = fs::weakly_canonical(b, e2);
  if (e1 || e2) return false;
  if (ca == cb) return true;
  std::error_code e3;
  return fs::equivalent(a, b, e3);
}

// Which of the process's standard streams p is, if any: a file the shell
// opened for the report must not be replaced by an output.
const char *standard_stream(const fs::path &p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return nullptr;
  static const char *const names[] = {"standard input", "standard output",
                                      "standard error"};
  for (int fd = 0; fd < 3; ++fd) {
    struct stat s {};
    if (::fstat(fd, &s) == 0 && s.st_dev == st.st_dev &&
        s.st_ino == st.st_ino)
      return names[fd];
  }
  return nullptr;
}

bool present(const fs::path &p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The names a run keeps beside its outputs carry its process id and stay
// short, so that a destination may have the longest name the system
// allows.
constexpr const char *kTemp = ".zelvan-tmp.";
constexpr const char *kNew = ".zelvan-new.";
constexpr const char *kOld = ".zelvan-old.";
constexpr const char *kJournal = ".zelvan-journal.";

fs::path own(const fs::path &dir, const char *prefix,
             const std::string &suffix = "") {
  return dir / (prefix + std::to_string(::getpid()) + suffix);
}

// ".K", the end of the names of the Kth output.
std::string numbered(std::size_t k) {
  std::string s(1, '.');
  s += std::to_string(k);
  return s;
}

// The process id in a name kept beside the outputs, or 0 for another
// name; journal: whether it is a journal.
pid_t owner(const std::string &name, bool &journal) {
  for (const char *prefix : {kTemp, kNew, kOld, kJournal}) {
    const std::size_t len = std::strlen(prefix);
    if (name.compare(0, len, prefix) != 0) continue;
    char *end = nullptr;
    const long pid = std::strtol(name.c_str() + len, &end, 10);
    if (pid <= 0 || end == name.c_str() + len) return 0;
    journal = prefix == kJournal;
    if (journal ? *end != '\0' : *end != '.' && *end != '\0') return 0;
    return static_cast<pid_t>(pid);
  }
  return 0;
}

// Whether the process that left a name has gone. This process has made
// nothing in a folder before it settles it, so a name of its own id is
// from an earlier process that had the same.
bool gone(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Exclusive locks on folders, taken in one order so that two runs never
// wait for each other; a run that finds one taken says so and waits,
// interruptible.
class Locks {
 public:
  Locks(std::vector<fs::path> dirs, const char *program) {
    for (fs::path &d : dirs) {
      std::error_code ec;
      const fs::path c = fs::weakly_canonical(fs::absolute(d, ec), ec);
      if (!ec) d = c;
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (const fs::path &d : dirs) take(d, program);
  }
  ~Locks() {
    for (const int fd : fds_) ::close(fd);
  }
  Locks(const Locks &) = delete;
  Locks &operator=(const Locks &) = delete;

 private:
  void take(const fs::path &dir, const char *program) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // a folder gone has nothing to guard
    fds_.push_back(fd);
    bool said = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (!said)
        std::fprintf(stderr,
                     "%s: waiting for another run that writes into %s\n",
                     program, printable(dir.string()).c_str());
      said = true;
      ::usleep(50000);
      checkpoint();
    }
  }
  std::vector<int> fds_;
};

// SIGINT, SIGTERM, SIGHUP and SIGPIPE held off while files are moved.
class Held {
 public:
  Held() {
    sigset_t hold;
    sigemptyset(&hold);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      sigaddset(&hold, s);
    pthread_sigmask(SIG_BLOCK, &hold, &old_);
  }
  ~Held() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

 private:
  sigset_t old_;
};

// A destination's move: its finished file, the name that keeps the earlier
// one, and whether there was one. Absolute paths, as in the journal.
struct Move {
  fs::path target, fresh, kept;
  bool had_old = false;
};

// The destination holds its new file.
bool in_place(const Move &m) {
  return !present(m.fresh) && present(m.target) &&
         (!m.had_old || present(m.kept));
}

std::string journal_text(const std::vector<Move> &moves) {
  std::string text;
  for (const Move &m : moves) {
    for (const fs::path *p : {&m.target, &m.fresh, &m.kept}) {
      text += p->string();
      text += '\0';
    }
    text += m.had_old ? "1" : "0";
    text += '\0';
  }
  return text;
}

std::optional<std::vector<Move>> read_journal(const fs::path &p) {
  FILE *f = std::fopen(p.c_str(), "rb");
  if (!f) return std::nullopt;
  std::vector<std::string> fields(1);
  for (int c; (c = std::fgetc(f)) != EOF;)
    if (c == '\0')
      fields.emplace_back();
    else
      fields.back() += static_cast<char>(c);
  std::fclose(f);
  fields.pop_back();  // after the last '\0'
  if (fields.empty() || fields.size() % 4 != 0) return std::nullopt;
  std::vector<Move> moves;
  for (std::size_t k = 0; k < fields.size(); k += 4)
    moves.push_back(
        {fields[k], fields[k + 1], fields[k + 2], fields[k + 3] == "1"});
  return moves;
}

// The folders of the destinations, each once.
std::vector<fs::path> folders_of(const std::vector<Move> &moves) {
  std::vector<fs::path> dirs;
  for (const Move &m : moves)
    if (std::find(dirs.begin(), dirs.end(), m.target.parent_path()) ==
        dirs.end())
      dirs.push_back(m.target.parent_path());
  return dirs;
}

// Renames, or why not; the test build fails the Nth rename of files into
// place on request (ZELVAN_TEST_FAIL_RENAME=N).
std::string rename_to(const fs::path &from, const fs::path &to,
                      unsigned flags = 0) {
#ifdef ZELVAN_GWR_TEST_HOOKS
  static int count = 0;
  if (const char *n = std::getenv("ZELVAN_TEST_FAIL_RENAME");
      n && ++count == std::atoi(n))
    return std::strerror(EIO);
#endif
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
    return errno_text();
  return "";
}

// Keeps the earlier file under its kept name: a second link, so the
// destination is never missing; renamed where links are not to be had.
std::string keep_earlier(const Move &m) {
  struct stat st {};
  if (::lstat(m.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "no longer a file";
  if (::link(m.target.c_str(), m.kept.c_str()) == 0) return "";
  if (errno != EPERM && errno != EXDEV && errno != EMLINK &&
      errno != EOPNOTSUPP)
    return errno_text();
  if (::rename(m.target.c_str(), m.kept.c_str()) != 0) return errno_text();
  return "";
}

// Step 3 for every destination; the first failure, or "".
std::string move_in(const std::vector<Move> &moves,
                    const std::vector<std::string> &shown) {
  for (std::size_t k = 0; k < moves.size(); ++k) {
    const Move &m = moves[k];
    const std::string step = std::to_string(k + 1);
    std::string why;
    if (m.had_old) {
      why = keep_earlier(m);
      test_point("kept-" + step);
    } else if (present(m.target)) {
      why = "made by another process during the run";
    }
    if (why.empty())
      why = rename_to(m.fresh, m.target, m.had_old ? 0 : RENAME_NOREPLACE);
    if (!why.empty()) return "cannot replace " + shown[k] + ": " + why;
    test_point("in-" + step);
  }
  return "";
}

// Every destination back to its earlier file (or to none), then the
// finished files removed; the first failure, or "".
std::string roll_back(const std::vector<Move> &moves) {
  std::string failed;
  const auto note = [&failed](const std::string &why) {
    if (failed.empty()) failed = why;
  };
  for (const Move &m : moves) {
    std::error_code ec;
    const bool moved = !present(m.fresh);
    if (m.had_old && present(m.kept)) {
      if (!moved && present(m.target))  // the kept file is a second link
        fs::remove(m.kept, ec);
      else if (::rename(m.kept.c_str(), m.target.c_str()) != 0)
        note("cannot put back " + printable(m.target.string()) + ": " +
             errno_text());
    } else if (!m.had_old && moved) {
      fs::remove(m.target, ec);
    }
  }
  for (const Move &m : moves) {
    std::error_code ec;
    fs::remove(m.fresh, ec);
  }
  return failed;
}

void remove_kept(const std::vector<Move> &moves) {
  for (const Move &m : moves) {
    std::error_code ec;
    if (m.had_old) fs::remove(m.kept, ec);
  }
}

void remove_journals(const std::vector<Move> &moves, const fs::path &name) {
  for (const fs::path &d : folders_of(moves)) {
    std::error_code ec;
    fs::remove(d / name, ec);
  }
}

// Step 1: the journal in every folder, each copy whole or absent.
void write_journals(const std::vector<Move> &moves) {
  const std::string text = journal_text(moves);
  try {
    for (const fs::path &d : folders_of(moves)) {
      const fs::path temp = own(d, kTemp, ".journal"),
                     journal = own(d, kJournal);
      try {
        write_whole(temp.string(), O_CREAT | O_TRUNC,
                    printable(journal.string()),
                    [&text](const Sink &sink) { sink(text); });
        if (::rename(temp.c_str(), journal.c_str()) != 0)
          throw Error("cannot write " + printable(journal.string()) + ": " +
                      errno_text());
      } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
      }
    }
  } catch (...) {
    remove_journals(moves, own({}, kJournal));
    throw;
  }
}

// A commit that failed in step 2 or 3, rolled back; what failed, and
// whether the next run must finish the rollback.
[[noreturn]] void undo(const std::vector<Move> &moves,
                       const std::string &failed) {
  const std::string why = roll_back(moves);
  if (!why.empty())
    throw Error(failed + "; " + why +
                "; the next run into that folder settles it");
  remove_journals(moves, own({}, kJournal));
  throw Error(failed + "; no output replaced");
}

// What a killed run left in dir, under its journal: settled, forward or
// back, with every folder the journal names locked.
void settle_journal(const fs::path &journal, const char *program) {
  const std::optional<std::vector<Move>> first = read_journal(journal);
  if (!first) return;  // not one of ours to settle
  std::vector<fs::path> dirs = folders_of(*first);
  dirs.push_back(journal.parent_path());
  const Locks locks(dirs, program);
  const std::optional<std::vector<Move>> moves = read_journal(journal);
  if (!moves) return;  // settled meanwhile
  const bool forward = std::all_of(moves->begin(), moves->end(), in_place);
  if (forward) {
    remove_journals(*moves, journal.filename());
    remove_kept(*moves);
  } else if (roll_back(*moves).empty()) {
    remove_journals(*moves, journal.filename());
  }
}

// The names in dir of processes that are gone: journals first.
void settle_folder(const fs::path &dir, const char *program) {
  std::vector<fs::path> journals, others;
  std::error_code ec;
  for (auto e = fs::directory_iterator(dir, ec);
       !ec && e != fs::directory_iterator(); e.increment(ec)) {
    bool journal = false;
    const pid_t pid = owner(e->path().filename().string(), journal);
    if (pid > 0 && gone(pid))
      (journal ? journals : others).push_back(e->path());
  }
  if (journals.empty() && others.empty()) return;
  for (const fs::path &j : journals) settle_journal(j, program);
  const Locks locks({dir}, program);
  for (const fs::path &p : others) {
    bool journal = false;
    const pid_t pid = owner(p.filename().string(), journal);
    // A name a journal still lists (one not settled) stays with it.
    if (present(dir / (kJournal + std::to_string(pid)))) continue;
    fs::remove(p, ec);
  }
}

// Whether the file system gives files without a name; the test build
// makes them named on request (ZELVAN_TEST_NAMED_TEMPS).
bool unnamed_wanted() {
#ifdef ZELVAN_GWR_TEST_HOOKS
  if (std::getenv("ZELVAN_TEST_NAMED_TEMPS")) return false;
#endif
  return true;
}

// A file without a name in dir, at a descriptor above the standard
// streams and reachable through /proc; -1 where there is none to be had,
// with errno set when the folder refuses.
int unnamed_in(const fs::path &dir) {
  errno = 0;
  if (!unnamed_wanted()) return -1;
  const fs::path at = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(at.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
        errno == ENOENT)
      errno = 0;  // none here: a named one instead
    return -1;
  }
  if (fd <= 2) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = high;
    if (fd < 0) return -1;
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::access(proc.c_str(), F_OK) != 0) {
    ::close(fd);
    errno = 0;
    return -1;
  }
  return fd;
}

std::string proc_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

Outputs::Outputs(std::vector<std::string> inputs, const char *program)
    : program_(program) {
  for (const std::string &i : inputs) inputs_.emplace_back(i);
}

Outputs::~Outputs() {
  if (!committed_) abandon();
}

void Outputs::refuse_input(const std::string &option,
                           const fs::path &p) const {
  for (const fs::path &in : inputs_)
    if (same(p, in))
      refuse(option, p, "is the input file " + printable(in.string()));
}

void Outputs::make_folder(const std::string &option, const fs::path &dir) {
  if (dir.empty()) return;
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (fs::is_directory(st)) return;
  if (fs::exists(st))
    refuse(option, dir, "cannot hold files: " + kind(st.type()));
  make_folder(option, dir.parent_path());
  if (!fs::create_directory(dir, ec) && ec)
    refuse(option, dir, "cannot create the folder: " + ec.message());
  folders_made_.push_back(dir);
}

void Outputs::sweep(const fs::path &dir) {
  const fs::path at = dir.empty() ? fs::path(".") : dir;
  for (const fs::path &d : swept_)
    if (same(d, at)) return;
  swept_.push_back(at);
  settle_folder(at, program_);
}

void Outputs::open_temporary(File &f) {
  const fs::path dir = f.target.parent_path();
  const long most = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (most > 0 &&
      f.target.filename().string().size() > static_cast<std::size_t>(most))
    refuse(f.option, f.target,
           "the name is longer than the " + std::to_string(most) +
               " bytes its folder allows");
  f.fd = unnamed_in(dir);
  if (f.fd >= 0) return;
  if (errno != 0) refuse(f.option, f.target, "cannot write: " + errno_text());
  const fs::path temp = own(dir, kTemp, numbered(files_.size()));
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) refuse(f.option, f.target, "cannot write: " + errno_text());
  ::close(fd);
  f.temp = temp;
}

fs::path Outputs::file(const std::string &option, const std::string &path) {
  fs::path target(path);
  if (path.empty() || target.filename().empty() || target.filename() == "." ||
      target.filename() == "..")
    refuse(option, target, "needs a file name");
  if (const char *stream = standard_stream(target))
    refuse(option, target,
           std::string("is the ") + stream +
               " of this run; give the name of another file");
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(target, ec);
  if (fs::is_symlink(link)) {
    const fs::file_status to = fs::status(target, ec);
    if (!fs::is_regular_file(to))
      refuse(option, target,
             "a symbolic link to " +
                 (fs::exists(to) ? kind(to.type()) : std::string("nothing")) +
                 "; a link is followed only to a regular file");
    target = fs::canonical(target);
  } else if (fs::exists(link) && !fs::is_regular_file(link)) {
    refuse(option, target,
           kind(link.type()) + "; give the name of a new or a regular file");
  }
  refuse_input(option, target);
  for (const File &f : files_)
    if (same(f.target, target))
      refuse(option, target, "is also the output of " + f.option);
  for (const fs::path &d : folders_)
    if (same(d, target))
      refuse(option, target, "is also the folder of --maps");

  make_folder(option, target.parent_path());
  sweep(target.parent_path());
  // The temporary is made now: it proves the folder writable before any
  // work, and the commit stays within one file system.
  File f{option, target, fs::absolute(target), -1, {}};
  open_temporary(f);
  files_.push_back(f);
  return target;
}

void Outputs::folder(const std::string &option, const std::string &path) {
  const fs::path dir(path);
  if (path.empty()) refuse(option, dir, "needs a folder name");
  refuse_input(option, dir);
  for (const File &f : files_)
    if (same(f.target, dir))
      refuse(option, dir, "is also the output of " + f.option);
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  if (fs::exists(st) && !fs::is_directory(st))
    refuse(option, dir, kind(st.type()) + ", not a folder");
  folders_.push_back(dir);
}

void Outputs::put(const fs::path &target, const std::string &contents) {
  put(target, [&contents](const Sink &sink) { sink(contents); });
}

void Outputs::put(const fs::path &target,
                  const std::function<void(const Sink &)> &produce) {
  for (const File &f : files_) {
    if (f.target != target) continue;
    // What fails leaves the temporary to go with the rest on abandon.
    write_whole(f.fd >= 0 ? proc_path(f.fd) : f.temp.string(), O_TRUNC,
                printable(target.string()), produce);
    return;
  }
  throw Error("internal: " + target.string() + " was not claimed");
}

// The commit's moves, and for each destination its name in messages and
// the permission bits of the file it replaces.
struct Outputs::Plan {
  std::vector<Move> moves;
  std::vector<std::string> shown;
  std::vector<mode_t> modes;
};

// What each destination is now decides its move.
Outputs::Plan Outputs::plan() const {
  Plan p;
  for (std::size_t k = 0; k < files_.size(); ++k) {
    const File &f = files_[k];
    const fs::path dir = f.absolute.parent_path();
    const std::string suffix = numbered(k);
    struct stat st {};
    const bool had_old = ::lstat(f.absolute.c_str(), &st) == 0;
    if (had_old && !S_ISREG(st.st_mode))
      refuse(f.option, f.target,
             "became " + kind(fs::symlink_status(f.absolute).type()) +
                 " during the run; nothing was replaced");
    p.moves.push_back({f.absolute, own(dir, kNew, suffix),
                       own(dir, kOld, suffix), had_old});
    p.shown.push_back(printable(f.target.string()));
    p.modes.push_back(had_old ? st.st_mode & 07777 : 0);
  }
  return p;
}

// Step 2: each finished file named, with the permission bits of the file
// it replaces; the first failure, or "".
std::string Outputs::name_finished(const Plan &p) {
  for (std::size_t k = 0; k < files_.size(); ++k) {
    File &f = files_[k];
    const Move &m = p.moves[k];
    const bool named = f.fd < 0;
    if (m.had_old && (named ? ::chmod(f.temp.c_str(), p.modes[k])
                            : ::fchmod(f.fd, p.modes[k])))
      return "cannot set the permissions of " + p.shown[k] + ": " +
             errno_text();
    if (named ? ::rename(f.temp.c_str(), m.fresh.c_str())
              : ::linkat(AT_FDCWD, proc_path(f.fd).c_str(), AT_FDCWD,
                         m.fresh.c_str(), AT_SYMLINK_FOLLOW))
      return "cannot write " + p.shown[k] + ": " + errno_text();
    if (named) f.temp.clear();
  }
  return "";
}

void Outputs::commit() {
  std::vector<fs::path> dirs;
  for (const File &f : files_) dirs.push_back(f.absolute.parent_path());
  const Locks locks(dirs, program_);
  const Held held;
  const Plan p = plan();
  write_journals(p.moves);
  test_point("journaled");
  std::string failed = name_finished(p);
  test_point("linked");
  if (failed.empty()) failed = move_in(p.moves, p.shown);
  if (!failed.empty()) undo(p.moves, failed);
  remove_journals(p.moves, own({}, kJournal));
  test_point("decided");
  remove_kept(p.moves);
  committed_ = true;
  for (File &f : files_)
    if (f.fd >= 0) ::close(f.fd);
  files_.clear();
}

void Outputs::abandon() {
  for (File &f : files_) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    if (f.temp.empty()) continue;
    std::error_code ec;
    fs::remove(f.temp, ec);
  }
  // Only folders left empty go; innermost first.
  for (auto d = folders_made_.rbegin(); d != folders_made_.rend(); ++d) {
    std::error_code ec;
    fs::remove(*d, ec);
  }
  folders_made_.clear();
  files_.clear();
}

void check_report(bool committed) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return;
  const int why = errno;
  std::clearerr(stdout);
  throw Error(
      std::string("cannot write the report to standard output") +
      (why ? std::string(": ") + std::strerror(why) : std::string()) +
      (committed ? "; the output files are written" : "; no output written"));
}

}  // namespace zelvan::gwr::cli
