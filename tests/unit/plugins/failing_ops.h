#pragma once
// File operations that fail on demand: each call is offered to `decide`, which answers an
// error text to make that call fail, or nothing to let the system carry it out.
#include <functional>
#include <optional>
#include <string>

#include "platform/file_ops.h"

namespace morvek::test {

class FailingOps : public platform::FileOps {
 public:
  using Decide = std::function<std::optional<std::string>(std::string_view operation,
                                                          const std::filesystem::path& first,
                                                          const std::filesystem::path& second)>;
  explicit FailingOps(Decide decide) : decide_(std::move(decide)) {}

  Status create_directories(const std::filesystem::path& path) const override {
    MORVEK_CHECK(check("create_directories", path));
    return system().create_directories(path);
  }
  Result<platform::FileHandle> create_new_file(const std::filesystem::path& path) const override {
    MORVEK_CHECK(check("create_new_file", path));
    last_created_ = path;
    return system().create_new_file(path);
  }
  Status write_all(const platform::FileHandle& file, std::string_view bytes) const override {
    MORVEK_CHECK(check("write_all", last_created_));
    if (rewrite) {
      if (auto replaced = rewrite(last_created_)) return system().write_all(file, *replaced);
    }
    return system().write_all(file, bytes);
  }

  // Writes other bytes than asked into the file created last, when it answers some.
  std::function<std::optional<std::string>(const std::filesystem::path&)> rewrite;
  Status sync_file(const platform::FileHandle& file) const override {
    MORVEK_CHECK(check("sync_file", {}));
    return system().sync_file(file);
  }
  Status close_file(platform::FileHandle& file) const override { return system().close_file(file); }
  Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    MORVEK_CHECK(check("rename", from, to));
    return system().rename_file(from, to);
  }
  Status sync_directory(const std::filesystem::path& path) const override {
    MORVEK_CHECK(check("sync_directory", path));
    return system().sync_directory(path);
  }
  Status remove_file(const std::filesystem::path& path) const override { return system().remove_file(path); }

 private:
  static const platform::FileOps& system() { return platform::system_file_ops(); }
  Status check(std::string_view operation, const std::filesystem::path& first,
               const std::filesystem::path& second = {}) const {
    if (auto error = decide_(operation, first, second)) return std::unexpected<std::string>(*error);
    return {};
  }
  Decide decide_;
  mutable std::filesystem::path last_created_;
};

// True when the last name of `path` begins with `prefix`.
inline bool named(const std::filesystem::path& path, std::string_view prefix) {
  return path.filename().string().starts_with(prefix);
}

}  // namespace morvek::test
