#pragma once
// The plugin centre's list: every plugin of both registries, every installed plugin that no
// registry lists, and every built-in plugin that ships with the application, each with its
// state on this machine, merged by id and sorted for display.
#include <filesystem>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "plugins/registry.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// The record's `name` text (else its `id` text, else ""), in full Unicode lower case; keys
// are compared as byte strings.
std::string catalog_sort_key(const Json& record);

// Records of the registry's entries (`registry` may be null) and of the installed plugins that
// no entry took, sorted. Fails only when the installed plugins cannot be listed.
Result<std::vector<Json>> catalog_record(const PluginManager& manager, const Json* registry);

// catalog_record with the valid built-in plugins of `builtin_dir` merged in by id, sorted.
Result<std::vector<Json>> merge_plugin_catalog(const std::filesystem::path& builtin_dir, const PluginManager& manager,
                                               const Json* registry);

// The members of get_plugin_catalog's answer besides `success`: {plugins, registryUpdatedAt,
// experimentalError}, or {plugins, registryError, offline} when the stable registry failed.
// The error is that of listing the installed plugins.
Result<Json> load_plugin_catalog(AppState& state, const PluginManager& manager, bool refresh,
                                 const RegistrySource& source);

}  // namespace morvek
