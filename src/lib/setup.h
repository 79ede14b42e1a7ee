#pragma once
#include "app_state/app_config.h"
#include "shell/shell.h"
#include "util/result.h"

namespace morvek {

// The start-up step: fixes the folders, creates the user data directory and the installed
// plugins folder, reads the trust store, repairs interrupted plugin-store operations, then
// registers AppState, PluginManager, TaskRuntime and ExitGuardState in this order. Nothing is
// registered when a step fails.
Status setup_app(shell::App& app, const AppConfig& config);

}  // namespace morvek
