#include "documents/markdown_tree.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "documents/markdown_files.h"
#include "platform/file_info.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// One folder on the walk's stack: read from its open listing, or, once too many folders are
// open, from the rest of its entries read ahead into memory.
struct Folder {
  std::string relative;  // "" for the root
  std::optional<fs::directory_iterator> listing;
  std::vector<fs::directory_entry> ahead;
  std::size_t next_ahead = 0;
};

std::optional<fs::directory_entry> next_entry(Folder& folder) {
  if (folder.listing) {
    std::error_code error;
    fs::directory_iterator& it = *folder.listing;
    if (it == fs::directory_iterator()) return std::nullopt;
    fs::directory_entry entry = *it;
    it.increment(error);
    // A listing that fails part-way ends there; what it gave so far stands.
    if (error) it = fs::directory_iterator();
    return entry;
  }
  if (folder.next_ahead < folder.ahead.size()) return std::move(folder.ahead[folder.next_ahead++]);
  return std::nullopt;
}

void read_ahead(Folder& folder) {
  std::error_code error;
  for (fs::directory_iterator& it = *folder.listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    folder.ahead.push_back(*it);
  }
  folder.listing.reset();
}

// Keeps at most max_open_tree_folders listings open, closing the oldest first: it is the one
// the walk returns to last.
void make_room(std::vector<Folder>& stack) {
  std::size_t open = 0;
  for (const Folder& folder : stack) open += folder.listing.has_value();
  if (open < max_open_tree_folders) return;
  for (Folder& folder : stack) {
    if (folder.listing) {
      read_ahead(folder);
      return;
    }
  }
}

std::uint64_t milliseconds_since_1970(fs::file_time_type time) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

// Size and time as the entry's own metadata gives them; both 0 when either is missing.
void fill_metadata(const fs::directory_entry& entry, TreeEntry& tree_entry) {
  std::error_code error;
  const fs::file_time_type modified = entry.last_write_time(error);
  if (error) return;
  std::uint64_t size = 0;
  if (tree_entry.kind == TreeEntry::Kind::file) {
    size = entry.file_size(error);
    if (error) return;
  }
  tree_entry.size_bytes = size;
  tree_entry.modified_at_ms = milliseconds_since_1970(modified);
}

}  // namespace

Result<TreeListing> list_markdown_tree(std::string_view directory_path,
                                       const TreeProgressSink& progress, std::size_t max_entries) {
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
  {
    std::error_code error;
    fs::directory_iterator listing_of_root(root, error);
    if (!error) stack.push_back(Folder{"", std::move(listing_of_root), {}, 0});
  }
  while (!stack.empty()) {
    std::optional<fs::directory_entry> entry = next_entry(stack.back());
    if (!entry) {
      stack.pop_back();
      continue;
    }
    // The entry's own kind, links not followed; an entry that cannot be examined is passed
    // over without being counted.
    std::error_code error;
    const bool link = entry->is_symlink(error);
    if (error) continue;
    const bool directory = !link && entry->is_directory(error);
    if (error) continue;

    ++counts.scanned;
    if (counts.scanned % tree_progress_interval == 0) report();

    const std::string name = entry->path().filename().native();
    if (!directory && !is_markdown_name(entry->path())) continue;
    if (listing.entries.size() >= max_entries) {
      listing.truncated = true;
      break;
    }
    const Folder& parent = stack.back();
    std::string relative = parent.relative.empty() ? name : parent.relative + '/' + name;
    TreeEntry tree_entry;
    tree_entry.name = is_valid_utf8(name) ? name : std::string();
    tree_entry.relative_path = lossy_utf8(relative);
    tree_entry.path = path_prefix + tree_entry.relative_path;
    tree_entry.kind = directory ? TreeEntry::Kind::directory : TreeEntry::Kind::file;
    fill_metadata(*entry, tree_entry);
    listing.entries.push_back(std::move(tree_entry));

    if (directory) {
      make_room(stack);
      fs::directory_iterator contents(entry->path(), error);
      // A folder that cannot be opened stays listed; only its contents are missing.
      if (!error) stack.push_back(Folder{std::move(relative), std::move(contents), {}, 0});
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
