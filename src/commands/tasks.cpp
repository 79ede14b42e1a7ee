/*
 * Handlers for the Python task, its protected arguments, the application settings and the choice
 * of browser. A run is set up on the calling thread, then supervised from start to end on one
 * blocking pool thread; meanwhile the state, stop and input commands reach the same task through
 * the shared TaskRuntime. Settings are read from and written under the user data folder and are
 * normalized before the page sees them. Task events go to the page through a sink bound to the
 * application.
 */
#include "commands/tasks.h"


#include "app_state/app_state.h"
#include "commands/task_events.h"
#include "platform/process.h"
#include "plugins/plugin_manager.h"
#include "tasks/app_settings.h"
#include "tasks/browser_detection.h"
#include "tasks/protected_args.h"
#include "tasks/run_request.h"
#include "tasks/task_args.h"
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
  // The error names the command, the key and the type received, and ends the command before any
  // later step runs.
  if (!value->is_array())
    return fail(invalid_args_text(invocation.command, key,
                                  fmt::format("invalid type: {}, expected a sequence", json_type_text(*value))));
  return std::move(*value);
}

// The member as the page sent it, null included; absent gives `fallback`.
Json raw_arg(const shell::Invocation& invocation, std::string_view key, Json fallback) {
  // Arguments that are not an object at all give the fallback too, so callers need no check of
  // their own.
  if (!invocation.args.is_object()) return fallback;
  const auto found = invocation.args.find(key);
  return found == invocation.args.end() ? fallback : *found;
}

// A provider run that threw is reported as the task thread's failure, not the command's.
std::string task_thread_failure_text(const std::string&, const char* cause) {
  // The cause may be null, and appending a null pointer to a string is undefined, so a fixed text
  // takes its place.
  return std::string("任务线程失败：") + (cause ? cause : "未知错误");
}

}  // namespace

Result<Answer> get_python_process_state(shell::App& app, shell::Invocation& invocation) {
  const auto runtime = MORVEK_TRY(required_state<TaskRuntime>(app, invocation, "runtime"));
  return task_state_json(current_task_state(*runtime));
}

Result<Answer> stop_python_process(shell::App& app, shell::Invocation& invocation) {
  const auto runtime = MORVEK_TRY(required_state<TaskRuntime>(app, invocation, "runtime"));
  // The stop request gets a sink of its own, bound to the same application as the run's sink, so
  // its events reach the same page channel.
  return stop_outcome_json(request_task_stop(*runtime, app_task_event_sink(app)));
}

Result<Answer> send_python_input(shell::App& app, shell::Invocation& invocation) {
  // Passed on still optional, so absent text stays distinct from empty text for queue_task_input.
  const auto text = MORVEK_TRY(optional_arg<std::string>(invocation, "text"));
  const auto runtime = MORVEK_TRY(required_state<TaskRuntime>(app, invocation, "runtime"));
  // A script that does not read its input must not hold a command thread: the call is
  // answered once its bytes are written, and the waiting for that happens on the blocking pool.
  queue_task_input(
      platform::system_process_ops(), runtime->slot, text,
      [responder = share_responder(invocation)](const StopOutcome& outcome) {
        // The responder is shared because this may run after the handler has returned. It gives
        // the call's answer, which is why the handler itself returns answered_later.
        responder->resolve(stop_outcome_json(outcome));
      },
      [&app](std::function<void()> work) { app.spawn_blocking(std::move(work)); });
  return answered_later;
}

Result<Answer> run_python_command(shell::App& app, shell::Invocation& invocation) {
  const auto command = MORVEK_TRY(required_arg<std::string>(invocation, "command"));
  const Json args = MORVEK_TRY(optional_array_arg(invocation, "args"));
  // Only an absent member becomes {}; an explicit null reaches the setup as null.
  const Json options = raw_arg(invocation, "options", Json::object());
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  const auto manager = MORVEK_TRY(required_state<PluginManager>(app, invocation, "manager"));
  auto runtime = MORVEK_TRY(required_state<TaskRuntime>(app, invocation, "runtime"));

  auto setup = set_up_run(*state, *manager, *runtime, command, args, options);
  // Setup is finished before anything is queued, so its failure is answered at once and no pool
  // thread is taken.
  if (!setup) return failure(std::move(setup.error()));

  // The child is tied to the thread that supervises it, so the whole run stays on one thread
  // of the blocking pool; the command's worker is free meanwhile.
  return answer_from_blocking_pool(
      app, invocation,
      [&app, runtime = std::move(runtime), run = std::make_shared<RunSetup>(std::move(*setup))] {
        // Blocks until the run is over. The setup sits behind a shared pointer, so copying the
        // closure copies no setup, and the request stays valid throughout the run.
        const RunCommandResult result =
            run_python_task(runtime->max_output_bytes, runtime->slot, run->request, app_task_event_sink(app));
        // Has to follow the run: the file belongs to its setup, and removing it earlier could take
        // it from a script still at work.
        remove_doc_id_file(*run);
        return run_command_result_json(result);
      },
      task_thread_failure_text);
}

