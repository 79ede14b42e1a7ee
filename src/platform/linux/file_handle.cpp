#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/file_kind.h"
#include "util/text.h"

namespace morvek::platform {

FileHandle::~FileHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.release();
  }
  return *this;
}

Result<FileStatus> status_of(const FileHandle& file) {
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) return fail(system_error_text(errno));
  return FileStatus{file_kind_of_mode(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

Result<std::string> read_up_to(const FileHandle& file, std::uint64_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
    const ssize_t n = ::read(file.descriptor(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<std::string> read_to_end(const FileHandle& file) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace morvek::platform
