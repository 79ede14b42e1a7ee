#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/files.h"
#include "util/text.h"

namespace morvek::platform {
namespace {

// What the host writes holds the user's configuration, some of it secret: readable by the user
// alone, as browsers keep their profiles.
constexpr mode_t private_file_mode = 0600;

Status system_failure() { return fail(system_error_text(errno)); }

class SystemFileOps final : public FileOps {
 public:
  Status create_directories(const std::filesystem::path& path) const override {
    return create_dir_all(path);
  }

  Result<FileHandle> create_new_file(const std::filesystem::path& path) const override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, private_file_mode);
    if (fd < 0) return fail(system_error_text(errno));
    return FileHandle(fd);
  }

  Status set_mode(const FileHandle& file, std::filesystem::perms mode) const override {
    return platform::set_mode(file, mode);
  }

  Status write_all(const FileHandle& file, std::string_view bytes) const override {
    return platform::write_all(file, bytes);
  }

  Status sync_file(const FileHandle& file) const override { return platform::sync(file); }

  Status close_file(FileHandle& file) const override {
    // A close that reports a late write error (network file systems do) still releases the
    // descriptor, so it is never retried.
    if (::close(file.release()) != 0 && errno != EINTR) return system_failure();
    return {};
  }

  Status rename_file(const std::filesystem::path& from,
                     const std::filesystem::path& to) const override {
    if (std::rename(from.c_str(), to.c_str()) != 0) return system_failure();
    return {};
  }

  Status sync_directory(const std::filesystem::path& path) const override {
    const char* folder = path.empty() ? "." : path.c_str();
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return system_failure();
    const FileHandle handle(fd);
    // Some file systems cannot sync a folder and say so with EINVAL; their renames are as
    // durable as they will ever be.
    if (::fsync(fd) != 0 && errno != EINVAL) return system_failure();
    return {};
  }

  Status remove_file(const std::filesystem::path& path) const override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_failure();
    return {};
  }
};

}  // namespace

const FileOps& system_file_ops() {
  static const SystemFileOps ops;
  return ops;
}

}  // namespace morvek::platform
