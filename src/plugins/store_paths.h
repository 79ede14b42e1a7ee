#pragma once
// Where a plugin and its versions lie in a store folder: always a checked id and version
// joined as single names, never a path taken from outside as it stands.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace morvek {

// How the names of folders that an install fills before it moves them into place begin; no
// plugin id or version begins so. The start-up recovery removes any it finds.
inline constexpr std::string_view staging_prefix = ".staging-";

// root/<id>: the id must be valid and the result inside the root ("插件路径越界").
Result<std::filesystem::path> plugin_id_path(const std::filesystem::path& root, std::string_view id);

// root/<id>/<version>: the version is checked first, then the id.
Result<std::filesystem::path> plugin_version_dir(const std::filesystem::path& root, std::string_view id,
                                                 std::string_view version);

}  // namespace morvek
