/*
 * Handlers that load the plugin catalog and install a plugin from the registry. Both collect
 * state, arguments and registry addresses on the calling thread, then move them into a closure for
 * the blocking pool, which builds the answer. Installing also reports its download through page
 * events, while the catalog is only answered once, at the end.
 */
#include "commands/plugin_registry.h"

#include <exception>
#include <memory>

#include "app_state/app_config.h"
#include "app_state/app_state.h"
#include "plugins/catalog.h"
#include "plugins/plugin_manager.h"
#include "plugins/registry.h"
#include "plugins/registry_install.h"

namespace morvek::commands {
namespace {

// Both addresses come from the same config, the registered one or the default, and are copied out,
// so the result does not depend on the config staying alive.
RegistrySource registry_source(const shell::App& app) {
  const auto config = app.state<AppConfig>();
  const AppConfig used = config ? *config : default_app_config();
  return RegistrySource{.stable_url = used.plugin_registry_url,
                        .experimental_url = used.experimental_plugin_registry_url};
}

// Strict on purpose of type: the string "true" or the number 1 does not count, and a missing or
// mistyped level on the way gives false instead of an error.
bool refresh_requested(const shell::Invocation& invocation) {
  if (!invocation.args.is_object()) return false;
  const auto options = invocation.args.find("options");
  if (options == invocation.args.end() || !options->is_object()) return false;
  const auto refresh = options->find("refresh");
  return refresh != options->end() && refresh->is_boolean() && refresh->get<bool>();
}

}  // namespace

Result<Answer> get_plugin_catalog(shell::App& app, shell::Invocation& invocation) {
  auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  return answer_from_blocking_pool(app, invocation,
                                   [state = std::move(state), manager = std::move(manager), source = registry_source(app),
                                              refresh = refresh_requested(invocation)] {
    auto catalog = load_plugin_catalog(*state, *manager, refresh, source);
    if (!catalog) return failure(std::move(catalog.error()));
    Json answer = std::move(*catalog);
    // Set on the catalog object itself, so the catalog's members sit beside it at the top level.
    // Indexing by a string key works only on an object or null, so the loader must not return an
    // array.
    answer["success"] = true;
    return answer;
  });
}

Result<Answer> install_plugin(shell::App& app, shell::Invocation& invocation) {
  auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  auto plugin_id = MORVEK_TRY(required_arg<std::string>(invocation, "pluginId"));
  // Stays optional up to registry_install_channel, which alone decides what an absent channel
  // means.
  auto channel = MORVEK_TRY(optional_arg<std::string>(invocation, "channel"));

  return answer_from_blocking_pool(app, invocation,
                                   [&app, state = std::move(state), manager = std::move(manager),
                                    source = registry_source(app), plugin_id = std::move(plugin_id),
                                    channel = std::move(channel)] {
    // Refers to the closure's own copy of the id, so this callback is valid only while the closure
    // runs and must not be kept by the installer after it returns.
    const auto progress = [&app, &plugin_id](const PackageDownloadProgress& step) {
      // The page only draws a bar; an event it cannot receive changes nothing of the install.
      (void)app.emit("plugin-download-progress", Json{{"pluginId", plugin_id},
                                                      {"phase", "downloading"},
                                                      {"receivedBytes", step.received_bytes},
                                                      {"totalBytes", step.total_bytes}});
    };
    auto view = install_plugin_from_registry(*state, *manager, plugin_id, registry_install_channel(channel), source,
                                             progress);
    if (!view) return failure(std::move(view.error()));
    return Json{{"success", true}, {"plugin", std::move(*view)}};
  });
}

}  // namespace morvek::commands
