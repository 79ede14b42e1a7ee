#pragma once
// One flat list of the subfolders and Markdown documents below a folder the user picked, for
// the reader's tree and the live export view. Exported knowledge bases can hold thousands of
// documents, so the walk is bounded, reports its progress while it runs, never enters a link,
// and passes over what it cannot read instead of failing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::size_t max_tree_entries = 5000;
inline constexpr std::uint64_t tree_progress_interval = 100;
// Deeper folders are read into memory before the next one is opened, so a deep tree cannot
// exhaust the process's descriptors.
inline constexpr std::size_t max_open_tree_folders = 10;

struct TreeEntry {
  enum class Kind { directory, file };
  std::string name;           // "" when the name is not valid UTF-8
  std::string path;           // the root's text and the names below it, joined with "/"
  std::string relative_path;  // the names below the root, joined with "/"
  Kind kind = Kind::file;
  std::uint64_t size_bytes = 0;      // 0 for folders
  std::uint64_t modified_at_ms = 0;  // since 1970; 0 before it or when unknown
};

struct TreeProgress {
  std::string directory_path;  // the listing's root
  std::uint64_t scanned = 0;   // entries the walk produced, the root included
  std::uint64_t matched = 0;   // entries listed
  bool done = false;
};

struct TreeListing {
  std::string root;
  std::vector<TreeEntry> entries;  // sorted with compare_tree_entries
  bool truncated = false;
};

using TreeProgressSink = std::function<void(const TreeProgress&)>;

// The root is made absolute as received and may itself be a link. Fails with the system's
// text when the root cannot be examined and "请选择一个文件夹。" when it is no folder; then no
// progress is reported. Otherwise `progress` sees {0, 0}, the root counted (scanned 1), every
// hundredth entry, and last the final counts with `done`.
Result<TreeListing> list_markdown_tree(std::string_view directory_path,
                                       const TreeProgressSink& progress,
                                       std::size_t max_entries = max_tree_entries);

// By relative path in byte order (a prefix first), then "file" before "directory".
bool compare_tree_entries(const TreeEntry& a, const TreeEntry& b);

Json tree_entry_json(const TreeEntry& entry);
Json tree_progress_json(const TreeProgress& progress);

}  // namespace morvek
