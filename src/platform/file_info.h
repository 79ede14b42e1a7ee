#pragma once
// What the host asks the file system about an entry: its kind and size, its final path, and
// whether it can be run.
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace morvek::platform {

enum class FileKind { regular, directory, symlink, other };

struct FileStatus {
  FileKind kind = FileKind::other;
  std::uint64_t size_bytes = 0;
  // Since 1970; 0 for a time before it.
  std::uint64_t modified_at_ms = 0;
  // The access bits with the set-id and sticky bits.
  std::filesystem::perms permissions = std::filesystem::perms::none;
};

enum class LinkFollowing { follow, no_follow };

// The entry's kind and size, or the system's error text. With `no_follow` a symbolic link is
// reported as `symlink` rather than as what it points to.
Result<FileStatus> file_status(const std::filesystem::path& path, LinkFollowing links);

// The existing entry's absolute path with every link, `.` and `..` resolved, or the
// system's error text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// True for a regular file (links followed) that the current user may execute.
bool is_executable_file(const std::filesystem::path& path);

// True when the current user, by the process's effective ids, may make, rename and remove
// entries in the folder at `path` (links followed): it may write and search it.
bool may_change_entries_in(const std::filesystem::path& path);

}  // namespace morvek::platform
