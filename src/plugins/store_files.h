#pragma once
// The file operations the store's changes are made of. Each goes through the platform's
// FileOps, so that tests can make any one of them fail and check what is left behind, and
// each makes what it did durable before it reports success: after a crash the store holds
// either the old state or the new one, never a half-written version in place.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "util/result.h"

namespace morvek {

// Writes new files with all their missing parent folders and flushes them to disk. A file is
// flushed once a batch of them is written rather than right after its own write: the file
// system then writes out the whole batch with one commit of its journal instead of one per
// file. Nothing written counts as durable before `finish` succeeded.
class NewFilesWriter {
 public:
  explicit NewFilesWriter(const platform::FileOps& ops) : ops_(ops) {}
  ~NewFilesWriter();
  NewFilesWriter(const NewFilesWriter&) = delete;
  NewFilesWriter& operator=(const NewFilesWriter&) = delete;

  Status write(const std::filesystem::path& path, std::string_view bytes);
  // Flushes and closes every file still open; the first failure is the result.
  Status finish();

 private:
  // Files held open until flushed: enough for one commit to carry many, few enough for any
  // limit on open descriptors.
  static constexpr std::size_t batch_files = 64;

  const platform::FileOps& ops_;
  std::vector<platform::FileHandle> open_;
};

// Writes new files as NewFilesWriter does, and flushes them on a thread of its own meanwhile,
// every file written since it last looked at once, so that the disk is busy while the caller
// still makes the next bytes. The file operations are then called from two threads.
class FlushedInBackground {
 public:
  explicit FlushedInBackground(const platform::FileOps& ops);
  // Closes what was not flushed yet, without flushing it.
  ~FlushedInBackground();
  FlushedInBackground(const FlushedInBackground&) = delete;
  FlushedInBackground& operator=(const FlushedInBackground&) = delete;

  Status write(const std::filesystem::path& path, std::string_view bytes);
  // Waits until every file written is flushed and closed; the first failure of any is the
  // result. Nothing written counts as durable before this succeeded.
  Status finish();

 private:
  void flush_written();

  const platform::FileOps& ops_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::FileHandle> written_;  // not yet taken by the flushing thread
  bool flushing_ = false;
  bool ending_ = false;
  Status flushed_;
  std::thread flusher_;
};

// Flushes every folder of the tree, deepest first, so that the names in them survive a crash.
Status sync_tree(const platform::FileOps& ops, const std::filesystem::path& root);

// Renames a folder and flushes the folders that hold both names.
Status rename_durably(const platform::FileOps& ops, const std::filesystem::path& from,
                      const std::filesystem::path& to);

// Removes a file or a folder with everything in it. A link is removed, never followed: the
// library descends with openat(O_NOFOLLOW | O_DIRECTORY), so a folder swapped for a link
// while the removal runs stops it rather than leading outside. A missing path is no error.
Status remove_tree(const std::filesystem::path& path);

// True when anything (a link included) has this name.
bool path_entry_exists(const std::filesystem::path& path);

// A fresh random version-4 UUID, lower case with hyphens; the error is the random source's.
Result<std::string> random_uuid();

}  // namespace morvek
