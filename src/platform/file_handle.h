#pragma once
// An open file owned by the host, so that a file can be checked and then read through the
// same descriptor.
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

// The kind and size of the open file, or the system's error text.
Result<FileStatus> status_of(const FileHandle& file);

// Everything from the current offset to the end, or the system's error text.
Result<std::string> read_to_end(const FileHandle& file);

}  // namespace morvek::platform