Result<Answer> protect_task_args(shell::App&, shell::Invocation& invocation) {
  const Json args = MORVEK_TRY(optional_array_arg(invocation, "args"));
  // The arguments are turned into texts first, so what gets protected is a list of strings
  // whatever JSON values the page sent.
  auto payload = morvek::protect_task_args(task_arg_texts(args));
  if (!payload) return failure(std::move(payload.error()));
  return Json{{"success", true}, {"payload", std::move(*payload)}};
}

Result<Answer> restore_task_args(shell::App& app, shell::Invocation& invocation) {
  const auto payload = MORVEK_TRY(optional_arg<std::string>(invocation, "payload"));
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  auto args = morvek::restore_task_args(payload.value_or(""), state->user_data_dir);
  // A failure still carries an empty "args" array, so the page can read that member in either
  // case.
  if (!args) return Json{{"success", false}, {"error", std::move(args.error())}, {"args", Json::array()}};
  return Json{{"success", true}, {"args", std::move(*args)}};
}

Result<Answer> get_app_settings(shell::App& app, shell::Invocation& invocation) {
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  // Normalized on reading as well as after saving, so the page gets the same shape whatever the
  // stored settings hold.
  return Json{{"success", true}, {"settings", normalize_app_settings(read_app_settings(state->user_data_dir))}};
}

Result<Answer> save_app_settings(shell::App& app, shell::Invocation& invocation) {
  const Json settings = raw_arg(invocation, "settings", Json::object());
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  auto saved = morvek::save_app_settings(state->user_data_dir, settings);
  if (!saved) return failure(std::move(saved.error()));
  // Answers with what the save returned, not with what the page sent. Browsers are searched for
  // again after the save, so the page can refresh its list from this one answer.
  return Json{{"success", true},
              {"settings", normalize_app_settings(*saved)},
              {"browsers", detected_browsers_json(discover_browsers())},
              {"downloadUrl", browser_download_url}};
}

Result<Answer> detect_browsers(shell::App& app, shell::Invocation& invocation) {
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  // Without a configured browser the page gets an empty string, not null, as
  // "selectedBrowserPath".
  const auto selected = configured_browser_path(state->user_data_dir);
  return Json{{"success", true},
              {"browsers", detected_browsers_json(discover_browsers())},
              {"selectedBrowserPath", selected ? path_text(*selected) : std::string()},
              {"downloadUrl", browser_download_url}};
}

Result<Answer> select_browser_file(shell::App& app, shell::Invocation& invocation) {
  shell::PathDialogOptions options;
  options.kind = shell::PathDialogKind::open_file;
  options.title = "选择浏览器";
  // Linux executables carry no extension: the dialog offers the files the user may run.
  options.filters = {{"浏览器可执行文件", {"*"}}};
  options.executables_only = true;
  app.pick_path_async(options, after_dialog(app, invocation, [](const std::optional<std::string>& picked) {
    // As with plugin packages, closing the dialog is reported as canceled and without an error
    // text.
    if (!picked || picked->empty()) return Json{{"success", false}, {"canceled", true}};
    // The choice must resolve to a browser, and the page gets the resolved path, which may differ
    // from the picked one. This handler stores nothing itself; the path only goes back in the
    // answer.
    const auto resolved = resolve_browser_path(*picked);
    if (!resolved) return failure("请选择 Chrome、Edge 或 Chromium 的可执行文件。");
    return Json{{"success", true}, {"path", path_text(*resolved)}};
  }));
  return answered_later;
}

}  // namespace morvek::commands
