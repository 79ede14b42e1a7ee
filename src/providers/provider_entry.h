#pragma once
// What provider loading knows about the plugin a provider comes from, and the origins a
// provider can have.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvek {

inline constexpr std::string_view source_kind_plugin = "plugin";
inline constexpr std::string_view source_kind_bundled_plugin = "bundled-plugin";
inline constexpr std::string_view source_kind_user = "user";
inline constexpr std::string_view source_kind_bundled = "bundled";

// Only entries of plugins that passed verification are ever made, so `verified` is true for
// every entry that reaches parsing.
struct PluginProviderEntry {
  std::string plugin_id;
  std::string plugin_version;
  // The verified version folder of an installed plugin, or the built-in plugin's folder.
  std::filesystem::path plugin_root;
  std::vector<std::string> permissions;
  std::string ui_entry;  // `entrypoints.ui` of plugin.json, empty when absent
  bool verified = true;
  bool builtin = false;
};

}  // namespace morvek
