#pragma once
#include "commands/command.h"

namespace morvek::commands {

// The state of the task slot: `running`, `stopping`, `providerId`, `taskId`, `startedAt`.
Result<Answer> get_python_process_state(shell::App& app, shell::Invocation& invocation);

// A cooperative stop of the running task.
Result<Answer> stop_python_process(shell::App& app, shell::Invocation& invocation);

// Input for the running task: the argument `text`, or a line feed without it.
Result<Answer> send_python_input(shell::App& app, shell::Invocation& invocation);

// Resolves a provider's command text and runs its script on the blocking pool; answers the
// run's result, or {success: false, error} when the request fails before the runner starts.
Result<Answer> run_python_command(shell::App& app, shell::Invocation& invocation);

// The argument list (`args`) protected for the current user, as {success, payload}.
Result<Answer> protect_task_args(shell::App& app, shell::Invocation& invocation);

// The list of a `payload`, as {success, args}; a failure still answers `args` [].
Result<Answer> restore_task_args(shell::App& app, shell::Invocation& invocation);

// The normalised settings: {success: true, settings}.
Result<Answer> get_app_settings(shell::App& app, shell::Invocation& invocation);

// Stores the browser choice of `settings`; answers the settings, the browsers found and the
// download page.
Result<Answer> save_app_settings(shell::App& app, shell::Invocation& invocation);

// The browsers found, the configured one ("" without one) and the download page.
Result<Answer> detect_browsers(shell::App& app, shell::Invocation& invocation);

// Lets the user pick a browser executable; the choice is not stored.
Result<Answer> select_browser_file(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
