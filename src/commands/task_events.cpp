/*
 * Binds the application by reference into an event emitter and wraps that in a task sink.
 */
#include "commands/task_events.h"

namespace morvek {

PageEventEmitter page_event_emitter(shell::App& app) {
  return [&app](const std::string& event, nlohmann::json payload) { (void)app.emit(event, std::move(payload)); };
}

TaskEventSink app_task_event_sink(shell::App& app) { return make_task_event_sink(page_event_emitter(app)); }

}  // namespace morvek
