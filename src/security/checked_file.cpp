/*
 * Opens a file below a root and returns its final path with the open handle. The path is resolved
 * and checked first, then split into a base folder and a relative name, which are opened without
 * following links. The file's kind is read from the handle, and read_checked_file reads through
 * that same handle, so the path is not looked up again after opening.
 */
#include "security/checked_file.h"

#include <fmt/format.h>

#include "platform/open_beneath.h"
#include "security/path_rules.h"
#include "util/path_fold.h"

namespace morvek {

Result<CheckedFile> open_checked_file(const std::filesystem::path& root,
                                      const std::filesystem::path& path, std::string_view label) {
  std::filesystem::path final_path = MORVEK_TRY(resolve_checked_file(root, path, label));
  const auto outside = [&] { return fail(fmt::format("{}路径越界：{}", label, path_text(path))); };

  // The final path has no links and no dot components, so it can be opened name by name
  // below the root with links refused.
  std::filesystem::path base = normalize_path(root);
  std::string relative;
  const std::string& final_text = final_path.native();
  // The root may itself be the file. It is then opened by name from its parent folder, as no
  // relative name would be left.
  if (final_text == base.native()) {
    relative = final_path.filename().native();
    base = final_path.parent_path();
  } else if (final_text.starts_with(base.native() + '/')) {
    // The match above includes the '/', so "/a/bc" does not count as inside "/a/b". For
    // "/a/b/c.txt" the name left is "c.txt".
    relative = final_text.substr(base.native().size() + 1);
  } else {
    return outside();
  }

  auto handle = platform::open_file_beneath(base, relative);
  if (!handle) {
    switch (handle.error().reason) {
      case platform::OpenBeneathFailure::Reason::link:
        return fail(fmt::format("{}不得包含符号链接、目录联接或重解析点：{}", label, path_text(path)));
      case platform::OpenBeneathFailure::Reason::outside:
        return outside();
      case platform::OpenBeneathFailure::Reason::system:
        return fail(fmt::format("无法检查{} {}：{}", label, path_text(path), handle.error().text));
    }
    // Reached only if the reason is none of those listed; it still ends in a refusal.
    return outside();
  }
  // Asks the handle rather than the path, so the answer is about the very file that will be read.
  const auto status = platform::status_of(*handle);
  if (!status) return fail(fmt::format("无法检查{} {}：{}", label, path_text(path), status.error()));
  if (status->kind != platform::FileKind::regular)
    return fail(fmt::format("{}不是普通文件：{}", label, path_text(path)));
  return CheckedFile{std::move(final_path), std::move(*handle)};
}

Result<std::string> read_checked_file(const std::filesystem::path& root,
                                      const std::filesystem::path& path, std::string_view label) {
  const CheckedFile file = MORVEK_TRY(open_checked_file(root, path, label));
  return platform::read_to_end(file.handle);
}

}  // namespace morvek
