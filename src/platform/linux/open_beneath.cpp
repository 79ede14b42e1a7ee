#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/linux/open_beneath_walk.h"
#include "util/text.h"

namespace morvek::platform {
namespace {

// O_NONBLOCK keeps a FIFO swapped in after the caller's check from blocking the open; it
// changes nothing for regular files.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::unexpected<OpenBeneathFailure> failure(OpenBeneathFailure::Reason reason, std::string text) {
  return std::unexpected(OpenBeneathFailure{reason, std::move(text)});
}

std::unexpected<OpenBeneathFailure> system_failure(int error) {
  if (error == ELOOP) return failure(OpenBeneathFailure::Reason::link, system_error_text(error));
  if (error == EXDEV) return failure(OpenBeneathFailure::Reason::outside, system_error_text(error));
  return failure(OpenBeneathFailure::Reason::system, system_error_text(error));
}

// The names of `relative`, or nothing when one of them is not a plain name.
std::optional<std::vector<std::string>> plain_names(const std::filesystem::path& relative) {
  const std::string& text = relative.native();
  if (text.empty() || text.front() == '/') return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    std::string name = text.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    names.push_back(std::move(name));
    start = slash + 1;
  }
  return names;
}

std::expected<FileHandle, OpenBeneathFailure> open_root(const std::filesystem::path& root) {
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(OpenBeneathFailure::Reason::system, system_error_text(errno));
  return FileHandle(fd);
}

}  // namespace

std::expected<FileHandle, OpenBeneathFailure> open_file_beneath_by_walk(
    const std::filesystem::path& root, const std::filesystem::path& relative) {
  const auto names = plain_names(relative);
  if (!names) return failure(OpenBeneathFailure::Reason::outside, "path leaves the root");
  auto folder = open_root(root);
  if (!folder) return folder;
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the kind of every
    // step is checked through its own descriptor.
    const int fd = ::openat(folder->descriptor(), (*names)[i].c_str(),
                            O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return system_failure(errno);
    FileHandle step(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return system_failure(errno);
    if (S_ISLNK(info.st_mode)) return system_failure(ELOOP);
    if (!S_ISDIR(info.st_mode)) return system_failure(ENOTDIR);
    folder = std::move(step);
  }
  const int fd = ::openat(folder->descriptor(), names->back().c_str(), read_flags | O_NOFOLLOW);
  if (fd < 0) return system_failure(errno);
  return FileHandle(fd);
}

std::expected<FileHandle, OpenBeneathFailure> open_file_beneath(
    const std::filesystem::path& root, const std::filesystem::path& relative) {
  if (!plain_names(relative)) return failure(OpenBeneathFailure::Reason::outside, "path leaves the root");
  auto folder = open_root(root);
  if (!folder) return folder;
  open_how how{};
  how.flags = read_flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // The kernel answers EAGAIN when a rename elsewhere raced the lookup; the lookup is
  // repeated a few times before the race is reported.
  constexpr int max_attempts = 16;
  for (int attempt = 1;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folder->descriptor(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return FileHandle(static_cast<int>(fd));
    if ((errno == EAGAIN || errno == EINTR) && attempt < max_attempts) continue;
    if (errno == ENOSYS) return open_file_beneath_by_walk(root, relative);
    return system_failure(errno);
  }
}

}  // namespace morvek::platform
