#include "documents/markdown_tree.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "documents/markdown_files.h"
#include "platform/file_info.h"
#include "platform/folder.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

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
  std::optional<platform::FolderListing> listing;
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
std::optional<EntryKind> kind_of(const platform::FolderEntry& entry) {
  if (!entry.kind) return std::nullopt;
  if (*entry.kind == platform::FileKind::symlink) return EntryKind::link;
  return *entry.kind == platform::FileKind::directory ? EntryKind::directory : EntryKind::other;
}

// A listed entry's size and time: a link's those of what it points to, a folder's time with
// size 0, a document's when it is a plain file; both 0 when any of that is missing.
Metadata metadata_of(const platform::FileHandle& folder, const std::string& name, EntryKind kind) {
  const auto status = platform::entry_status(
      folder, name, kind == EntryKind::link ? platform::LinkFollowing::follow : platform::LinkFollowing::no_follow);
  if (!status) return {};
  if (kind == EntryKind::directory) return {0, status->modified_at_ms};
  if (status->kind != platform::FileKind::regular) return {};
  return {status->size_bytes, status->modified_at_ms};
}

// Opens a folder below `parent` without following a link, so that a folder swapped for a
// link after its entry was read is not entered.
std::optional<platform::FolderListing> open_below(const platform::FileHandle& parent, const std::string& name) {
  auto folder = platform::open_folder_in(parent, name);
  if (!folder) return std::nullopt;
  return platform::FolderListing(std::move(*folder));
}

// A folder whose parent's handle was closed: opened again from the root, one name at a time,
// each without following a link.
std::optional<platform::FolderListing> open_from_root(const fs::path& root, const std::string& relative) {
  auto current = platform::open_folder(root);
  std::size_t start = 0;
  while (current && start < relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    current = platform::open_folder_in(*current, relative.substr(start, slash - start));
    start = slash + 1;
  }
  if (!current) return std::nullopt;
  return platform::FolderListing(std::move(*current));
}

void read_ahead(Folder& folder) {
  // A listing that fails part-way ends there; what it gave so far stands.
  for (auto entry = folder.listing->next(); entry && *entry; entry = folder.listing->next()) {
    const auto kind = kind_of(**entry);
    if (!kind) continue;
    Metadata metadata;
    if (*kind == EntryKind::directory || is_listed_name((*entry)->name))
      metadata = metadata_of(folder.listing->folder(), (*entry)->name, *kind);
    folder.ahead.push_back({std::move((*entry)->name), *kind, metadata});
  }
  folder.listing.reset();
}

// Leaves room for `wanted` more handles within max_open_tree_folders, closing the oldest
// first: it is the one the walk returns to last. The newest, whose entry is being opened,
// stays open.
void make_room(std::vector<Folder>& stack, std::size_t wanted) {
  std::size_t open = 0;
  for (const Folder& folder : stack) open += folder.listing.has_value();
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
  if (auto root_folder = platform::open_folder(root))
    stack.push_back(Folder{"", platform::FolderListing(std::move(*root_folder)), {}, 0});
  while (!stack.empty()) {
    Folder& folder = stack.back();
    std::string name;
    EntryKind kind = EntryKind::other;
    Metadata metadata;
    bool listed = false;
    if (folder.listing) {
      auto entry = folder.listing->next();
      if (!entry || !*entry) {
        stack.pop_back();
        continue;
      }
      // An entry that cannot be examined is passed over without being counted.
      const auto found = kind_of(**entry);
      if (!found) continue;
      kind = *found;
      name = std::move((*entry)->name);
      listed = kind == EntryKind::directory || is_listed_name(name);
      if (listed && listing.entries.size() < max_entries) metadata = metadata_of(folder.listing->folder(), name, kind);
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
      auto contents = folder.listing ? open_below(folder.listing->folder(), name) : open_from_root(root, relative);
      // A folder that cannot be opened stays listed; only its contents are missing.
      if (contents) stack.push_back(Folder{std::move(relative), std::move(*contents), {}, 0});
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
