#pragma once
// Reading a file from outside the host through the descriptor its check opened. The path is
// checked with resolve_checked_file, and then its final path is opened from the root again
// with links refused in every component, so that nothing swapped in between the check and
// the read can lead outside the root.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "util/result.h"

namespace morvek {

struct CheckedFile {
  std::filesystem::path path;  // the final path, inside the root
  platform::FileHandle handle;
};

// resolve_checked_file's messages, and the same messages when the tree changed after the
// check ("…路径越界…" when the file is no longer inside, the link message when a link
// appeared, "无法检查…" when it vanished).
Result<CheckedFile> open_checked_file(const std::filesystem::path& root,
                                      const std::filesystem::path& path, std::string_view label);

// The whole checked file. A failure of the read itself is the system's text alone.
Result<std::string> read_checked_file(const std::filesystem::path& root,
                                      const std::filesystem::path& path, std::string_view label);

}  // namespace morvek
