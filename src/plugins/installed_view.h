#pragma once
// What the store hands the rest of the system for an installed plugin: its state entry with
// the current version's `plugin.json` and whether that plugin can run here.
#include <optional>
#include <string>
#include <vector>

#include "plugins/plugin_manager.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// {compatible, reason}: the application version first, then the platform. Never fails.
Json plugin_compatibility(const PluginManager& manager, const Json& manifest);

// The entry with `manifest` and `compatibility`; none when the plugin has no entry or its
// current version has no readable `plugin.json`.
Result<std::optional<Json>> load_installed_plugin(const PluginManager& manager, const std::string& id);

// Every installed plugin, ascending by id; an error in any entry fails the whole list.
Result<std::vector<Json>> list_installed_plugins(const PluginManager& manager);

}  // namespace morvek
