/*
 * Translates the system's `stat` answer into the host's `FileStatus`, so that lookups by path,
 * handle and folder entry report kinds, times and permissions alike.
 */
#pragma once
#include <sys/stat.h>

#include "platform/file_info.h"

namespace morvek::platform {

inline FileKind file_kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

inline FileStatus file_status_of(const struct stat& info) {
  // Nanoseconds are cut to whole milliseconds: 5 s and 1,999,999 ns give 5001. Negative seconds
  // are caught before the cast, which would wrap them to a huge number.
  const std::uint64_t modified_at_ms =
      info.st_mtim.tv_sec < 0 ? 0
                              : static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
  return FileStatus{file_kind_of_mode(info.st_mode), static_cast<std::uint64_t>(info.st_size), modified_at_ms,
                    static_cast<std::filesystem::perms>(info.st_mode & 07777)};
}

}  // namespace morvek::platform
