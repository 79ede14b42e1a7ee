#pragma once
// Turns the command text of a provider manifest back into one verified script, from scratch:
//   plugin:<pluginId>:<path>          a script of an installed, enabled, compatible plugin
//   bundled-plugin:<pluginId>:<path>  a script of a built-in plugin, checked against the build
//   provider:<id>:<path>              a script of a providers folder
// Scripts of the two plugin kinds run with their plugin's context, which restricts the
// child's environment.
#include <filesystem>
#include <optional>
#include <string_view>

#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "tasks/launch_request.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::string_view process_permission = "process";

struct ResolvedScript {
  std::filesystem::path script;
  std::optional<PluginRunContext> plugin_context;
};

// 1 to 64 ASCII letters, digits, '_' or '-'.
bool is_valid_command_id(std::string_view text);

// The first check that fails gives the answer, in the user's words or the store's own text.
Result<ResolvedScript> resolve_run_script(std::string_view command, const AppState& state,
                                          const PluginManager& manager);

}  // namespace morvek
