#pragma once
// Opening a file by a path relative to a root folder such that no component can be a link
// and no step can leave the root, even when the tree changes while the path is resolved.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_handle.h"

namespace morvek::platform {

struct OpenBeneathFailure {
  enum class Reason {
    link,     // a component is a symbolic link
    outside,  // the path would leave the root
    system,   // any other failure; `text` is the system's
  };
  Reason reason = Reason::system;
  std::string text;
};

// Opens `relative` below the folder `root` for reading. `relative` must be made of plain
// names; an absolute path, `.` or `..` counts as leaving the root. A FIFO or device is
// opened without blocking, so the caller can check the kind through the handle.
std::expected<FileHandle, OpenBeneathFailure> open_file_beneath(
    const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace morvek::platform
