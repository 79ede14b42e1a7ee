#pragma once
// Task events to the page through the shell's event channel.
#include "shell/shell.h"
#include "tasks/task_event_sink.h"

namespace morvek {

// The shell's `emit`, a failure dropped.
PageEventEmitter page_event_emitter(shell::App& app);

// A sink bound to the application, which must outlive every clone of it.
TaskEventSink app_task_event_sink(shell::App& app);

}  // namespace morvek
