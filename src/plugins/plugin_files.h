#pragma once
// Handing out a file of an installed plugin only after proving it is one the plugin was
// signed with and that nothing changed it since.
#include <filesystem>
#include <string>
#include <string_view>

#include "plugins/plugin_manager.h"
#include "util/result.h"

namespace morvek {

struct VerifiedPluginFile {
  std::filesystem::path path;  // canonical, inside the version folder
  std::string bytes;           // the content whose digest matched
};

// Verifies the whole version, then the one file against its signed digest. Takes no lock.
Result<VerifiedPluginFile> read_verified_plugin_file(const PluginManager& manager, std::string_view id,
                                                     std::string_view version, std::string_view relative_path);

// The verified file's path, for callers that hand the path on (a script to the interpreter).
Result<std::filesystem::path> resolve_plugin_file(const PluginManager& manager, std::string_view id,
                                                  std::string_view version, std::string_view relative_path);

inline constexpr std::uint64_t max_plugin_ui_bytes = 2'097'152;  // 2 MiB

// The text of an enabled plugin's signed `.html` page in its current version. The bytes
// served are the ones verified, never a second read that could differ.
Result<std::string> load_plugin_ui(const PluginManager& manager, const std::string& id, std::string_view entry);

}  // namespace morvek
