#pragma once
// Changes to an installed plugin that install no package: switching it on or off, making the
// most recent older version that still verifies current, and removing it. Each holds the
// store lock from before it reads the state file.
#include <filesystem>
#include <optional>
#include <string>

#include "plugins/plugin_manager.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// The installed-plugin view after the change.
Result<Json> set_plugin_enabled(const PluginManager& manager, const std::string& id, bool enabled);
Result<Json> rollback_plugin(const PluginManager& manager, const std::string& id);

struct UninstallOutcome {
  bool removed = false;
  bool data_removed = false;
  std::optional<std::string> warning;  // why the data folder was not cleared
};

// `user_data_dir` holds `plugin-data`, whose folder of the plugin goes too when `clear_data`.
Result<UninstallOutcome> uninstall_plugin(const PluginManager& manager, const std::filesystem::path& user_data_dir,
                                          const std::string& id, bool clear_data);

}  // namespace morvek
