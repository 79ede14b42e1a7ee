#pragma once
// The task event sink that reaches the page: task states as `python-process-state`, output
// and notices as `python-log`.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tasks/task_events.h"

namespace morvek {

// The page's event channel: one named event with its payload. What it answers is not
// awaited; the sink drops a failure, and anything it throws.
using PageEventEmitter = std::function<void(const std::string& event, nlohmann::json payload)>;

// One event to the page. Structured log records are dropped: the page reads those lines from
// the output text itself.
void forward_task_event(const PageEventEmitter& emit, const TaskEvent& event);

// A sink that sends every event it takes to `emit`.
TaskEventSink make_task_event_sink(PageEventEmitter emit);

}  // namespace morvek
