/*
 * Turns task events into named page events. The sink owns its emitter and hands each event to one
 * visitor, which picks the page event by the kind of detail held and gives notices a prefix and a
 * line feed so that they read as log lines.
 */
#include "tasks/task_event_sink.h"

#include <exception>

namespace morvek {
namespace {

std::string_view notice_prefix(NoticeLevel level) {
  switch (level) {
    case NoticeLevel::information: return "";
    case NoticeLevel::error: return "错误：";
    case NoticeLevel::warning: return "警告：";
  }
  return "警告：";
}

// Borrows the emitter for a single visit. A new event kind needs its own overload here, or
// std::visit does not compile.
struct Forward {
  const PageEventEmitter& emit;
  void operator()(const TaskEvent::State& state) const {
    emit("python-process-state", task_state_json(state.snapshot));
  }
  void operator()(const TaskEvent::Output& output) const { emit("python-log", output.text); }
  void operator()(const TaskEvent::StructuredLog&) const {}
  void operator()(const TaskEvent::Notice& notice) const {
    std::string line(notice_prefix(notice.level));
    line += notice.message;
    line += '\n';
    emit("python-log", std::move(line));
  }
};

}  // namespace

void forward_task_event(const PageEventEmitter& emit, const TaskEvent& event) {
  // Emitting is fire-and-forget: nothing a page event does may disturb the run.
  try {
    std::visit(Forward{emit}, event.detail);
  } catch (const std::exception&) {
  }
}

TaskEventSink make_task_event_sink(PageEventEmitter emit) {
  return [emit = std::move(emit)](const TaskEvent& event) { forward_task_event(emit, event); };
}

}  // namespace morvek
