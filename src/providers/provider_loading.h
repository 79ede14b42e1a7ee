#pragma once
// Gathering every provider the application can offer, from three origins in this order:
// installed plugins that are enabled and compatible (each verified again), the built-in
// plugins of the resource folder (checked against the build's table), and the providers
// folders. One manifest is kept per provider id; everything left out is reported.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "net/repository.h"
#include "plugins/plugin_manager.h"
#include "util/json_file.h"

namespace morvek {

struct ProviderLoadResult {
  std::vector<Json> providers;      // in load order
  std::vector<std::string> errors;  // in the order they arose
  std::map<std::string, std::filesystem::path> dirs;  // provider id -> absolute provider folder
};

// Reads files only; holds no lock. Nothing stops the loading: each failure leaves out one
// plugin, one provider entry or one provider.
ProviderLoadResult load_provider_manifests(const AppState& state, const PluginManager& manager,
                                           const RepositoryConfig& repository);

// The resource `providers` folder, `providers` in the resource `python` folder and
// `providers` in the user data directory, absolute, a repeated folder listed once. They need
// not exist.
std::vector<std::filesystem::path> provider_search_dirs(const AppState& state);

// Replaces the shared index as a whole.
void replace_provider_index(AppState& state, std::map<std::string, std::filesystem::path> dirs);

// The folder of a provider in the shared index, looked up exactly as given.
std::optional<std::filesystem::path> find_provider_dir(AppState& state, const std::string& id);

}  // namespace morvek
