/*
 * Handlers for the page's plugin commands: install from a picked package file, enable or disable,
 * roll back, uninstall, and load a plugin's page. They work on the PluginManager held in the
 * application's state. Installing waits for a file dialog and finishes in its callback; the others
 * answer before they return. Calls that change a plugin and yield its new view share one helper
 * for the answer.
 */
#include "commands/plugins.h"

#include "app_state/app_state.h"
#include "plugins/install.h"
#include "plugins/package_file.h"
#include "plugins/plugin_changes.h"
#include "plugins/plugin_files.h"
#include "plugins/plugin_manager.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek::commands {
namespace {

// Takes the result by value so that the view or the error can be moved into the answer without a
// copy.
Json with_plugin(Result<Json> view) {
  if (!view) return failure(std::move(view.error()));
  return Json{{"success", true}, {"plugin", std::move(*view)}};
}

}  // namespace

Result<Answer> install_plugin_file(shell::App& app, shell::Invocation& invocation) {
  auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  shell::PathDialogOptions options;
  options.kind = shell::PathDialogKind::open_file;
  options.title = "安装墨维克插件";
  options.filters = {{"Morvek Plugin", {"morvek-plugin"}}};
  // The manager moves into the callback, which keeps it alive until the dialog closes.
  app.pick_path_async(options, after_dialog(app, invocation, [manager = std::move(manager)](
                                                                 const std::optional<std::string>& picked) {
    // Closing the dialog is marked "canceled" and carries no error, so the page can tell it from a
    // failed install.
    if (!picked || picked->empty()) return Json{{"success", false}, {"canceled", true}};
    const std::filesystem::path path(*picked);
    auto bytes = read_package_file(path);
    if (!bytes) return failure(std::move(bytes.error()));
    // The bytes are given away here and must not be used afterwards. The picked path goes along as
    // "sourceFile", to tell where the package came from.
    return with_plugin(install_plugin_package(*manager, std::move(*bytes), Json{{"sourceFile", path_text(path)}}));
  }));
  return answered_later;
}

Result<Answer> set_plugin_enabled(shell::App& app, shell::Invocation& invocation) {
  const auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  const auto id = MORVEK_TRY(required_arg<std::string>(invocation, "pluginId"));
  const bool enabled = MORVEK_TRY(required_arg<bool>(invocation, "enabled"));
  return with_plugin(morvek::set_plugin_enabled(*manager, id, enabled));
}

Result<Answer> rollback_plugin(shell::App& app, shell::Invocation& invocation) {
  const auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  const auto id = MORVEK_TRY(required_arg<std::string>(invocation, "pluginId"));
  return with_plugin(morvek::rollback_plugin(*manager, id));
}

Result<Answer> uninstall_plugin(shell::App& app, shell::Invocation& invocation) {
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  const auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  const auto id = MORVEK_TRY(required_arg<std::string>(invocation, "pluginId"));
  const auto clear_data = MORVEK_TRY(optional_arg<bool>(invocation, "clearData"));

  // An absent clearData counts as false, so the page has to ask for the plugin's data to be
  // cleared.
  auto outcome = morvek::uninstall_plugin(*manager, state->user_data_dir, id, clear_data.value_or(false));
  if (!outcome) return failure(std::move(outcome.error()));
  Json answer{{"success", true}, {"removed", outcome->removed}, {"dataRemoved", outcome->data_removed}};
  // Present only when there is a warning. The answer still says success, so a page that checks
  // that member alone misses it.
  if (outcome->warning) answer["warning"] = *outcome->warning;
  return answer;
}

Result<Answer> get_plugin_ui(shell::App& app, shell::Invocation& invocation) {
  const auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  const auto id = MORVEK_TRY(required_arg<std::string>(invocation, "pluginId"));
  const auto entry = MORVEK_TRY(required_arg<std::string>(invocation, "entry"));
  // A failed load is answered with its error and without an "html" member.
  auto html = load_plugin_ui(*manager, id, entry);
  if (!html) return failure(std::move(html.error()));
  return Json{{"success", true}, {"html", std::move(*html)}};
}

}  // namespace morvek::commands
