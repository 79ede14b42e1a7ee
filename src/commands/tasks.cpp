#include "commands/tasks.h"

#include "platform/process.h"
#include "tasks/task_event_sink.h"
#include "tasks/task_input.h"
#include "tasks/task_runtime.h"
#include "tasks/task_state.h"
#include "tasks/task_stop.h"

namespace morvek::commands {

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
  const StopOutcome outcome = send_task_input(platform::system_process_ops(), *(*runtime)->shared, *text);
  invocation.responder.resolve(stop_outcome_json(outcome));
}

}  // namespace morvek::commands
