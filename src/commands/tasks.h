#pragma once
#include "commands/command.h"

namespace morvek::commands {

// The state of the task slot: `running`, `stopping`, `providerId`, `taskId`, `startedAt`.
void get_python_process_state(shell::App& app, shell::Invocation& invocation);

// A cooperative stop of the running task.
void stop_python_process(shell::App& app, shell::Invocation& invocation);

// Input for the running task: the argument `text`, or a line feed without it.
void send_python_input(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
