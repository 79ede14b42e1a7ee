#pragma once
// Saving a file so that a reader sees the old content or the new, never a part: the bytes go
// to a new temporary file beside the target, reach the disk, and the temporary is renamed
// over the target. Error texts are the system's alone, which callers prefix as they need.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// "路径没有父目录：{path}" for a path without a parent folder (the empty path, "/"); the
// system's text for every other failure. Missing folders are created. After a failure the
// target is untouched and the temporary file is gone, with one exception: when the rename
// succeeded but the folder could not be synced, the new content is in place and the sync's
// error is still reported, since the replacement may not survive a crash.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         const platform::FileOps& ops = platform::system_file_ops());

// As above, the new file given exactly `mode` before any byte of it is written: a file that
// replaces another would otherwise get the mode of a new one instead of the one it replaces.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         std::filesystem::perms mode,
                         const platform::FileOps& ops = platform::system_file_ops());

// The value pretty-printed (two spaces, members in key order, no trailing newline), written
// with write_file_atomic. A value that cannot be serialised gives the JSON library's text.
Status write_json_atomic(const std::filesystem::path& path, const Json& value,
                         const platform::FileOps& ops = platform::system_file_ops());

// What the name of a temporary file of write_file_atomic tells: the target's name and the
// writer's process id. None for any other name.
struct AtomicTemporary {
  std::string target_name;
  std::uint32_t pid = 0;
};
std::optional<AtomicTemporary> parse_atomic_temporary(std::string_view file_name);

// Removes the temporary files in `folder` (not below it) that a write killed midway left:
// regular files named by write_file_atomic whose writer is no longer alive, for targets that
// `owned` accepts. Returns the names removed.
std::vector<std::string> remove_abandoned_temporaries(const std::filesystem::path& folder,
                                                      const std::function<bool(std::string_view target)>& owned);

}  // namespace morvek
