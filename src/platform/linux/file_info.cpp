/*
 * Answers questions about a path through the system's calls, following links unless `file_status`
 * is told not to. An answer holds for the moment of the call, since the entry can change before
 * the path is used.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/linux/file_kind.h"
#include "util/text.h"

namespace morvek::platform {

Result<FileStatus> file_status(const std::filesystem::path& path, LinkFollowing links) {
  struct stat info {};
  const int rc = links == LinkFollowing::follow ? ::stat(path.c_str(), &info)
                                                : ::lstat(path.c_str(), &info);
  if (rc != 0) return fail(system_error_text(errno));
  return file_status_of(info);
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // Given a null buffer, `realpath` allocates the result with `malloc`, so it must be released
  // with `free`.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return fail(system_error_text(errno));
  return std::filesystem::path(resolved.get());
}

// The kind is tested first because execute permission on a folder means searching it. `access`
// judges by the real ids, whereas `may_change_entries_in` asks for the effective ones.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

bool may_change_entries_in(const std::filesystem::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace morvek::platform
