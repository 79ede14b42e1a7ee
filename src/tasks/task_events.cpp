/*
 * Gives run states their JSON form and end statuses their fixed words.
 */
#include "tasks/task_events.h"

namespace morvek {

std::string_view task_end_status_text(TaskEndStatus status) {
  switch (status) {
    case TaskEndStatus::finished: return "finished";
    case TaskEndStatus::stopped: return "stopped";
    case TaskEndStatus::failed: return "failed";
  }
  // Reached only by a value outside the enumerators, which then counts as a failure.
  return "failed";
}

nlohmann::json task_state_json(const TaskStateSnapshot& snapshot) {
  nlohmann::json state{
      {"running", snapshot.running},
      {"stopping", snapshot.stopping},
      {"providerId", snapshot.provider_id},
      {"taskId", snapshot.task_id},
      {"startedAt", snapshot.started_at},
  };
  // Without an end status the key is absent, not null, so its presence marks a run's end.
  if (snapshot.last_status) state["lastStatus"] = std::string(task_end_status_text(*snapshot.last_status));
  return state;
}

}  // namespace morvek
