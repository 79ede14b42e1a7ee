#pragma once
// Unpacking an update archive: a POSIX (ustar) tar of the application folder holding only
// regular files and folders. Links, hard links, devices, pipes, set-id bits, duplicate names,
// absolute paths and `..` are refused, as are archives over the limits below. Everything is
// created beneath one folder descriptor, never through a path from the archive.
#include <cstdint>

#include "util/result.h"

namespace morvek::shell {

struct ArchiveLimits {
  std::uint64_t max_entries = 50'000;
  std::uint64_t max_file_bytes = 512ull * 1024 * 1024;
  std::uint64_t max_total_bytes = 2048ull * 1024 * 1024;
  std::size_t max_depth = 48;
};

// Reads the archive from the start of `archive_fd` and creates its entries inside the empty
// folder open at `target_fd`. On failure the folder may hold a part of the archive; the caller
// removes it. Modes do not depend on the umask: files get the archive's without write access
// for group and others; a folder gets the mode of the folder at its place in the folder open
// at `replaced_fd` (the version it replaces, -1 for none), else the archive's with full owner
// access and without write access for group and others.
Status unpack_update_archive(int archive_fd, int target_fd, int replaced_fd = -1, const ArchiveLimits& limits = {});

}  // namespace morvek::shell
