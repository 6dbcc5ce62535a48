// Writing a file whole: the one writer beneath write_file and the command
// line's outputs, which each add their own temporary and rename.
#ifndef ZELVAN_GWR_IO_FILES_H
#define ZELVAN_GWR_IO_FILES_H

#include <functional>
#include <string>

namespace zelvan::gwr::detail {

using Sink = std::function<void(const std::string &)>;

// Opens path for writing (O_WRONLY | O_CLOEXEC | flags, mode 0666), hands
// produce a sink that writes each piece whole, then syncs and closes it.
// A failure of the system throws Error("cannot write " + target + ": " +
// its reason); what produce throws passes through. Either way the file is
// closed and left where it is, for the caller to remove.
void write_whole(const std::string &path, int flags,
                 const std::string &target,
                 const std::function<void(const Sink &)> &produce);

}  // namespace zelvan::gwr::detail

#endif
