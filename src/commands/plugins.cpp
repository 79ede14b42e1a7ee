#include "commands/plugins.h"


#include "app_state/app_state.h"
#include "platform/file_handle.h"
#include "platform/file_info.h"
#include "plugins/install.h"
#include "plugins/plugin_changes.h"
#include "plugins/plugin_files.h"
#include "plugins/plugin_manager.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek::commands {
namespace {

// Reads the picked package, never more than the limit and one byte, so a file that grows
// after its size was read is refused without being held.
Result<std::string> read_package_file(const std::filesystem::path& path) {
  constexpr std::string_view missing = "插件包文件不存在";
  constexpr std::string_view too_large = "插件包超过 128 MiB 大小限制";
  // Checked through the descriptor that is read: an entry swapped for a FIFO after a check
  // by name would hold the thread until a writer came.
  auto file = platform::open_for_reading(path);
  if (!file) return fail(std::string(missing));
  const auto status = platform::status_of(*file);
  if (!status) return fail(status.error());
  if (status->kind != platform::FileKind::regular) return fail(std::string(missing));
  if (status->size_bytes > max_package_bytes) return fail(std::string(too_large));
  std::string bytes = MORVEK_TRY(platform::read_up_to(*file, max_package_bytes + 1));
  if (bytes.size() > max_package_bytes) return fail(std::string(too_large));
  return bytes;
}

Json with_plugin(Result<Json> view) {
  if (!view) return failure(std::move(view.error()));
  return Json{{"success", true}, {"plugin", std::move(*view)}};
}

}  // namespace

void install_plugin_file(shell::App& app, shell::Invocation& invocation) {
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  shell::PathDialogOptions options;
  options.kind = shell::PathDialogKind::open_file;
  options.title = "安装墨维克插件";
  options.filters = {{"Morvek Plugin", {"morvek-plugin"}}};
  app.pick_path_async(options, after_dialog(app, invocation, [manager = *manager](const std::optional<std::string>& picked) {
    if (!picked || picked->empty()) return Json{{"success", false}, {"canceled", true}};
    const std::filesystem::path path(*picked);
    auto bytes = read_package_file(path);
    if (!bytes) return failure(std::move(bytes.error()));
    return with_plugin(install_plugin_package(*manager, *bytes, Json{{"sourceFile", path_text(path)}}));
  }));
}

void set_plugin_enabled(shell::App& app, shell::Invocation& invocation) {
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  auto id = required_arg<std::string>(invocation, "pluginId");
  if (!id) return invocation.responder.reject(id.error());
  auto enabled = required_arg<bool>(invocation, "enabled");
  if (!enabled) return invocation.responder.reject(enabled.error());
  invocation.responder.resolve(with_plugin(morvek::set_plugin_enabled(**manager, *id, *enabled)));
}

void rollback_plugin(shell::App& app, shell::Invocation& invocation) {
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  auto id = required_arg<std::string>(invocation, "pluginId");
  if (!id) return invocation.responder.reject(id.error());
  invocation.responder.resolve(with_plugin(morvek::rollback_plugin(**manager, *id)));
}

void uninstall_plugin(shell::App& app, shell::Invocation& invocation) {
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  auto id = required_arg<std::string>(invocation, "pluginId");
  if (!id) return invocation.responder.reject(id.error());
  auto clear_data = optional_arg<bool>(invocation, "clearData");
  if (!clear_data) return invocation.responder.reject(clear_data.error());

  auto outcome = morvek::uninstall_plugin(**manager, (*state)->user_data_dir, *id, clear_data->value_or(false));
  if (!outcome) return invocation.responder.resolve(failure(std::move(outcome.error())));
  Json answer{{"success", true}, {"removed", outcome->removed}, {"dataRemoved", outcome->data_removed}};
  if (outcome->warning) answer["warning"] = *outcome->warning;
  invocation.responder.resolve(std::move(answer));
}

void get_plugin_ui(shell::App& app, shell::Invocation& invocation) {
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  auto id = required_arg<std::string>(invocation, "pluginId");
  if (!id) return invocation.responder.reject(id.error());
  auto entry = required_arg<std::string>(invocation, "entry");
  if (!entry) return invocation.responder.reject(entry.error());
  auto html = load_plugin_ui(**manager, *id, *entry);
  if (!html) return invocation.responder.resolve(failure(std::move(html.error())));
  invocation.responder.resolve(Json{{"success", true}, {"html", std::move(*html)}});
}

}  // namespace morvek::commands
