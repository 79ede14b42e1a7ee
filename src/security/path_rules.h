#pragma once
// The rules every path from outside the host passes: relative paths from manifests, packages
// and the page, and files that must lie inside a root. Failures are the caller's label
// followed by a fixed message, which callers pass on to the page unchanged.
#include <filesystem>
#include <string_view>

#include "platform/file_info.h"
#include "util/result.h"

namespace morvek {

// A POSIX relative path that cannot leave its folder or name a device, as a native relative
// path. Forms that only mean something on other systems (backslashes, drive letters, device
// names) are refused too, so that a package accepted here is accepted everywhere.
Result<std::filesystem::path> validate_relative_path(std::string_view path, std::string_view label);

// Absolute, with the deepest existing ancestor resolved to its final path and the names
// below it appended as written, then folded. A file that does not exist yet therefore gets
// the same prefix as its existing folder.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// True when `path` is `root` or lies below it, both normalised and compared byte for byte
// with `/` as the only separator.
bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// Refuses a symbolic link; `status` must have been read without following links.
Status refuse_reparse_point(const std::filesystem::path& path, const platform::FileStatus& status,
                            std::string_view label);

// The final path of an existing regular file inside `root`. The file itself must not be a
// link; a link among its folders is accepted only when the final path stays inside `root`.
Result<std::filesystem::path> resolve_checked_file(const std::filesystem::path& root,
                                                   const std::filesystem::path& path,
                                                   std::string_view label);

// True for a folder that is not a link.
bool is_plain_directory(const std::filesystem::path& path);

// True when the final name's extension (after its last `.`, not counting a leading one)
// equals `extension`, ASCII letters compared without case.
bool has_extension_ignore_case(const std::filesystem::path& path, std::string_view extension);

}  // namespace morvek
