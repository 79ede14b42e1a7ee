#pragma once
// Folders opened as handles and read one entry at a time, so that a walk can descend by name
// from a folder it holds open: a folder swapped for a link between its listing and its opening
// is refused instead of entered, and the descriptors a walk holds are the folders it is in.
#include <cstddef>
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
// fails as anything else that is no folder does. `name` is one entry's name; an empty name,
// `.`, `..` or one holding a `/` or a NUL fails with the system's "Invalid argument".
Result<FileHandle> open_folder_in(const FileHandle& parent, std::string_view name);

// The status of the entry `name` inside `folder`, the entry's own (a link as `symlink`) or,
// with `follow`, that of what it points to. `name` is one entry's name, as for open_folder_in.
Result<FileStatus> entry_status(const FileHandle& folder, std::string_view name, LinkFollowing links);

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
