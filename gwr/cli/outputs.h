// The command line's output files: every destination checked before the
// calibration, every file written to a temporary in its own folder, and all
// of them put into place together, or none, whatever stops the run.
#ifndef ZELVAN_GWR_CLI_OUTPUTS_H
#define ZELVAN_GWR_CLI_OUTPUTS_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zelvan_gwr/io.h"

namespace zelvan::gwr::cli {

class Outputs {
 public:
  // inputs: files no output may replace; program: the prefix of the line
  // that says the run waits for another one.
  explicit Outputs(std::vector<std::string> inputs,
                   const char *program = "zelvan-gwr");
  ~Outputs();  // removes the temporaries and the folders made, unless
               // committed
  Outputs(const Outputs &) = delete;
  Outputs &operator=(const Outputs &) = delete;

  // Claims an output file: refuses (gwr::Error naming option) anything but
  // a new name or a regular file, a symbolic link to anything but a regular
  // file, one of the process's standard streams, an input, or a path
  // already claimed; creates a missing folder, settles what an earlier run
  // killed in that folder left, and opens the temporary, which proves the
  // folder writable. Returns the path the file will take.
  std::filesystem::path file(const std::string &option,
                             const std::string &path);
  // Checks a folder of outputs: a directory or a new name, never an input
  // or a claimed file. Files in it are claimed with file().
  void folder(const std::string &option, const std::string &path);

  // Writes the contents of a claimed file to its temporary: all at once,
  // or as produce hands them to its sink, piece by piece.
  using Sink = gwr::Sink;
  void put(const std::filesystem::path &target, const std::string &contents);
  void put(const std::filesystem::path &target,
           const std::function<void(const Sink &)> &produce);

  // Puts every file into place, all or none (see outputs.cpp), with
  // SIGINT, SIGTERM, SIGHUP and SIGPIPE held off meanwhile. A file
  // replaced keeps its permission bits.
  void commit();
  // Removes the temporaries and the folders made for them.
  void abandon();

 private:
  struct File {
    std::string option;
    std::filesystem::path target;
    std::filesystem::path absolute;  // the target, from any folder
    int fd = -1;                     // the unnamed temporary, or -1
    std::filesystem::path temp;      // else the named one
  };
  void make_folder(const std::string &option,
                   const std::filesystem::path &dir);
  void refuse_input(const std::string &option,
                    const std::filesystem::path &p) const;
  void open_temporary(File &f);
  void sweep(const std::filesystem::path &dir);
  struct Plan;  // the commit's moves
  Plan plan() const;
  std::string name_finished(const Plan &p);

  std::vector<std::filesystem::path> inputs_;
  const char *program_;
  std::vector<File> files_;
  std::vector<std::filesystem::path> folders_made_;  // outermost first
  std::vector<std::filesystem::path> folders_;       // claimed as folders
  std::vector<std::filesystem::path> swept_;
  bool committed_ = false;
};

// Throws gwr::Error when the report could not be written to standard
// output (a full disk, a closed pipe or terminal); committed: whether the
// output files are in place by now, as the message says.
void check_report(bool committed);

}  // namespace zelvan::gwr::cli

#endif
