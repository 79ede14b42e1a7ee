/*
 * Builds the launch request for one command, in steps that rely on earlier ones. The busy test and
 * the script's resolution come before the list file is written, so a refused command leaves none
 * behind. The arguments then pass through two rewrites, document ids into a file and secrets into
 * the environment map, and the rest of the request is filled from the application state and the
 * options. The returned setup names the list file, which is how the later removal finds it.
 */
#include "tasks/run_request.h"

#include <system_error>

#include "platform/files.h"
#include "plugins/store_time.h"
#include "tasks/browser_detection.h"
#include "tasks/doc_id_file.h"
#include "tasks/interpreter.h"
#include "tasks/legacy_data.h"
#include "tasks/script_resolution.h"
#include "tasks/task_args.h"
#include "tasks/task_runner.h"
#include "tasks/task_state.h"
#include "util/json_fields.h"

namespace morvek {
namespace {

constexpr std::string_view busy_text = "已有任务正在运行，请先停止当前任务或等待完成。";

struct SecretFlag {
  std::string_view flag;
  std::string_view variable;
};

constexpr SecretFlag secret_flags[] = {
    {"--app-secret", "FEISHU_APP_SECRET"},
    {"--api-key", "IMA_API_KEY"},
};

std::string option(const Json& options, std::string_view snake, std::string_view camel) {
  return json_string_field(options, {snake, camel}).value_or(std::string());
}

// The configured browser wins over detection; otherwise the first one found is taken, and finding
// none leaves the request's browser unset.
std::optional<std::filesystem::path> choose_browser(const std::filesystem::path& user_data_dir) {
  if (auto configured = configured_browser_path(user_data_dir)) return configured;
  const auto found = discover_browsers();
  if (found.empty()) return std::nullopt;
  return found.front().path;
}

}  // namespace

// With {"a", "--api-key", "k", "b"}, i = 1 matches, `++i` takes "k" into `IMA_API_KEY`, and the
// list becomes {"a", "b"}. The argument after a flag is taken as its value whatever it contains.
void move_secret_args(std::vector<std::string>& args, std::map<std::string, std::string>& env) {
  std::vector<std::string> kept;
  kept.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const SecretFlag* secret = nullptr;
    for (const auto& candidate : secret_flags)
      if (args[i] == candidate.flag) secret = &candidate;
    if (secret && i + 1 < args.size()) {
      env[std::string(secret->variable)] = std::move(args[++i]);
      continue;
    }
    kept.push_back(std::move(args[i]));
  }
  args = std::move(kept);
}

Result<RunSetup> set_up_run(const AppState& state, const PluginManager& manager, const TaskRuntime& runtime,
                            std::string_view command, const Json& args, const Json& options) {
  // The runner tests again under the task lock; this only spares a busy slot the work below.
  if (current_task_state(runtime).running) return fail(std::string(busy_text));

  ResolvedScript resolved = MORVEK_TRY(resolve_run_script(command, state, manager));
  DocIdRewrite rewrite =
      MORVEK_TRY(move_doc_ids_to_file(task_arg_texts(args), command, state.user_data_dir / "tmp"));

  RunSetup run;
  run.doc_id_file = rewrite.file;
  TaskLaunchRequest& request = run.request;
  request.args = std::move(rewrite.args);
  move_secret_args(request.args, request.env);
  request.browser = choose_browser(state.user_data_dir);
  InterpreterChoice interpreter = choose_interpreter(state.python_runtime_dir);
  request.interpreter = std::move(interpreter.interpreter);
  request.python_runtime_dir = std::move(interpreter.runtime_dir);

  request.user_data_dir = state.user_data_dir;
  request.task_id = option(options, "task_id", "taskId");
  request.run_id = option(options, "run_id", "runId");
  // The path is worked out from the request itself, so the user data folder and the ids are set
  // before this call.
  request.stop_file = stop_marker_path(request);
  // Empty input counts as none, and standard input is then not marked for closing.
  if (std::string input = option(options, "stdin_text", "stdinText"); !input.empty()) {
    request.stdin_text = std::move(input);
    request.close_stdin = true;
  }

  if (resolved.plugin_context) {
    const PluginRunContext& plugin = *resolved.plugin_context;
    // A data folder that cannot be made is the script's to report when it needs it.
    (void)platform::create_dir_all(plugin.data_dir);
    copy_legacy_provider_data(plugin.id, {state.user_data_dir, state.python_dir}, plugin.data_dir);
  }

  // The parent folder has to be read before the next line moves the script path out.
  request.working_dir = resolved.script.parent_path();
  request.script = std::move(resolved.script);
  request.plugin_context = std::move(resolved.plugin_context);
  request.provider_id = option(options, "provider_id", "providerId");
  request.job_id = option(options, "job_id", "jobId");
  request.parent_run_id = option(options, "parent_run_id", "parentRunId");
  request.python_dir = state.python_dir;
  request.started_at = rfc3339_now();
  return run;
}

void remove_doc_id_file(const RunSetup& run) {
  if (!run.doc_id_file) return;
  std::error_code ignored;
  std::filesystem::remove(*run.doc_id_file, ignored);
}

}  // namespace morvek
