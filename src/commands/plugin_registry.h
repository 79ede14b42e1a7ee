#pragma once
#include "commands/command.h"

namespace morvek::commands {

// The plugin centre's list: {options: {refresh}}; refreshed from the network only when
// `refresh` is the boolean true.
Result<Answer> get_plugin_catalog(shell::App& app, shell::Invocation& invocation);

// Installs or updates one plugin from the registry: {pluginId, channel}. Sends
// `plugin-download-progress` while the package downloads.
Result<Answer> install_plugin(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
