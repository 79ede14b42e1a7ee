#pragma once
// What the runner, its output readers and the stop logic report, and the sink they report
// to. The sink is called on whichever thread produced the event.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace morvek {

enum class TaskEndStatus { finished, stopped, failed };

// "finished", "stopped" or "failed".
std::string_view task_end_status_text(TaskEndStatus status);

// A copy of the slot taken under its lock; `last_status` is set only in a run's end event.
struct TaskStateSnapshot {
  bool running = false;
  bool stopping = false;
  std::string provider_id;
  std::string task_id;
  std::string started_at;
  std::optional<TaskEndStatus> last_status;
};

// `running`, `stopping`, `providerId`, `taskId`, `startedAt`, and `lastStatus` only when the
// snapshot has one.
nlohmann::json task_state_json(const TaskStateSnapshot& snapshot);

enum class OutputStream { standard_output, standard_error };

enum class NoticeLevel { information = 0, warning = 1, error = 2 };

struct TaskEvent {
  struct State {
    TaskStateSnapshot snapshot;
  };
  struct Output {
    std::string text;
    OutputStream stream = OutputStream::standard_output;
  };
  struct StructuredLog {
    std::string line;
    nlohmann::json record;
    OutputStream stream = OutputStream::standard_output;
  };
  struct Notice {
    std::string message;
    std::optional<nlohmann::json> error_info;
    NoticeLevel level = NoticeLevel::warning;
  };
  std::variant<State, Output, StructuredLog, Notice> detail;
};

// A copy is a clone: every clone reports to the same place.
using TaskEventSink = std::function<void(const TaskEvent& event)>;

}  // namespace morvek
