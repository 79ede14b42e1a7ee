#include "commands/providers.h"

#include <exception>

#include "app_state/app_state.h"
#include "lib/app_config.h"
#include "plugins/plugin_manager.h"
#include "providers/guide_image.h"
#include "providers/provider_loading.h"

namespace morvek::commands {
namespace {

GuideImageClient guide_image_client(const shell::App& app) {
  const auto config = app.state<AppConfig>();
  if (!config) return GuideImageClient{.repository = default_app_config().repository};
  return GuideImageClient{.repository = config->repository, .connect_to = config->connect_to};
}

}  // namespace

void get_provider_manifests(shell::App& app, shell::Invocation& invocation) {
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  answer_from_blocking_pool(app, invocation,
                            [app_state = *state, manager = *manager, repository = guide_image_client(app).repository] {
                              ProviderLoadResult loaded = load_provider_manifests(*app_state, *manager, repository);
                              replace_provider_index(*app_state, std::move(loaded.dirs));
                              return Json{{"success", true},
                                          {"providers", std::move(loaded.providers)},
                                          {"errors", std::move(loaded.errors)}};
                            });
}

void read_provider_guide_image(shell::App& app, shell::Invocation& invocation) {
  auto provider_id = required_arg<std::string>(invocation, "providerId");
  if (!provider_id) return invocation.responder.reject(provider_id.error());
  auto relative_path = required_arg<std::string>(invocation, "relativePath");
  if (!relative_path) return invocation.responder.reject(relative_path.error());
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  answer_from_blocking_pool(app, invocation,
                            [app_state = *state, manager = *manager, client = guide_image_client(app),
                             provider_id = std::move(*provider_id), relative_path = std::move(*relative_path)] {
                              GuideImageAnswer image = morvek::read_provider_guide_image(*app_state, *manager, client,
                                                                                         provider_id, relative_path);
                              if (image.data_url)
                                return Json{{"success", true}, {"dataUrl", std::move(*image.data_url)}};
                              return Json{{"success", false},
                                          {"error", std::move(image.data_url.error())},
                                          {"fallbackUrl", image.fallback_url ? Json(*image.fallback_url) : Json()}};
                            });
}

}  // namespace morvek::commands
