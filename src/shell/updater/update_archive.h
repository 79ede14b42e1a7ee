#pragma once
// Unpacking an update archive: a POSIX (ustar) tar of the application folder holding only
// regular files and folders. Links, hard links, devices, pipes, set-id bits, duplicate names,
// absolute paths and `..` are refused, as are archives over the limits below. Everything is
// created beneath one folder descriptor, never through a path from the archive.
#include <cstdint>

#include "platform/file_handle.h"
#include "util/result.h"

namespace morvek::shell {

struct ArchiveLimits {
  std::uint64_t max_entries = 50'000;
  std::uint64_t max_file_bytes = 512ull * 1024 * 1024;
  std::uint64_t max_total_bytes = 2048ull * 1024 * 1024;
  std::size_t max_depth = 48;
};

// Reads the archive from the start of `archive` and creates its entries inside the empty
// folder `target`. On failure the folder may hold a part of the archive; the caller removes
// it. Modes do not depend on the umask: files get the archive's without write access for
// group and others; a folder gets the mode of the folder at its place in the folder
// `replaced` (the version it replaces, none when null), else the archive's with full owner
// access and without write access for group and others.
Status unpack_update_archive(const platform::FileHandle& archive, const platform::FileHandle& target,
                             const platform::FileHandle* replaced = nullptr, const ArchiveLimits& limits = {});

}  // namespace morvek::shell
