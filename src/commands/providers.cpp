/*
 * Handlers that load the provider manifests and the images used in provider guides. Both need the
 * application state and the plugin manager and do their work on the blocking pool, with
 * configuration copied beforehand. Loading manifests also replaces the provider index in the
 * shared state, which the image reader is given as well.
 */
#include "commands/providers.h"

#include <exception>

#include "app_state/app_config.h"
#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "providers/guide_image.h"
#include "providers/provider_loading.h"

namespace morvek::commands {
namespace {

// Without a registered config only the repository is filled in, from the defaults; connect_to
// keeps its own default value.
GuideImageClient guide_image_client(const shell::App& app) {
  const auto config = app.state<AppConfig>();
  if (!config) return GuideImageClient{.repository = default_app_config().repository};
  return GuideImageClient{.repository = config->repository, .connect_to = config->connect_to};
}

}  // namespace

Result<Answer> get_provider_manifests(shell::App& app, shell::Invocation& invocation) {
  auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  // Only the repository is needed here; taking it from the client reuses the fallback for an
  // unregistered config.
  return answer_from_blocking_pool(app, invocation,
                            [app_state = std::move(state), manager = std::move(manager), repository = guide_image_client(app).repository] {
                              ProviderLoadResult loaded = load_provider_manifests(*app_state, *manager, repository);
                              // Every load replaces the index in the shared state, and does so
                              // before the answer is built, so the page cannot learn of the new
                              // providers ahead of it.
                              replace_provider_index(*app_state, std::move(loaded.dirs));
                              // Success stays true even when "errors" has entries: providers that
                              // loaded are delivered beside the problems of the load.
                              return Json{{"success", true},
                                          {"providers", std::move(loaded.providers)},
                                          {"errors", std::move(loaded.errors)}};
                            });
}

Result<Answer> read_provider_guide_image(shell::App& app, shell::Invocation& invocation) {
  auto provider_id = MORVEK_TRY(required_arg<std::string>(invocation, "providerId"));
  auto relative_path = MORVEK_TRY(required_arg<std::string>(invocation, "relativePath"));
  auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  return answer_from_blocking_pool(app, invocation,
                            [app_state = std::move(state), manager = std::move(manager), client = guide_image_client(app),
                             provider_id = std::move(provider_id), relative_path = std::move(relative_path)] {
                              // The image reader receives the shared state itself, not a copy, so
                              // it works with the state as it is when the pool runs it.
                              GuideImageAnswer image = morvek::read_provider_guide_image(*app_state, *manager, client,
                                                                                         provider_id, relative_path);
                              if (image.data_url)
                                return Json{{"success", true}, {"dataUrl", std::move(*image.data_url)}};
                              // A failure does not use failure() because it carries one more
                              // member: "fallbackUrl" is present in each failed answer, and null
                              // when there is no such address.
                              return Json{{"success", false},
                                          {"error", std::move(image.data_url.error())},
                                          {"fallbackUrl", image.fallback_url ? Json(*image.fallback_url) : Json()}};
                            });
}

}  // namespace morvek::commands
