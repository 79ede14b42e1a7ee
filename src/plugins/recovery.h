#pragma once
#include "plugins/plugin_manager.h"
#include "util/result.h"

namespace morvek {

// Brings the store back to what the state file describes after an install or uninstall was
// cut short: staging folders go, a version moved aside comes back unless the version in its
// place verifies, and a plugin moved aside for removal comes back while the state file still
// lists it. Runs once at start-up, alone, before the store is shared. An error it cannot
// resolve ends the start-up; whatever it repaired before stays repaired.
Status recover_plugin_store(const PluginManager& manager);

}  // namespace morvek
