#pragma once
// Installing or updating a plugin from the registry: the channel read afresh, the plugin's
// entry found, its package downloaded and matched against the entry's SHA-256, then handed to
// the store's install. Nothing in the store changes before that last step: the files written
// while the package downloads go to a staging folder of their own, which the install takes
// only once the whole package verified, and which goes with every failure.
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "plugins/registry.h"
#include "plugins/registry_download.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// "experimental" only for exactly that text; anything else, or nothing, is "stable".
std::string_view registry_install_channel(const std::optional<std::string>& requested);

// The installed-plugin view after the install. `progress` is called from this thread while
// the package downloads.
Result<Json> install_plugin_from_registry(AppState& state, const PluginManager& manager, std::string_view plugin_id,
                                          std::string_view channel, const RegistrySource& source,
                                          const PackageProgressSink& progress,
                                          const PackageDownloadLimits& limits = {});

}  // namespace morvek
