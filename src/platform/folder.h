#pragma once
// Folders opened as handles, read one entry at a time and changed through the names of their
// entries, so that a walk can descend by name from a folder it holds open: a folder swapped for
// a link between its listing and its opening is refused instead of entered, the descriptors a
// walk holds are the folders it is in, and what is made or removed lands in the folder held,
// wherever its path leads meanwhile. Every `name` below is one entry's name: an empty name,
// `.`, `..` or one holding a `/` or a NUL fails with the system's "Invalid argument".
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/file_info.h"
#include "util/result.h"

namespace morvek::platform {

// Opens the folder at `path`, links on the way followed (a folder the user picked may be a
// link), or fails with the system's text.
Result<FileHandle> open_folder(const std::filesystem::path& path);

// Opens the folder `name` inside `parent` without following a link: a link in its place
// fails as anything else that is no folder does.
Result<FileHandle> open_folder_in(const FileHandle& parent, std::string_view name);

// The status of the entry `name` inside `folder`, the entry's own (a link as `symlink`) or,
// with `follow`, that of what it points to.
Result<FileStatus> entry_status(const FileHandle& folder, std::string_view name, LinkFollowing links);

// Opens the entry `name` inside `folder` for reading without following a link (a link in its
// place fails with the system's "Too many levels of symbolic links") and without blocking:
// whatever else is there opens, a FIFO at once, to be refused by its kind before the first read.
Result<FileHandle> open_file_in(const FileHandle& folder, std::string_view name);

// Why an entry could not be made inside a folder.
struct CreateFailure {
  // An entry of that name is there already, of whatever kind, a link included: a caller that
  // picks names at random tries another.
  bool name_taken = false;
  std::string text;  // the system's
};

// Makes the folder `name` inside `parent` with `mode` less the process's umask.
std::expected<void, CreateFailure> make_folder_in(const FileHandle& parent, std::string_view name,
                                                  std::filesystem::perms mode);

// Creates the file `name` inside `parent`, which must not exist yet, open for reading and
// writing, with `mode` less the process's umask.
std::expected<FileHandle, CreateFailure> create_file_in(const FileHandle& parent, std::string_view name,
                                                        std::filesystem::perms mode);

// Removes the entry `name` inside `folder`, a link itself and never what it points to; a
// folder fails with the system's "Is a directory".
Status remove_entry_in(const FileHandle& folder, std::string_view name);

// Removes the empty folder `name` inside `folder`.
Status remove_folder_in(const FileHandle& folder, std::string_view name);

// Renames the entry `from` inside `folder` to `to`, replacing what `to` names (an empty
// folder only by a folder).
Status rename_in(const FileHandle& folder, std::string_view from, std::string_view to);

// The entries `first` and `second` inside `folder` trade places in one step: whoever looks
// sees both where they were or both where they went, never a name missing. Both must exist;
// a file system that cannot exchange fails with the system's "Invalid argument".
Status exchange_in(const FileHandle& folder, std::string_view first, std::string_view second);

struct FolderEntry {
  std::string name;
  // The entry's own kind, a link never followed. None when the file system does not tell and
  // the entry could not be examined: it was removed since it was read, or the folder cannot be
  // searched.
  std::optional<FileKind> kind;
};

// Reads the entries of an open folder in the file system's order, `.` and `..` passed over.
class FolderListing {
 public:
  explicit FolderListing(FileHandle folder);
  ~FolderListing();
  FolderListing(FolderListing&&) noexcept;
  FolderListing& operator=(FolderListing&&) noexcept;

  // The folder read, for opening and examining its entries by name.
  const FileHandle& folder() const { return folder_; }

  // The next entry; none once every entry was read. A read that fails gives the system's
  // text; the entries given before it stand.
  Result<std::optional<FolderEntry>> next();

 private:
  FileHandle folder_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t offset_ = 0;
  std::size_t end_ = 0;
};

}  // namespace morvek::platform
