/*
 * Decides which paths are acceptable and whether they stay inside a root. `validate_relative_path`
 * judges the text alone, whereas the containment checks ask the file system.
 * `resolve_checked_file` works in a fixed order: the kind of the file as named, its final path,
 * containment, then the kind of what that path holds. Both sides of a containment test go through
 * `normalize_path`, so that they are compared in one spelling.
 */
#include "security/path_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

constexpr std::string_view forbidden_segment_chars = ":<>\\\"|?*";

constexpr std::array<std::string_view, 22> reserved_device_names = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_bad_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return true;
  for (const char c : segment) {
    // Where `char` is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
    // count as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return true;
    if (forbidden_segment_chars.find(c) != std::string_view::npos) return true;
  }
  // Device names are refused with an extension too: `NUL.txt` is cut at its first dot to the stem
  // `nul`, while `com10` passes.
  const std::string stem = ascii_lower(segment.substr(0, segment.find('.')));
  if (std::find(reserved_device_names.begin(), reserved_device_names.end(), stem) !=
      reserved_device_names.end())
    return true;
  // Windows drops trailing dots and spaces, so such a name would mean a different file there.
  return segment.back() == '.' || segment.back() == ' ';
}

}  // namespace

Result<std::filesystem::path> validate_relative_path(std::string_view path, std::string_view label) {
  const bool drive_form = path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
  if (path.empty() || path.find('\\') != std::string_view::npos || path.front() == '/' || drive_form)
    return fail(fmt::format("{}必须是 POSIX 相对路径：{}", label, path));

  std::string native;
  std::size_t start = 0;
  // With `<=` a trailing slash yields a last, empty segment: for `a/` the start reaches 2, the
  // length, and the path is refused. `a/b` ends with the start at 4, past its length of 3.
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    if (is_bad_segment(segment)) return fail(fmt::format("{}包含非法路径段：{}", label, path));
    if (!native.empty()) native += '/';
    native += segment;
    start = slash + 1;
  }

  const std::filesystem::path result(native);
  // Looks at the components as the platform's path type splits them, after the checks on the plain
  // text.
  for (const auto& component : result)
    if (component == "/" || component == ".." || component.has_root_name())
      return fail(fmt::format("{}路径越界：{}", label, path));
  return result;
}

std::filesystem::path normalize_path(const std::filesystem::path& path) {
  std::filesystem::path current = absolutize_path(path);
  std::vector<std::filesystem::path> tail;
  // Climbs to the nearest ancestor whose status can be read, collecting names from the last
  // upwards. If only `/data` exists, `/data/new/x` collects `x` and `new`, which are appended in
  // reverse order below.
  while (!platform::file_status(current, platform::LinkFollowing::follow)) {
    const std::filesystem::path name = current.filename();
    // A `..` cannot be set aside like a plain name, since its parent path is not the folder it
    // leads to. The climb ends here and the rest stays as it is.
    if (name.empty() || name == "." || name == "..") break;
    tail.push_back(name);
    if (!current.has_relative_path()) break;
    current = current.parent_path();
  }
  // An ancestor that cannot be resolved keeps its unresolved spelling; the function reports no
  // error.
  std::filesystem::path result = platform::canonical_path(current).value_or(current);
  for (auto name = tail.rbegin(); name != tail.rend(); ++name) result /= *name;
  return lexically_normalize_path(result);
}

bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::string root_text = path_text(normalize_path(root));
  const std::string candidate = path_text(normalize_path(path));
  if (candidate == root_text) return true;
  // A root that ends with the separator (only "/" itself after folding) contains nothing
  // but itself: the byte after the prefix must be a separator.
  return candidate.size() > root_text.size() && candidate.starts_with(root_text) &&
         candidate[root_text.size()] == '/';
}

Status refuse_reparse_point(const std::filesystem::path& path, const platform::FileStatus& status,
                            std::string_view label) {
  if (status.kind == platform::FileKind::symlink)
    return fail(fmt::format("{}不得包含符号链接、目录联接或重解析点：{}", label, path_text(path)));
  return {};
}

Result<std::filesystem::path> resolve_checked_file(const std::filesystem::path& root,
                                                   const std::filesystem::path& path,
                                                   std::string_view label) {
  // Read without following links, or a link to a regular file would pass for the file itself.
  const auto status = platform::file_status(path, platform::LinkFollowing::no_follow);
  if (!status) return fail(fmt::format("无法检查{} {}：{}", label, path_text(path), status.error()));
  MORVEK_CHECK(refuse_reparse_point(path, *status, label));
  if (status->kind != platform::FileKind::regular)
    return fail(fmt::format("{}不是普通文件：{}", label, path_text(path)));
  auto canonical = platform::canonical_path(path);
  if (!canonical)
    return fail(fmt::format("无法解析{} {}：{}", label, path_text(path), canonical.error()));
  // The first status described the path as given; this one describes the final path, which must
  // exist, be a regular file and lie inside `root`.
  const auto final_status = platform::file_status(*canonical, platform::LinkFollowing::follow);
  if (!path_is_within(root, *canonical) || !final_status ||
      final_status->kind != platform::FileKind::regular)
    return fail(fmt::format("{}路径越界：{}", label, path_text(path)));
  return canonical;
}

bool is_plain_directory(const std::filesystem::path& path) {
  // A link to a folder is reported as a link here, and a status that cannot be read also gives
  // false.
  const auto status = platform::file_status(path, platform::LinkFollowing::no_follow);
  return status && status->kind == platform::FileKind::directory;
}

bool has_extension_ignore_case(const std::filesystem::path& path, std::string_view extension) {
  const std::string name = path.filename().native();
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // `a.tar.gz` has the extension `gz`; `.profile` and `README` have none and do not match even an
  // empty `extension`. Callers pass `extension` without its dot.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view actual = std::string_view(name).substr(dot + 1);
  return is_valid_utf8(actual) && equals_ignoring_ascii_case(actual, extension);
}

}  // namespace morvek
