/*
 * Creates, flushes, renames and removes the files of the store. Both writers create and fill a
 * file in the calling thread and keep its handle open until a sync closes it, one in batches on
 * the same thread, the other on a background thread that shares a list of handles under a mutex.
 * Flushing a file does not cover the folders that name it, so a caller also needs sync_tree for
 * new folders and rename_durably for the final move.
 */
#include "plugins/store_files.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <system_error>
#include <vector>

#include "util/text.h"

namespace morvek {
namespace fs = std::filesystem;

namespace {

// A new file with its missing parent folders, holding `bytes`, still open.
Result<platform::FileHandle> write_new_file(const platform::FileOps& ops, const fs::path& path,
                                            std::string_view bytes) {
  MORVEK_CHECK(ops.create_directories(path.parent_path()));
  platform::FileHandle file = MORVEK_TRY(ops.create_new_file(path));
  // No caller receives the handle after a failed write, so it is closed here; the partial file
  // stays on disk.
  if (auto written = ops.write_all(file, bytes); !written) {
    (void)ops.close_file(file);
    return fail(std::move(written.error()));
  }
  return file;
}

// Flushes and closes every file; the first failure is the result.
Status flush_and_close(const platform::FileOps& ops, std::vector<platform::FileHandle>& files) {
  Status result;
  for (platform::FileHandle& file : files) {
    auto synced = ops.sync_file(file);
    auto closed = ops.close_file(file);
    // Later files are still synced and closed after a failure, so no handle leaks. For one file a
    // sync error takes precedence over a close error.
    if (result) result = synced ? closed : synced;
  }
  files.clear();
  return result;
}

}  // namespace

NewFilesWriter::~NewFilesWriter() {
  for (platform::FileHandle& file : open_) (void)ops_.close_file(file);
}

Status NewFilesWriter::write(const fs::path& path, std::string_view bytes) {
  open_.push_back(MORVEK_TRY(write_new_file(ops_, path, bytes)));
  // The 64th open file triggers the flush, so this call may report the failure of an earlier file.
  // The list is emptied even then, and a later finish does not repeat that error.
  if (open_.size() == batch_files) return finish();
  return {};
}

Status NewFilesWriter::finish() { return flush_and_close(ops_, open_); }

// The thread starts in the initialiser list and uses the other members at once, so flusher_ must
// stay the last member declared.
FlushedInBackground::FlushedInBackground(const platform::FileOps& ops)
    : ops_(ops), flusher_([this] { flush_written(); }) {}

FlushedInBackground::~FlushedInBackground() {
  {
    // Set under the mutex, or the flusher could test its condition, miss the notification and then
    // sleep forever, blocking the join.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  flusher_.join();
  for (platform::FileHandle& file : written_) (void)ops_.close_file(file);
}

Status FlushedInBackground::write(const fs::path& path, std::string_view bytes) {
  platform::FileHandle file = MORVEK_TRY(write_new_file(ops_, path, bytes));
  {
    // The lock covers only the hand-over, not the disk write. Errors of the later flush reach the
    // caller through finish.
    std::lock_guard lock(mutex_);
    written_.push_back(std::move(file));
  }
  changed_.notify_all();
  return {};
}

Status FlushedInBackground::finish() {
  std::unique_lock lock(mutex_);
  // An empty list is not enough: the flusher empties it when it takes a batch, before that batch
  // is synced.
  changed_.wait(lock, [this] { return written_.empty() && !flushing_; });
  return flushed_;
}

void FlushedInBackground::flush_written() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !written_.empty() || ending_; });
    // Ending wins over waiting files; the destructor closes those after the join.
    if (ending_) return;
    std::vector<platform::FileHandle> batch = std::move(written_);
    written_.clear();
    flushing_ = true;
    // Unlocked during the slow sync, so that the caller can keep adding files, which form the next
    // batch.
    lock.unlock();
    Status result = flush_and_close(ops_, batch);
    lock.lock();
    flushing_ = false;
    // Keeps the first failure for good; later batches that succeed do not clear it.
    if (flushed_ && !result) flushed_ = std::move(result);
    changed_.notify_all();
  }
}

Status sync_tree(const platform::FileOps& ops, const fs::path& root) {
  std::vector<fs::path> folders{root};
  std::error_code error;
  for (fs::recursive_directory_iterator entries(root, error), end; !error && entries != end;
       entries.increment(error)) {
    if (entries->is_directory(error) && !entries->is_symlink(error)) folders.push_back(entries->path());
  }
  if (error) return fail(error.message());
  // The iterator lists a folder before its contents, so root, a, a/b is flushed as a/b, a, root.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    MORVEK_CHECK(ops.sync_directory(*folder));
  return {};
}

Status rename_durably(const platform::FileOps& ops, const fs::path& from, const fs::path& to) {
  MORVEK_CHECK(ops.rename_file(from, to));
  MORVEK_CHECK(ops.sync_directory(to.parent_path()));
  // Within one parent a single flush covers both names; across two, the removal of the old name
  // needs its own.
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
  // Looks at the link itself, so a dangling link counts as existing.
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

Result<std::string> random_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("系统随机数源不可用");
  // Version and variant bits replace random ones: 0xAB becomes 0x4B here, and 0xFF in byte 8
  // becomes 0xBF. The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

}  // namespace morvek
