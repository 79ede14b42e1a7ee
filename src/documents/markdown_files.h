#pragma once
// Local Markdown documents the user reads and edits in the reader, wherever they lie, and the
// images beside them. What is guarded is the kind of file (Markdown documents only; saving
// only over an existing one), its size, and for images the place (inside the document's
// folder).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::uint64_t max_markdown_bytes = 33'554'432;
inline constexpr std::uint64_t max_markdown_image_bytes = 4'194'304;

// True when the final name's extension is md, markdown, mdown or mkdn, ASCII case ignored.
// Only the name is looked at.
bool is_markdown_name(const std::filesystem::path& path);

// is_markdown_name as the check the commands answer with.
Status is_markdown_path(const std::filesystem::path& path);

struct MarkdownDocument {
  std::filesystem::path path;  // absolute and folded
  std::string content;
  std::string title;  // the file stem, or "Markdown 文档"
  std::uint64_t bytes = 0;
};

struct SavedMarkdown {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

// The text is made absolute as received (no trimming, no "~").
Result<MarkdownDocument> read_markdown_file(std::string_view file_path);

// Replaces an existing document (never a link) atomically, keeping its file mode.
Result<SavedMarkdown> write_markdown_file(
    std::string_view file_path, std::string_view content,
    const platform::FileOps& ops = platform::system_file_ops());

// A data URL of an image given relative to the document's folder; the image must lie in that
// folder once links in its existing part are resolved.
Result<std::string> read_markdown_asset(std::string_view markdown_path, std::string_view asset_path);

}  // namespace morvek
