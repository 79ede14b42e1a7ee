#include "documents/markdown_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "documents/markdown_files.h"
#include "platform/file_info.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class EntryKind { link, directory, other };

struct Metadata {
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_at_ms = 0;
};

// An entry read ahead from a folder whose handle was closed: what the walk needs of it was
// taken while the folder was still open.
struct AheadEntry {
  std::string name;
  EntryKind kind;
  Metadata metadata;
};

// One folder on the walk's stack: read from its open handle, or, once too many folders are
// open, from the rest of its entries read ahead into memory.
struct Folder {
  std::string relative;  // "" for the root
  DirHandle listing;
  std::vector<AheadEntry> ahead;
  std::size_t next_ahead = 0;
};

// Only a name whose last extension could be one of the Markdown ones is worth the full check.
bool may_be_markdown_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::size_t length = name.size() - dot - 1;
  return (length == 2 || length == 4 || length == 5 || length == 8) && (name[dot + 1] | 0x20) == 'm';
}

bool is_listed_name(std::string_view name) {
  return may_be_markdown_name(name) && is_markdown_name(fs::path(name));
}

// The entry's own kind, links not followed; none when it cannot be examined.
std::optional<EntryKind> kind_of(int folder_fd, const char* name, unsigned char type) {
  if (type == DT_LNK) return EntryKind::link;
  if (type == DT_DIR) return EntryKind::directory;
  if (type != DT_UNKNOWN) return EntryKind::other;
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  return S_ISDIR(info.st_mode) ? EntryKind::directory : EntryKind::other;
}

std::uint64_t milliseconds_since_1970(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

// A listed entry's size and time: a link's those of what it points to, a folder's time with
// size 0, a document's when it is a plain file; both 0 when any of that is missing.
Metadata metadata_of(int folder_fd, const char* name, EntryKind kind) {
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, kind == EntryKind::link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (kind == EntryKind::directory) return {0, milliseconds_since_1970(info.st_mtim)};
  if (!S_ISREG(info.st_mode)) return {};
  return {static_cast<std::uint64_t>(info.st_size), milliseconds_since_1970(info.st_mtim)};
}

bool is_dot_name(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Opens a folder below `parent` without following a link, so that a folder swapped for a
// link after its entry was read is not entered.
DirHandle open_below(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) ::close(fd);
  return DirHandle(dir);
}

// A folder whose parent's handle was closed: opened again from the root, one name at a time,
// each without following a link.
DirHandle open_from_root(const fs::path& root, const std::string& relative) {
  DirHandle current(::opendir(root.c_str()));
  std::size_t start = 0;
  while (current && start < relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    current = open_below(::dirfd(current.get()), relative.substr(start, slash - start).c_str());
    start = slash + 1;
  }
  return current;
}

void read_ahead(Folder& folder) {
  const int fd = ::dirfd(folder.listing.get());
  // A listing that fails part-way ends there; what it gave so far stands.
  while (const dirent* entry = ::readdir(folder.listing.get())) {
    if (is_dot_name(entry->d_name)) continue;
    const auto kind = kind_of(fd, entry->d_name, entry->d_type);
    if (!kind) continue;
    Metadata metadata;
    if (*kind == EntryKind::directory || is_listed_name(entry->d_name)) metadata = metadata_of(fd, entry->d_name, *kind);
    folder.ahead.push_back({entry->d_name, *kind, metadata});
  }
  folder.listing.reset();
}

// Leaves room for `wanted` more handles within max_open_tree_folders, closing the oldest
// first: it is the one the walk returns to last. The newest, whose entry is being opened,
// stays open.
void make_room(std::vector<Folder>& stack, std::size_t wanted) {
  std::size_t open = 0;
  for (const Folder& folder : stack) open += folder.listing != nullptr;
  for (Folder& folder : stack) {
    if (open + wanted <= max_open_tree_folders) return;
    if (folder.listing && &folder != &stack.back()) {
      read_ahead(folder);
      --open;
    }
  }
}

}  // namespace

