#include "lib/setup.h"

#include <memory>

#include "app_state/app_state.h"
#include "app_state/directories.h"
#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/read_json.h"
#include "plugins/plugin_manager.h"
#include "plugins/recovery.h"
#include "shell/updater.h"
#include "tasks/process_tree.h"
#include "tasks/task_runtime.h"
#include "util/json_file.h"
#include "util/path_fold.h"

namespace morvek {
namespace {

constexpr std::string_view dirs_failure = "初始化应用目录失败：";
constexpr std::string_view plugins_failure = "初始化插件系统失败：";

std::unexpected<std::string> wrapped(std::string_view prefix, const std::string& error) {
  return fail(std::string(prefix) + error);
}

// What writes and updates killed midway left. Only the application's own files count: its data
// files are JSON and its stop markers `.stop`, in the folders it writes them to; the temporary
// of a Markdown document, saved beside the document wherever the user keeps it, is never one.
void remove_start_up_leftovers(const std::filesystem::path& user_data_dir,
                               const std::optional<std::filesystem::path>& application_folder) {
  shell::remove_update_leftovers(application_folder);
  std::vector<std::filesystem::path> folders = {user_data_dir, user_data_dir / "plugins",
                                                user_data_dir / "runtime" / "stops", user_data_dir / "tmp"};
  std::error_code error;
  for (std::filesystem::directory_iterator entries(user_data_dir / "plugin-data", error), end;
       !error && entries != end; entries.increment(error))
    if (entries->is_directory(error) && !entries->is_symlink(error)) folders.push_back(entries->path());
  const auto owned = [](std::string_view target) { return target.ends_with(".json") || target.ends_with(".stop"); };
  for (const auto& folder : folders) (void)remove_abandoned_temporaries(folder, owned);
}

}  // namespace

Status setup_app(shell::App& app, const AppConfig& config) {
  auto app_dir = application_dir();
  if (!app_dir) return wrapped(dirs_failure, app_dir.error());
  const std::filesystem::path resource_root = app.resource_dir().value_or(*app_dir);
  const std::filesystem::path user_data_dir = resolve_user_data_dir(*app_dir);

  auto state = std::make_shared<AppState>();
  state->app_dir = *app_dir;
  state->user_data_dir = user_data_dir;
  state->python_dir = resource_root / "python";
  state->resource_plugins_dir = resource_root / "plugins";
  state->providers_dir = resource_root / "providers";
  state->python_runtime_dir = resource_root / "python-runtime";
  state->assets_dir = resource_root / "assets";

  if (auto created = platform::create_dir_all(user_data_dir); !created)
    return wrapped(dirs_failure, "无法创建应用数据目录：" + created.error());

  auto manager = std::make_shared<PluginManager>();
  manager->installed_dir = user_data_dir / "plugins" / "installed";
  manager->state_file = user_data_dir / "plugins" / "state.json";
  manager->app_version = config.version;
  manager->platform = std::string(platform::platform_name());
  if (auto created = platform::create_dir_all(manager->installed_dir); !created)
    return wrapped(plugins_failure, "无法创建插件目录：" + created.error());

  auto trust_store = read_json_file(state->assets_dir / "plugin-trust.json");
  if (!trust_store) return wrapped(plugins_failure, trust_store.error());
  manager->trust_store = std::move(*trust_store);
  if (auto recovered = recover_plugin_store(*manager); !recovered)
    return wrapped(plugins_failure, recovered.error());

  auto runtime = std::make_shared<TaskRuntime>();
  runtime->kill_process = std::make_shared<const ProcessKiller>(kill_process_tree);

  app.manage(std::make_shared<AppConfig>(config));
  app.manage(state);
  app.manage(manager);
  app.manage(runtime);
  app.manage(std::make_shared<ExitGuardState>());

  // After an update the folder it replaced waits beside this one until this version runs.
  // Removing it and other leftovers may take a while (a whole old version): off the start.
  std::optional<std::filesystem::path> application_folder;
  if (config.update_application_dir) application_folder = *config.update_application_dir;
  app.spawn_blocking([user_data_dir, application_folder] { remove_start_up_leftovers(user_data_dir, application_folder); });
  return {};
}

}  // namespace morvek
