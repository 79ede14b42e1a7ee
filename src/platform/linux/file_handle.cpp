#include "platform/file_handle.h"

#include <sys/stat.h>
#include <unistd.h>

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
