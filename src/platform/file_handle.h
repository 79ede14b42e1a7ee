#pragma once
// An open file owned by the host, so that a file can be checked and then read through the
// same descriptor.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_info.h"
#include "util/result.h"

namespace morvek::platform {

// Owns one descriptor and closes it when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : descriptor_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool is_open() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  // Hands the descriptor to the caller, who closes it.
  int release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_ = -1;
};

// Opens an entry for reading, links followed, without blocking: a FIFO opens at once, so
// the caller can refuse it by its kind before the first read. The error is the system's text.
Result<FileHandle> open_for_reading(const std::filesystem::path& path);

// The kind and size of the open file, or the system's error text.
Result<FileStatus> status_of(const FileHandle& file);

// Everything from the current offset to the end, or the system's error text.
Result<std::string> read_to_end(const FileHandle& file);

// As read_to_end, but never more than `limit` bytes: a file that grows while it is read is
// held to what the caller can take. `expected_bytes`, the size the file had when checked, is
// the room read into at once: a large file then lands in one buffer without being copied as
// it grows.
Result<std::string> read_up_to(const FileHandle& file, std::uint64_t limit, std::uint64_t expected_bytes = 0);

// What one read from the current offset gives, at most the buffer's size: 0 at the end. An
// interrupted read is repeated. The error is the system's text.
Result<std::size_t> read_some(const FileHandle& file, std::span<char> buffer);

// As read_some, from `offset` on and leaving the file's own offset where it was.
Result<std::size_t> read_at(const FileHandle& file, std::uint64_t offset, std::span<char> buffer);

// Writes all bytes, repeating interrupted and partial writes, or fails with the system's text.
Status write_all(const FileHandle& file, std::string_view bytes);

// Returns only once the file's data, or a folder's entries, have reached the disk.
Status sync(const FileHandle& file);

// Gives the open file exactly `mode`, set-id and sticky bits included, the umask not applied.
Status set_mode(const FileHandle& file, std::filesystem::perms mode);

// A second handle on the same open file: the two share the offset and the locks.
Result<FileHandle> duplicate(const FileHandle& file);

// Takes the exclusive lock that cooperating processes take on the same file or folder,
// waiting while another holds it when `wait` is set and failing at once otherwise. The lock
// stays until the last handle on this open file closes. A file system that cannot lock fails.
Status lock_exclusive(const FileHandle& file, bool wait);

}  // namespace morvek::platform
