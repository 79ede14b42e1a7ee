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

struct Forward {
  shell::App& app;
  void operator()(const TaskEvent::State& state) const {
    emit_python_process_state(app, state.snapshot);
  }
  void operator()(const TaskEvent::Output& output) const { app.emit("python-log", output.text); }
  void operator()(const TaskEvent::StructuredLog&) const {}
  void operator()(const TaskEvent::Notice& notice) const {
    std::string line(notice_prefix(notice.level));
    line += notice.message;
    line += '\n';
    app.emit("python-log", std::move(line));
  }
};

}  // namespace

void emit_python_process_state(shell::App& app, const TaskStateSnapshot& snapshot) {
  try {
    app.emit("python-process-state", task_state_json(snapshot));
  } catch (const std::exception&) {
  }
}

void forward_task_event(shell::App& app, const TaskEvent& event) {
  // Emitting is fire-and-forget: nothing a page event does may disturb the run.
  try {
    std::visit(Forward{app}, event.detail);
  } catch (const std::exception&) {
  }
}

TaskEventSink make_task_event_sink(shell::App& app) {
  return [&app](const TaskEvent& event) { forward_task_event(app, event); };
}

}  // namespace morvek
