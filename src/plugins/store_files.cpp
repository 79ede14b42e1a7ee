#include "plugins/store_files.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <system_error>
#include <vector>

#include "util/text.h"

namespace morvek {
namespace fs = std::filesystem;

NewFilesWriter::~NewFilesWriter() {
  for (platform::FileHandle& file : open_) (void)ops_.close_file(file);
}

Status NewFilesWriter::write(const fs::path& path, std::string_view bytes) {
  MORVEK_CHECK(ops_.create_directories(path.parent_path()));
  platform::FileHandle file = MORVEK_TRY(ops_.create_new_file(path));
  if (auto written = ops_.write_all(file, bytes); !written) {
    (void)ops_.close_file(file);
    return written;
  }
  open_.push_back(std::move(file));
  if (open_.size() == batch_files) return finish();
  return {};
}

Status NewFilesWriter::finish() {
  Status result;
  for (platform::FileHandle& file : open_) {
    auto synced = ops_.sync_file(file);
    auto closed = ops_.close_file(file);
    if (result) result = synced ? closed : synced;
  }
  open_.clear();
  return result;
}

Status sync_tree(const platform::FileOps& ops, const fs::path& root) {
  std::vector<fs::path> folders{root};
  std::error_code error;
  for (fs::recursive_directory_iterator entries(root, error), end; !error && entries != end;
       entries.increment(error)) {
    if (entries->is_directory(error) && !entries->is_symlink(error)) folders.push_back(entries->path());
  }
  if (error) return fail(error.message());
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    MORVEK_CHECK(ops.sync_directory(*folder));
  return {};
}

Status rename_durably(const platform::FileOps& ops, const fs::path& from, const fs::path& to) {
  MORVEK_CHECK(ops.rename_file(from, to));
  MORVEK_CHECK(ops.sync_directory(to.parent_path()));
  if (from.parent_path() != to.parent_path()) MORVEK_CHECK(ops.sync_directory(from.parent_path()));
  return {};
}

Status remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(error.message());
  return {};
}

bool path_entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

Result<std::string> random_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("系统随机数源不可用");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

}  // namespace morvek
