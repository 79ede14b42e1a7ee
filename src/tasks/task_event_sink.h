#pragma once
// The task event sink that reaches the page: task states as `python-process-state`, output
// and notices as `python-log`.
#include "shell/shell.h"
#include "tasks/task_events.h"

namespace morvek {

// Emits `python-process-state` with the snapshot's members.
void emit_python_process_state(shell::App& app, const TaskStateSnapshot& snapshot);

// One event to the page. Structured log records are dropped: the page reads those lines from
// the output text itself. A failure to emit is dropped.
void forward_task_event(shell::App& app, const TaskEvent& event);

// A sink bound to the application, which must outlive every clone of it.
TaskEventSink make_task_event_sink(shell::App& app);

}  // namespace morvek
