/*
 * Works on entries through the descriptor of an open folder, so that a name resolves in the folder
 * held and not along a path. A name handed in as a `string_view` is first tested by
 * `is_entry_name`, then copied into a string, because a view need not end in the NUL that the
 * system calls expect. A walk starts with `open_folder`, descends with `open_folder_in`, and gives
 * a handle to a `FolderListing`, which refills one buffer as `next` is called.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/file_kind.h"
#include "platform/linux/folder_entry_kind.h"
#include "util/text.h"

namespace morvek::platform {
namespace {

// As large as the C library's own listing buffer: one read returns hundreds of entries.
constexpr std::size_t listing_buffer_bytes = 32 * 1024;

// A name opened relative to a folder resolves in that folder alone: a `/` would walk through
// further folders, following their links, and the system would read a name only up to a NUL.
bool is_entry_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; a view made from the bare literal would
  // stop before it and look for `/` alone.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::unexpected<std::string> invalid_name() { return fail(system_error_text(EINVAL)); }

// Only EEXIST sets `name_taken`, so other failures, an invalid name among them, are not mistaken
// for a collision.
CreateFailure create_failure(int error) { return CreateFailure{error == EEXIST, system_error_text(error)}; }

mode_t mode_bits(std::filesystem::perms mode) { return static_cast<mode_t>(mode & std::filesystem::perms::mask); }

// Matches exactly `.` and `..`, so names such as `.config` or `...` are still listed. Each
// character is read only after the one before it proved to be a dot, which keeps the test inside
// the string.
bool is_dot_name(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

Result<FileHandle> open_folder(const std::filesystem::path& path) {
  // O_DIRECTORY makes the open itself fail on anything but a folder, so no separate check of the
  // kind is needed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

Result<FileHandle> open_folder_in(const FileHandle& parent, std::string_view name) {
  if (!is_entry_name(name)) return invalid_name();
  const std::string entry(name);
  // O_NOFOLLOW refuses a link in the same call that opens the folder, which leaves no gap between
  // a check and the open in which the entry could be swapped.
  const int fd = ::openat(parent.descriptor(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

Result<FileStatus> entry_status(const FileHandle& folder, std::string_view name, LinkFollowing links) {
  if (!is_entry_name(name)) return invalid_name();
  const std::string entry(name);
  struct stat info {};
  // A link whose target is missing fails under `follow`, yet is reported as `symlink` without it.
  if (::fstatat(folder.descriptor(), entry.c_str(), &info, links == LinkFollowing::follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return fail(system_error_text(errno));
  return file_status_of(info);
}

Result<FileHandle> open_file_in(const FileHandle& folder, std::string_view name) {
  if (!is_entry_name(name)) return invalid_name();
  const std::string entry(name);
  const int fd = ::openat(folder.descriptor(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

std::expected<void, CreateFailure> make_folder_in(const FileHandle& parent, std::string_view name,
                                                  std::filesystem::perms mode) {
  if (!is_entry_name(name)) return std::unexpected(create_failure(EINVAL));
  const std::string entry(name);
  if (::mkdirat(parent.descriptor(), entry.c_str(), mode_bits(mode)) != 0) return std::unexpected(create_failure(errno));
  return {};
}

std::expected<FileHandle, CreateFailure> create_file_in(const FileHandle& parent, std::string_view name,
                                                        std::filesystem::perms mode) {
  if (!is_entry_name(name)) return std::unexpected(create_failure(EINVAL));
  const std::string entry(name);
  // O_CREAT with O_EXCL tests for the name and creates the file in one step, so of two callers
  // that choose the same name only one gets the file.
  const int fd = ::openat(parent.descriptor(), entry.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_bits(mode));
  if (fd < 0) return std::unexpected(create_failure(errno));
  return FileHandle(fd);
}

Status remove_entry_in(const FileHandle& folder, std::string_view name) {
  if (!is_entry_name(name)) return invalid_name();
  const std::string entry(name);
  // Flag 0 asks for a plain unlink, which refuses folders; `remove_folder_in` passes AT_REMOVEDIR
  // instead.
  if (::unlinkat(folder.descriptor(), entry.c_str(), 0) != 0) return fail(system_error_text(errno));
  return {};
}

Status remove_folder_in(const FileHandle& folder, std::string_view name) {
  if (!is_entry_name(name)) return invalid_name();
  const std::string entry(name);
  if (::unlinkat(folder.descriptor(), entry.c_str(), AT_REMOVEDIR) != 0) return fail(system_error_text(errno));
  return {};
}

Status rename_in(const FileHandle& folder, std::string_view from, std::string_view to) {
  if (!is_entry_name(from) || !is_entry_name(to)) return invalid_name();
  const std::string source(from);
  const std::string target(to);
  if (::renameat(folder.descriptor(), source.c_str(), folder.descriptor(), target.c_str()) != 0)
    return fail(system_error_text(errno));
  return {};
}

Status exchange_in(const FileHandle& folder, std::string_view first, std::string_view second) {
  if (!is_entry_name(first) || !is_entry_name(second)) return invalid_name();
  const std::string one(first);
  const std::string other(second);
  if (::renameat2(folder.descriptor(), one.c_str(), folder.descriptor(), other.c_str(), RENAME_EXCHANGE) != 0)
    return fail(system_error_text(errno));
  return {};
}

// The type that came with the listing spares a system call for each entry. Only DT_UNKNOWN, which
// some file systems report, leads to `fstatat`; FIFOs, sockets and devices fall to `other`.
std::optional<FileKind> listed_entry_kind(const FileHandle& folder, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG: return FileKind::regular;
    case DT_DIR: return FileKind::directory;
    case DT_LNK: return FileKind::symlink;
    case DT_UNKNOWN: break;
    default: return FileKind::other;
  }
  struct stat info {};
  if (::fstatat(folder.descriptor(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return file_kind_of_mode(info.st_mode);
}

// The listing owns the handle from here on. Reading moves the position of the open folder itself,
// so entries start from wherever that stands, and a duplicate of the descriptor read elsewhere
// would take entries away from this listing.
FolderListing::FolderListing(FileHandle folder) : folder_(std::move(folder)) {}
FolderListing::~FolderListing() = default;
FolderListing::FolderListing(FolderListing&&) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&&) noexcept = default;

Result<std::optional<FolderEntry>> FolderListing::next() {
  for (;;) {
    // Equal offsets mean that the buffer is used up or, with both at 0, that nothing was read yet.
    if (offset_ == end_) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::byte[]>(listing_buffer_bytes);
      const ssize_t n = ::getdents64(folder_.descriptor(), buffer_.get(), listing_buffer_bytes);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(system_error_text(errno));
      }
      // The offsets stay equal at the end, so a further call asks the kernel again.
      if (n == 0) return std::optional<FolderEntry>();
      offset_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    // The kernel aligns every record for its own fields, and the buffer's start is aligned for
    // any type.
    const auto* record = reinterpret_cast<const struct dirent64*>(buffer_.get() + offset_);
    // Records vary in length with their names, so the step is the record's own length: after
    // records of 24 and 32 bytes the offset is 56. Stepping before the dot test matters, as
    // `continue` would otherwise meet the same record for ever.
    offset_ += record->d_reclen;
    if (is_dot_name(record->d_name)) continue;
    // The entry gets its own copy of the name, because the next refill overwrites the buffer in
    // which the record lies.
    return std::optional<FolderEntry>(
        FolderEntry{record->d_name, listed_entry_kind(folder_, record->d_name, record->d_type)});
  }
}

}  // namespace morvek::platform
