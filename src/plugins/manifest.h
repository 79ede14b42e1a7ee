#pragma once
// `plugin.json`, the manifest every plugin carries, and the rules for plugin ids and
// versions that the whole store shares. The validators are pure: no file, no state.
#include <array>
#include <span>
#include <string_view>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::array<std::string_view, 6> plugin_permission_names = {
    "browser-automation", "credentials", "filesystem:read", "filesystem:write", "network", "process"};

inline constexpr std::array<std::string_view, 3> plugin_platform_names = {"win32", "darwin", "linux"};

// Stops at the first failure, in the order of the manifest's members; the caller keeps the
// value it passed.
Status validate_plugin_manifest(const Json& manifest);

// 2 to 64 bytes of a-z, 0-9, "_" and "-", beginning with a letter or digit:
// "插件 ID 不合法：{id}". The id is also a folder name in the store.
Status validate_plugin_id(std::string_view id);

// A Semantic Versioning 2.0.0 version: "插件版本不合法：{version}".
Status validate_plugin_version(std::string_view version);

// Success for an absent value (nullptr), null, or an array of strings each one of
// `allowed`; otherwise `message`.
Status strings_all_allowed(const Json* value, std::span<const std::string_view> allowed,
                           std::string_view message);

}  // namespace morvek
