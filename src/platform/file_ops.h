#pragma once
// The file operations of an atomic write, behind an interface so that tests can make any one
// of them fail and check what the caller leaves behind.
#include <filesystem>
#include <string_view>

#include "platform/file_handle.h"
#include "util/result.h"

namespace morvek::platform {

// Every failure is the system's error text alone.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Creates the folder and every missing folder above it; an existing folder is no error.
  virtual Status create_directories(const std::filesystem::path& path) const = 0;
  // Creates a file that must not exist yet, open for writing.
  virtual Result<FileHandle> create_new_file(const std::filesystem::path& path) const = 0;
  // Gives the open file exactly `mode`, the process's umask not applied.
  virtual Status set_mode(const FileHandle& file, std::filesystem::perms mode) const = 0;
  virtual Status write_all(const FileHandle& file, std::string_view bytes) const = 0;
  // Returns only once the file's data has reached the disk.
  virtual Status sync_file(const FileHandle& file) const = 0;
  virtual Status close_file(FileHandle& file) const = 0;
  // Replaces `to` with `from` in one step.
  virtual Status rename_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) const = 0;
  // Makes a rename inside the folder durable. The empty path is the current directory.
  virtual Status sync_directory(const std::filesystem::path& path) const = 0;
  // A missing file is no error.
  virtual Status remove_file(const std::filesystem::path& path) const = 0;
};

// The operating system's operations. The object has no state.
const FileOps& system_file_ops();

}  // namespace morvek::platform
