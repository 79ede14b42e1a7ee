/*
 * Copies the slot's current task into a plain value that stays usable once the lock is released.
 * Both overloads of current_task_state end in snapshot_of, and an empty slot gives the default
 * snapshot.
 */
#include "tasks/task_state.h"

namespace morvek {

TaskStateSnapshot snapshot_of(const TaskSlotState& task) {
  TaskStateSnapshot snapshot;
  if (!task.current) return snapshot;
  snapshot.running = true;
  snapshot.stopping = task.current->stop_requested;
  snapshot.provider_id = task.current->provider_id;
  snapshot.task_id = task.current->task_id;
  snapshot.started_at = task.current->started_at;
  return snapshot;
}

TaskStateSnapshot current_task_state(TaskSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return snapshot_of(slot.task);
}

TaskStateSnapshot current_task_state(const TaskRuntime& runtime) {
  return current_task_state(*runtime.slot);
}

}  // namespace morvek
