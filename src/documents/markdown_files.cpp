/*
 * Loads and saves Markdown documents named by path. Both directions begin with the same checks in
 * the same order: no NUL, an absolute path, a known extension, an existing entry, a regular file.
 * Loading then opens the file through its folder and reads it whole within the size limit, while
 * saving hands the new text to an atomic replacement.
 */
#include "documents/markdown_files.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "documents/plain_file.h"
#include "platform/atomic_write.h"
#include "platform/file_info.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

constexpr std::uint64_t bytes_per_mb = 1024 * 1024;
constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

std::string document_title(const std::filesystem::path& path) {
  // A copy: the name belongs to the path that filename() returns, which ends with this line.
  const std::string name = path.filename().native();
  // The last dot counts: "notes.v2.md" gives "notes.v2". The name ".md" leaves an empty stem and
  // gets the general title.
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) return "Markdown 文档";
  return stem;
}

}  // namespace

bool is_markdown_name(const std::filesystem::path& path) {
  // The system reads a path only up to a NUL byte, so "x\0.md" would name the file x.
  if (path.native().find('\0') != std::string::npos) return false;
  static constexpr std::array<std::string_view, 4> extensions = {"md", "markdown", "mdown", "mkdn"};
  for (const std::string_view extension : extensions)
    if (has_extension_ignore_case(path, extension)) return true;
  return false;
}

Status is_markdown_path(const std::filesystem::path& path) {
  if (!is_markdown_name(path)) return fail("只支持 .md、.markdown、.mdown 或 .mkdn 文件。");
  return {};
}

Result<MarkdownDocument> read_markdown_file(std::string_view file_path) {
  constexpr std::string_view not_plain = "请选择一个 Markdown 文件。";
  if (has_nul(file_path)) return fail(std::string(not_plain));
  const std::filesystem::path path = absolutize_path(std::filesystem::path(file_path));
  MORVEK_CHECK(is_markdown_path(path));
  // Comes before the test for a plain file, so a missing document answers with the status call's
  // own error and `not_plain` is left for entries of the wrong kind.
  MORVEK_CHECK(platform::file_status(path, platform::LinkFollowing::follow));
  if (!is_plain_file(path)) return fail(std::string(not_plain));

  const auto too_large = [] {
    // 33,554,432 / 1,048,576 makes the text say 32 MB. A document of exactly that size still
    // passes, since the tests use ">".
    return fail(fmt::format("Markdown 文件超过 {} MB，暂不支持直接预览。",
                            max_markdown_bytes / bytes_per_mb));
  };
  auto file = open_plain_file(path.parent_path(), path.filename());
  if (!file) {
    // The entry may have changed since the test above, so the opening judges it again. Only a
    // system failure brings its own text; the other reasons get the answer for a wrong kind of
    // file.
    if (file.error().reason == PlainFileFailure::Reason::system)
      return fail(fmt::format("读取 Markdown 文件失败：{}", file.error().text));
    return fail(std::string(not_plain));
  }
  // Tested before reading, so that an oversized file is not loaded into memory first.
  if (file->size_bytes > max_markdown_bytes) return too_large();
  auto content = platform::read_to_end(file->handle);
  if (!content) return fail(fmt::format("读取 Markdown 文件失败：{}", content.error()));
  // A file that grew after its size was read is held to the same limit.
  if (content->size() > max_markdown_bytes) return too_large();
  if (!is_valid_utf8(*content)) return fail(fmt::format("读取 Markdown 文件失败：{}", invalid_utf8_text));
  return MarkdownDocument{path, std::move(*content), document_title(path), file->size_bytes};
}

Result<SavedMarkdown> write_markdown_file(std::string_view file_path, std::string_view content,
                                          const platform::FileOps& ops) {
  constexpr std::string_view not_plain = "请选择一个已有的 Markdown 文件。";
  if (has_nul(file_path)) return fail(std::string(not_plain));
  const std::filesystem::path path = absolutize_path(std::filesystem::path(file_path));
  MORVEK_CHECK(is_markdown_path(path));
  MORVEK_CHECK(platform::file_status(path, platform::LinkFollowing::follow));
  std::error_code error;
  // Does not follow links, unlike the status call above, so a link shows its own type and is
  // refused. The permissions read here are the ones given to the replacement.
  const std::filesystem::file_status own = std::filesystem::symlink_status(path, error);
  if (error || own.type() != std::filesystem::file_type::regular) return fail(std::string(not_plain));
  if (content.size() > max_markdown_bytes)
    return fail(fmt::format("Markdown 内容超过 {} MB，暂不保存。", max_markdown_bytes / bytes_per_mb));
  // The replacement is a new file, which keeps the document's mode only when given it.
  MORVEK_CHECK(write_file_atomic(path, content, own.permissions(), ops));
  return SavedMarkdown{path, content.size()};
}

}  // namespace morvek