Result<TreeListing> list_markdown_tree(std::string_view directory_path,
                                       const TreeProgressSink& progress, std::size_t max_entries) {
  // Cut at its NUL, the text would list the folder before it.
  if (has_nul(directory_path)) return fail("请选择一个文件夹。");
  const fs::path root = absolutize_path(fs::path(directory_path));
  const platform::FileStatus status =
      MORVEK_TRY(platform::file_status(root, platform::LinkFollowing::follow));
  if (status.kind != platform::FileKind::directory) return fail("请选择一个文件夹。");

  TreeListing listing;
  listing.root = path_text(root);
  const std::string path_prefix = listing.root.ends_with('/') ? listing.root : listing.root + '/';
  TreeProgress counts{listing.root, 0, 0, false};
  const auto report = [&] {
    counts.matched = listing.entries.size();
    progress(counts);
  };
  report();

  // The root is the walk's first entry: counted, never listed.
  counts.scanned = 1;
  report();

  std::vector<Folder> stack;
  if (DirHandle root_listing{::opendir(root.c_str())}) stack.push_back(Folder{"", std::move(root_listing), {}, 0});
  while (!stack.empty()) {
    Folder& folder = stack.back();
    std::string name;
    EntryKind kind = EntryKind::other;
    Metadata metadata;
    bool listed = false;
    if (folder.listing) {
      const dirent* entry = ::readdir(folder.listing.get());
      if (!entry) {
        stack.pop_back();
        continue;
      }
      if (is_dot_name(entry->d_name)) continue;
      // An entry that cannot be examined is passed over without being counted.
      const auto found = kind_of(::dirfd(folder.listing.get()), entry->d_name, entry->d_type);
      if (!found) continue;
      kind = *found;
      name = entry->d_name;
      listed = kind == EntryKind::directory || is_listed_name(name);
      if (listed && listing.entries.size() < max_entries)
        metadata = metadata_of(::dirfd(folder.listing.get()), entry->d_name, kind);
    } else if (folder.next_ahead < folder.ahead.size()) {
      AheadEntry& entry = folder.ahead[folder.next_ahead++];
      name = std::move(entry.name);
      kind = entry.kind;
      metadata = entry.metadata;
      listed = kind == EntryKind::directory || is_listed_name(name);
    } else {
      stack.pop_back();
      continue;
    }

    ++counts.scanned;
    if (counts.scanned % tree_progress_interval == 0) report();
    if (!listed) continue;
    if (listing.entries.size() >= max_entries) {
      listing.truncated = true;
      break;
    }
    std::string relative = folder.relative.empty() ? name : folder.relative + '/' + name;
    const bool directory = kind == EntryKind::directory;
    TreeEntry tree_entry;
    tree_entry.name = is_valid_utf8(name) ? name : std::string();
    tree_entry.relative_path = lossy_utf8(relative);
    tree_entry.path = path_prefix + tree_entry.relative_path;
    tree_entry.kind = directory ? TreeEntry::Kind::directory : TreeEntry::Kind::file;
    tree_entry.size_bytes = metadata.size_bytes;
    tree_entry.modified_at_ms = metadata.modified_at_ms;
    listing.entries.push_back(std::move(tree_entry));

    if (directory) {
      // Opening again from the root holds two handles at a time.
      make_room(stack, folder.listing ? 1 : 2);
      DirHandle contents = folder.listing ? open_below(::dirfd(folder.listing.get()), name.c_str())
                                          : open_from_root(root, relative);
      // A folder that cannot be opened stays listed; only its contents are missing.
      if (contents) stack.push_back(Folder{std::move(relative), std::move(contents), {}, 0});
    }
  }

  counts.done = true;
  report();
  std::stable_sort(listing.entries.begin(), listing.entries.end(), compare_tree_entries);
  return listing;
}

bool compare_tree_entries(const TreeEntry& a, const TreeEntry& b) {
  if (a.relative_path != b.relative_path) return a.relative_path < b.relative_path;
  // "file" sorts before "directory": descending byte order of the kind's text.
  return a.kind == TreeEntry::Kind::file && b.kind == TreeEntry::Kind::directory;
}

Json tree_entry_json(const TreeEntry& entry) {
  return Json{{"name", entry.name},
              {"path", entry.path},
              {"relativePath", entry.relative_path},
              {"kind", entry.kind == TreeEntry::Kind::directory ? "directory" : "file"},
              {"size", entry.size_bytes},
              {"modifiedAt", entry.modified_at_ms}};
}

Json tree_progress_json(const TreeProgress& progress) {
  return Json{{"directoryPath", progress.directory_path},
              {"scanned", progress.scanned},
              {"matched", progress.matched},
              {"done", progress.done},
              {"error", ""}};
}

}  // namespace morvek
