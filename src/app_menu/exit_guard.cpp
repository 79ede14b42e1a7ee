#include "app_menu/exit_guard.h"

#include "app_state/app_state.h"
#include "tasks/task_state.h"
#include "tasks/task_stop.h"

namespace morvek {
namespace {

bool task_running(shell::App& app) {
  const auto runtime = app.state<TaskRuntime>();
  return runtime && current_task_state(*runtime).running;
}

// The application is ending whatever the guards decided (the File menu's quit does not ask):
// a task's child dies with the host through its parent-death signal, but its own children
// would live on, so the whole process tree goes now. The stop flag is set first, as a stop
// sets it, so the run answers as stopped by the user rather than as a failed script.
void end_task_with_application(shell::App& app) {
  const auto runtime = app.state<TaskRuntime>();
  if (!runtime) return;
  JobHandle job;
  std::uint32_t pid = 0;
  {
    std::lock_guard lock(runtime->slot->mutex);
    auto& current = runtime->slot->task.current;
    if (!current) return;
    current->stop_requested = true;
    job = current->job;
    pid = current->pid;
  }
  if (runtime->kill_process) (void)(*runtime->kill_process)(job, pid);
}

}  // namespace

bool confirm_stop_running_task(shell::App& app) {
  shell::MessageOptions dialog;
  dialog.title = "任务仍在运行";
  dialog.message = "当前迁移任务尚未完成。\n\n立即退出会停止任务；已完成文件和 checkpoint 会保留，下次可继续。";
  dialog.level = shell::MessageLevel::warning;
  dialog.buttons = std::make_pair(std::string("停止任务并退出"), std::string("继续运行"));
  dialog.refuse_first = true;
  return app.show_message(dialog);
}

void show_exit_blocked(shell::App& app, const std::string& message) {
  shell::MessageOptions dialog;
  dialog.title = "无法安全退出";
  dialog.message = message;
  dialog.level = shell::MessageLevel::error;
  (void)app.show_message(dialog);
}

void guard_window_close(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  if (!task_running(app)) return;
  // Held before asking, so the window stays whatever the answer.
  event.prevent_close();
  if (!confirm_stop_running_task(app)) return;
  const auto runtime = app.state<TaskRuntime>();
  if (auto stopped = stop_task_and_wait(*runtime); !stopped) return show_exit_blocked(app, stopped.error());
  (void)window.destroy();
}

void handle_run_event(shell::App& app, shell::RunEvent& event) {
  if (event.kind == shell::RunEvent::Kind::exit) return end_task_with_application(app);
  if (event.kind != shell::RunEvent::Kind::exit_requested) return;
  const auto guard = app.state<ExitGuardState>();
  if (guard && guard->exit_confirmed) return;
  if (!task_running(app)) return;
  event.prevent_exit();
  if (!confirm_stop_running_task(app)) return;
  const auto runtime = app.state<TaskRuntime>();
  if (auto stopped = stop_task_and_wait(*runtime); !stopped) return show_exit_blocked(app, stopped.error());
  if (guard) guard->exit_confirmed = true;
  app.exit(0);
}

}  // namespace morvek
