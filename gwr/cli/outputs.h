// The command line's output files: every destination checked before the
// calibration, every file written under a temporary name in its own
// folder, and all of them renamed into place together, or none.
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
  // inputs: files no output may replace.
  explicit Outputs(std::vector<std::string> inputs);
  ~Outputs();  // removes the temporaries and the folders made, unless
               // committed
  Outputs(const Outputs &) = delete;
  Outputs &operator=(const Outputs &) = delete;

  // Claims an output file: refuses (gwr::Error naming option) anything but
  // a new name or a regular file, a symbolic link to anything but a regular
  // file, an input, or a path already claimed; creates a missing folder and
  // an empty temporary beside the file, which proves the folder writable.
  // Returns the path the file will be renamed to.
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

  // Renames every temporary into place, with SIGINT and SIGTERM held off
  // so that the renames are not cut short.
  void commit();
  // Removes the temporaries and the folders made for them.
  void abandon();

 private:
  struct File {
    std::string option;
    std::filesystem::path target, temp;
  };
  void make_folder(const std::string &option,
                   const std::filesystem::path &dir);
  void refuse_input(const std::string &option,
                    const std::filesystem::path &p) const;

  std::vector<std::filesystem::path> inputs_;
  std::vector<File> files_;
  std::vector<std::filesystem::path> folders_made_;  // outermost first
  std::vector<std::filesystem::path> folders_;       // claimed as folders
  bool committed_ = false;
};

}  // namespace zelvan::gwr::cli

#endif
