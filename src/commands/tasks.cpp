#include "commands/tasks.h"

#include <exception>

#include "app_state/app_state.h"
#include "platform/process.h"
#include "plugins/plugin_manager.h"
#include "tasks/app_settings.h"
#include "tasks/browser_detection.h"
#include "tasks/protected_args.h"
#include "tasks/run_request.h"
#include "tasks/task_args.h"
#include "tasks/task_event_sink.h"
#include "tasks/task_input.h"
#include "tasks/task_runner.h"
#include "tasks/task_runtime.h"
#include "tasks/task_state.h"
#include "tasks/task_stop.h"
#include "util/path_fold.h"

namespace morvek::commands {
namespace {

// An optional argument that must be an array when given: absent or null is the empty array.
Result<Json> optional_array_arg(const shell::Invocation& invocation, std::string_view key) {
  auto value = MORVEK_TRY(optional_arg<Json>(invocation, key));
  if (!value) return Json::array();
  if (!value->is_array())
    return fail(invalid_args_text(invocation.command, key,
                                  fmt::format("invalid type: {}, expected a sequence", json_type_text(*value))));
  return std::move(*value);
}

// The member as the page sent it, null included; absent gives `fallback`.
Json raw_arg(const shell::Invocation& invocation, std::string_view key, Json fallback) {
  if (!invocation.args.is_object()) return fallback;
  const auto found = invocation.args.find(key);
  return found == invocation.args.end() ? fallback : *found;
}

}  // namespace

void get_python_process_state(shell::App& app, shell::Invocation& invocation) {
  auto runtime = required_state<TaskRuntime>(app, invocation, "runtime");
  if (!runtime) return invocation.responder.reject(runtime.error());
  invocation.responder.resolve(task_state_json(current_task_state(**runtime)));
}

void stop_python_process(shell::App& app, shell::Invocation& invocation) {
  auto runtime = required_state<TaskRuntime>(app, invocation, "runtime");
  if (!runtime) return invocation.responder.reject(runtime.error());
  const StopOutcome outcome = request_task_stop(**runtime, make_task_event_sink(app));
  invocation.responder.resolve(stop_outcome_json(outcome));
}

void send_python_input(shell::App& app, shell::Invocation& invocation) {
  auto text = optional_arg<std::string>(invocation, "text");
  if (!text) return invocation.responder.reject(text.error());
  auto runtime = required_state<TaskRuntime>(app, invocation, "runtime");
  if (!runtime) return invocation.responder.reject(runtime.error());
  const StopOutcome outcome = send_task_input(platform::system_process_ops(), *(*runtime)->slot, *text);
  invocation.responder.resolve(stop_outcome_json(outcome));
}


void run_python_command(shell::App& app, shell::Invocation& invocation) {
  auto command = required_arg<std::string>(invocation, "command");
  if (!command) return invocation.responder.reject(command.error());
  auto args = optional_array_arg(invocation, "args");
  if (!args) return invocation.responder.reject(args.error());
  const Json options = raw_arg(invocation, "options", Json::object());
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  auto manager = required_state<PluginManager>(app, invocation, "manager");
  if (!manager) return invocation.responder.reject(manager.error());
  auto runtime = required_state<TaskRuntime>(app, invocation, "runtime");
  if (!runtime) return invocation.responder.reject(runtime.error());

  auto prepared = prepare_run_request(**state, **manager, **runtime, *command, *args, options);
  if (!prepared) return invocation.responder.resolve(failure(std::move(prepared.error())));

  // The child is tied to the thread that supervises it, so the whole run stays on one thread
  // of the blocking pool; the command's worker is free meanwhile.
  struct Job {
    PreparedRun run;
    shell::Responder responder;
  };
  auto job = std::make_shared<Job>(Job{std::move(*prepared), std::move(invocation.responder)});
  app.spawn_blocking([&app, runtime = *runtime, job] {
    RunCommandResult result;
    try {
      result = run_python_task(runtime->max_output_bytes, runtime->slot, job->run.request, make_task_event_sink(app));
    } catch (const std::exception& error) {
      return job->responder.reject(std::string("任务线程失败：") + error.what());
    } catch (...) {
      return job->responder.reject("任务线程失败：未知错误");
    }
    remove_doc_id_file(job->run);
    job->responder.resolve(run_command_result_json(result));
  });
}

void protect_task_args(shell::App&, shell::Invocation& invocation) {
  auto args = optional_array_arg(invocation, "args");
  if (!args) return invocation.responder.reject(args.error());
  auto payload = morvek::protect_task_args(task_arg_texts(*args));
  if (!payload) return invocation.responder.resolve(failure(std::move(payload.error())));
  invocation.responder.resolve(Json{{"success", true}, {"payload", std::move(*payload)}});
}

void restore_task_args(shell::App& app, shell::Invocation& invocation) {
  auto payload = optional_arg<std::string>(invocation, "payload");
  if (!payload) return invocation.responder.reject(payload.error());
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  auto args = morvek::restore_task_args(payload->value_or(""), (*state)->user_data_dir);
  if (!args)
    return invocation.responder.resolve(
        Json{{"success", false}, {"error", std::move(args.error())}, {"args", Json::array()}});
  invocation.responder.resolve(Json{{"success", true}, {"args", std::move(*args)}});
}

void get_app_settings(shell::App& app, shell::Invocation& invocation) {
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  invocation.responder.resolve(
      Json{{"success", true}, {"settings", normalize_app_settings(read_app_settings((*state)->user_data_dir))}});
}

void save_app_settings(shell::App& app, shell::Invocation& invocation) {
  const Json settings = raw_arg(invocation, "settings", Json::object());
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  auto saved = morvek::save_app_settings((*state)->user_data_dir, settings);
  if (!saved) return invocation.responder.resolve(failure(std::move(saved.error())));
  invocation.responder.resolve(Json{{"success", true},
                                    {"settings", normalize_app_settings(*saved)},
                                    {"browsers", detected_browsers_json(discover_browsers())},
                                    {"downloadUrl", browser_download_url}});
}

void detect_browsers(shell::App& app, shell::Invocation& invocation) {
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  const auto selected = configured_browser_path((*state)->user_data_dir);
  invocation.responder.resolve(Json{{"success", true},
                                    {"browsers", detected_browsers_json(discover_browsers())},
                                    {"selectedBrowserPath", selected ? path_text(*selected) : std::string()},
                                    {"downloadUrl", browser_download_url}});
}

void select_browser_file(shell::App& app, shell::Invocation& invocation) {
  shell::PathDialogOptions options;
  options.kind = shell::PathDialogKind::open_file;
  options.title = "选择浏览器";
  // Linux executables carry no extension: the dialog offers the files the user may run.
  options.filters = {{"浏览器可执行文件", {"*"}}};
  options.executables_only = true;
  app.pick_path_async(options, after_dialog(app, invocation, [](const std::optional<std::string>& picked) {
    if (!picked || picked->empty()) return Json{{"success", false}, {"canceled", true}};
    const auto resolved = resolve_browser_path(*picked);
    if (!resolved) return failure("请选择 Chrome、Edge 或 Chromium 的可执行文件。");
    return Json{{"success", true}, {"path", path_text(*resolved)}};
  }));
}

}  // namespace morvek::commands
