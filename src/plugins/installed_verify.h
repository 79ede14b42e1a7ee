#pragma once
// An installed plugin version is trusted only while it still equals a package its publisher
// signed: every use walks the version folder, clears the Python caches that running the
// plugin leaves, checks that the folder holds exactly what the install record names,
// rebuilds the package from disk and verifies it.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/plugin_manager.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::string_view install_record_name = ".morvek-install.json";

struct VerifiedPlugin {
  std::filesystem::path dir;  // canonical
  Json manifest;
  // Each signed file's POSIX relative path to its lower-case hexadecimal SHA-256, so that a
  // later read can be matched against the state at verification.
  std::map<std::string, std::string> digests;
};

// plugin_version_dir of `installed_dir`, then verify_installed_plugin.
Result<VerifiedPlugin> verify_installed_plugin_version(const PluginManager& manager, std::string_view id,
                                                       std::string_view version);

Result<VerifiedPlugin> verify_installed_plugin(const PluginManager& manager, const std::filesystem::path& dir,
                                               std::string_view id, std::string_view version);

// Stable: most "/" separators first.
void sort_paths_deepest_first(std::vector<std::string>& paths);

// The member `plugins` of an object, or nullptr.
const Json* get_plugins_member(const Json& value);

}  // namespace morvek
