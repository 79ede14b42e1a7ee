#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.h"

namespace morvek::platform {

// Folders the host creates hold the user's data: open to the user alone.
constexpr mode_t private_folder_mode = 0700;

Status create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(system_error_text(EEXIST));
  }
  if (path.has_parent_path() && path.parent_path() != path) MORVEK_CHECK(create_dir_all(path.parent_path()));
  if (::mkdir(path.c_str(), private_folder_mode) == 0) return {};
  const int error = errno;
  // Another creator may have won the race; anything else in the way (a dangling link among
  // them, which the first test took for a missing entry) is no folder.
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail(system_error_text(error));
}

Status remove_existing_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Opened without blocking and checked before the first read: a FIFO would hold the calling
  // thread until a writer came, a device would never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    const bool folder = S_ISDIR(info.st_mode);
    ::close(fd);
    if (folder) return fail(system_error_text(EISDIR));
    return fail(info.st_mode != 0 ? std::string(not_regular_file_text) : system_error_text(error));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(system_error_text(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace morvek::platform
