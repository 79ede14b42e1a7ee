#pragma once
// An open file owned by the host, so that a file can be checked and then read through the
// same descriptor.
#include <cstdint>
#include <filesystem>
#include <string>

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

}  // namespace morvek::platform
