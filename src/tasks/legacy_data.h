#pragma once
// Provider scripts of the former build kept their login and configuration files in the
// user data directory or beside the scripts. Since plugins keep them in their own data
// folder, the first run of a plugin carries its files over.
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace morvek {

// The former files of a plugin, as paths relative to the folders that held them.
std::span<const std::string_view> legacy_provider_files(std::string_view plugin_id);

// Copies each missing file into `data_dir`, the first source folder that holds it winning.
// Only regular files inside their source folder are copied, and only to targets inside the
// data folder where nothing exists yet (not even a link). Never fails: what cannot be copied
// stays behind.
void copy_legacy_provider_data(std::string_view plugin_id, const std::vector<std::filesystem::path>& source_dirs,
                               const std::filesystem::path& data_dir);

}  // namespace morvek
