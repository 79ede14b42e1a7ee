#pragma once
// The state of the task slot as the page and the host's guards see it.
#include "tasks/task_events.h"
#include "tasks/task_runtime.h"

namespace morvek {

// Locks the slot and copies it: running while a task occupies the slot, from the moment the
// runner filled it until the child has exited and both output readers have finished.
TaskStateSnapshot current_task_state(TaskSlot& slot);
TaskStateSnapshot current_task_state(const TaskRuntime& runtime);

// The snapshot of a slot whose lock the caller holds.
TaskStateSnapshot snapshot_of(const TaskSlotState& task);

}  // namespace morvek
