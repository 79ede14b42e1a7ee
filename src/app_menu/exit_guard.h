#pragma once
// Closing the window or quitting while a provider task runs would cut off a process that is
// writing the user's documents. These hooks hold the close or exit back, ask, and on consent
// end the task and wait for it before letting the window or the application go.
#include <string>

#include "shell/shell.h"

namespace morvek {

void guard_window_close(shell::App& app, shell::Window& window, shell::WindowEvent& event);
void handle_run_event(shell::App& app, shell::RunEvent& event);

// True only when the user chose "停止任务并退出".
bool confirm_stop_running_task(shell::App& app);
void show_exit_blocked(shell::App& app, const std::string& message);

}  // namespace morvek
