#pragma once
// Everything `run_python_command` does before the runner takes over: the busy test, the
// script and its plugin context, the argument list, the document-id list file, the secret
// arguments, the browser, the interpreter, the stop marker, the task ids and the initial
// input; and on disk the list file, a plugin's data folder and the provider data it takes
// over from older versions.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "tasks/launch_request.h"
#include "tasks/task_runtime.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

struct RunSetup {
  TaskLaunchRequest request;
  // The list file written for this run: the one file removed after it, whatever the page put
  // among the arguments itself.
  std::optional<std::filesystem::path> doc_id_file;
};

// "--app-secret" and "--api-key" with their values leave the list for `FEISHU_APP_SECRET`
// and `IMA_API_KEY`, so that no secret appears on a command line others can read. A later
// pair replaces an earlier one; a flag without a value stays as it is.
void move_secret_args(std::vector<std::string>& args, std::map<std::string, std::string>& env);

// Writes what the run needs on disk and settles its request. `args` is the page's array (or
// null), `options` its options value (ids read only from an object). Fails with the user's
// text for a busy slot, a command that does not resolve, or a list file that cannot be
// written.
Result<RunSetup> set_up_run(const AppState& state, const PluginManager& manager, const TaskRuntime& runtime,
                            std::string_view command, const Json& args, const Json& options);

// Removes the run's list file; a failure is ignored.
void remove_doc_id_file(const RunSetup& run);

}  // namespace morvek
