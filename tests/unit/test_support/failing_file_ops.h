#pragma once
// The system's file operations, any of which a test can make fail: each call is offered to
// `decide`, which answers an error text to make that call fail, or nothing to let the system
// carry it out. The operations are named as the interface names them ("create_directories",
// "create_new_file", "set_mode", "write_all", "sync_file", "close_file", "rename_file", "sync_directory",
// "remove_file"); a mode, a write, a flush or a close is offered with the path of the file created last.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"

namespace morvek::test {

class FailingFileOps final : public platform::FileOps {
 public:
  using Decide = std::function<std::optional<std::string>(std::string_view operation,
                                                          const std::filesystem::path& first,
                                                          const std::filesystem::path& second)>;
  explicit FailingFileOps(Decide decide = {}) : decide_(std::move(decide)) {}

  // Every call of `operation` fails with `error`; the others go through.
  static FailingFileOps failing(std::string operation, std::string error = "injected") {
    return FailingFileOps([operation = std::move(operation), error = std::move(error)](
                              std::string_view called, const std::filesystem::path&,
                              const std::filesystem::path&) -> std::optional<std::string> {
      if (called == operation) return error;
      return std::nullopt;
    });
  }

  Status create_directories(const std::filesystem::path& path) const override {
    MORVEK_CHECK(check("create_directories", path));
    return system().create_directories(path);
  }
  Result<platform::FileHandle> create_new_file(const std::filesystem::path& path) const override {
    {
      std::lock_guard lock(created_mutex_);
      created_ = path;
    }
    MORVEK_CHECK(check("create_new_file", path));
    return system().create_new_file(path);
  }
  Status set_mode(const platform::FileHandle& file, std::filesystem::perms mode) const override {
    MORVEK_CHECK(check("set_mode", created()));
    return system().set_mode(file, mode);
  }
  Status write_all(const platform::FileHandle& file, std::string_view bytes) const override {
    if (auto error = decide("write_all", created())) {
      // Part of the content reaches the file before the failure, as on a disk that fills up.
      (void)system().write_all(file, bytes.substr(0, 1));
      return std::unexpected(*error);
    }
    if (rewrite) {
      if (auto replaced = rewrite(created())) return system().write_all(file, *replaced);
    }
    return system().write_all(file, bytes);
  }
  Status sync_file(const platform::FileHandle& file) const override {
    MORVEK_CHECK(check("sync_file", created()));
    return system().sync_file(file);
  }
  Status close_file(platform::FileHandle& file) const override {
    MORVEK_CHECK(check("close_file", created()));
    return system().close_file(file);
  }
  Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    MORVEK_CHECK(check("rename_file", from, to));
    return system().rename_file(from, to);
  }
  Status sync_directory(const std::filesystem::path& path) const override {
    MORVEK_CHECK(check("sync_directory", path));
    return system().sync_directory(path);
  }
  Status remove_file(const std::filesystem::path& path) const override {
    MORVEK_CHECK(check("remove_file", path));
    return system().remove_file(path);
  }

  // Writes other bytes than asked into the file created last, when it answers some.
  std::function<std::optional<std::string>(const std::filesystem::path&)> rewrite;
  // The file asked for last by create_new_file. A writer may flush on a thread of its own
  // while another file is created.
  std::filesystem::path created() const {
    std::lock_guard lock(created_mutex_);
    return created_;
  }

 private:
  mutable std::mutex created_mutex_;
  mutable std::filesystem::path created_;
  static const platform::FileOps& system() { return platform::system_file_ops(); }
  std::optional<std::string> decide(std::string_view operation, const std::filesystem::path& first,
                                    const std::filesystem::path& second = {}) const {
    return decide_ ? decide_(operation, first, second) : std::nullopt;
  }
  Status check(std::string_view operation, const std::filesystem::path& first,
               const std::filesystem::path& second = {}) const {
    if (auto error = decide(operation, first, second)) return std::unexpected(*error);
    return {};
  }
  Decide decide_;
};

// True when the last name of `path` begins with `prefix`.
inline bool named(const std::filesystem::path& path, std::string_view prefix) {
  return path.filename().string().starts_with(prefix);
}

}  // namespace morvek::test
