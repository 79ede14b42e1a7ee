/*
 * Reads, writes, syncs and locks through open descriptors, each closed by the `FileHandle` that
 * owns it. The free functions only borrow the descriptor, so the handle must outlive the call.
 * Reads, writes and locking start again when a signal interrupts them, and other failures come
 * back as the system's error text. `read_to_end` is built on `read_some`, while `read_up_to` reads
 * straight into the string's spare room.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/file_kind.h"
#include "platform/large_buffer.h"
#include "util/text.h"

namespace morvek::platform {

FileHandle::~FileHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// The held descriptor is closed before the other's is taken. Without the self check a handle would
// close its descriptor and then keep the dead number.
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
  return file_status_of(info);
}

Result<FileHandle> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK opens a FIFO without waiting for a writer, and O_NOCTTY keeps a terminal from
  // becoming the process's controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

// The result holds at most `limit` bytes; `expected_bytes` only sizes the first reservation. With
// a limit of 100 and 10 expected, room for at least 11 is reserved: a file of 10 bytes leaves a
// free byte, and the next read returns 0 and ends the loop without growing the buffer.
Result<std::string> read_up_to(const FileHandle& file, std::uint64_t limit, std::uint64_t expected_bytes) {
  std::string bytes;
  // One byte beyond the expected size shows whether the file grew.
  reserve_large(bytes, static_cast<std::size_t>(std::min(limit, expected_bytes) + 1));
  while (bytes.size() < limit) {
    if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.size() * 2);
    const std::size_t room = std::min<std::uint64_t>(bytes.capacity() - bytes.size(), limit - bytes.size());
    const std::size_t held = bytes.size();
    ssize_t n = 0;
    // The read lands in the string's unwritten tail, which is not zeroed first. A failed read
    // keeps the old length, so the bytes already held survive a retry.
    bytes.resize_and_overwrite(held + room, [&](char* data, std::size_t) {
      n = ::read(file.descriptor(), data + held, room);
      return held + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
  }
  return bytes;
}

Result<std::string> read_to_end(const FileHandle& file) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const std::size_t n = MORVEK_TRY(read_some(file, buffer));
    if (n == 0) return bytes;
    bytes.append(buffer, n);
  }
}

// A result of 0 marks the end of the input, but an empty `buffer` gives 0 as well, so callers must
// pass some room.
Result<std::size_t> read_some(const FileHandle& file, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

// `pread` leaves the descriptor's own position alone, so these reads do not disturb a sequential
// `read_some`.
Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::pread(file.descriptor(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

Status write_all(const FileHandle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.descriptor(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    // A regular file or pipe never takes nothing; retrying would spin.
    if (n == 0) return fail(system_error_text(EIO));
    // A write may take only part of the bytes: if 4 of 10 are taken, the next round sends the last
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync(const FileHandle& file) {
  if (::fsync(file.descriptor()) != 0) return fail(system_error_text(errno));
  return {};
}

Status set_mode(const FileHandle& file, std::filesystem::perms mode) {
  if (::fchmod(file.descriptor(), static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0)
    return fail(system_error_text(errno));
  return {};
}

Result<FileHandle> duplicate(const FileHandle& file) {
  // The copy shares the original's open file description, and with it the read position and any
  // `flock` lock.
  const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

Status lock_exclusive(const FileHandle& file, bool wait) {
  for (;;) {
    // With `wait` false, a lock held through another open of the file fails at once instead of
    // blocking. The lock lasts until it is released or the last descriptor sharing this open is
    // closed.
    if (::flock(file.descriptor(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return {};
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

}  // namespace morvek::platform
