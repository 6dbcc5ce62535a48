// The command line's output files.
#include "outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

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

[[noreturn]] void refuse(const std::string &option, const fs::path &p,
                         const std::string &why) {
  throw gwr::Error(option + " " + p.string() + ": " + why);
}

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

}  // namespace

Outputs::Outputs(std::vector<std::string> inputs) {
  for (const std::string &i : inputs) inputs_.emplace_back(i);
}

Outputs::~Outputs() {
  if (!committed_) abandon();
}

void Outputs::refuse_input(const std::string &option,
                           const fs::path &p) const {
  for (const fs::path &in : inputs_)
    if (same(p, in)) refuse(option, p, "is the input file " + in.string());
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

fs::path Outputs::file(const std::string &option, const std::string &path) {
  fs::path target(path);
  if (path.empty() || target.filename().empty() || target.filename() == "." ||
      target.filename() == "..")
    refuse(option, target, "needs a file name");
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

  const fs::path dir = target.parent_path();
  make_folder(option, dir);
  // The temporary is made now: it proves the folder writable before any
  // work, and the rename later stays within one file system.
  File f{option, target, {}};
  for (int attempt = 0;; ++attempt) {
    std::string suffix = ".tmp.";
    suffix += std::to_string(::getpid());
    if (attempt) {
      suffix += '.';
      suffix += std::to_string(attempt);
    }
    fs::path temp = target;
    temp += suffix;
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      f.temp = temp;
      break;
    }
    if (errno != EEXIST || attempt > 100)
      refuse(option, target,
             std::string("cannot write: ") + std::strerror(errno));
  }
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
    write_whole(f.temp.string(), O_TRUNC, target.string(), produce);
    return;
  }
  throw Error("internal: " + target.string() + " was not claimed");
}

void Outputs::commit() {
  sigset_t hold, old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGINT);
  sigaddset(&hold, SIGTERM);
  sigprocmask(SIG_BLOCK, &hold, &old);
  std::string failed;
  for (File &f : files_) {
    std::error_code ec;
    fs::rename(f.temp, f.target, ec);
    if (ec && failed.empty())
      failed = "cannot rename " + f.temp.string() + " to " +
               f.target.string() + ": " + ec.message();
    if (!ec) f.temp.clear();
  }
  committed_ = failed.empty();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!failed.empty()) throw gwr::Error(failed);
}

void Outputs::abandon() {
  for (const File &f : files_) {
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

}  // namespace zelvan::gwr::cli
