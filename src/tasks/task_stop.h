#pragma once
// Stopping the running script. A stop from the page or the menu is cooperative first: the
// stop marker that the script watches is written, and only a script still running after the
// grace period has its process tree killed. Closing the window or quitting kills at once and
// waits for the run to leave the slot.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tasks/stop_outcome.h"
#include "tasks/task_events.h"
#include "tasks/task_runtime.h"
#include "util/result.h"

namespace morvek {

// Marks the running task as stopping, writes its stop marker and starts the watchdog. When
// the marker cannot be written the tree is killed at once.
StopOutcome request_task_stop(const TaskRuntime& runtime, const TaskEventSink& sink);

// The watchdog's body: after the grace period, kills run `run_id` if it is still in the slot
// with the same process and its stop flag still set.
void stop_watchdog(TaskRuntime runtime, TaskEventSink sink, std::uint64_t run_id, std::uint32_t pid);

// Withdraws the stop flag of run `run_id` after a failed kill, so the user can try again;
// the new snapshot when the flag was set.
std::optional<TaskStateSnapshot> clear_stop_request(TaskSlot& slot, std::uint64_t run_id);

// Kills the running task at once and waits, up to the runtime's stop wait limit, until its run
// has left the slot. Success means no task runs any more; the error text is for the user.
// Sends no events.
Status stop_task_and_wait(const TaskRuntime& runtime);

// The refusal when a killed run has not left the slot within `wait_limit`.
std::string stop_wait_exceeded_text(std::chrono::milliseconds wait_limit);

// Writes the four bytes "stop" to the marker, creating its folder.
Status write_stop_marker(const std::filesystem::path& path);

}  // namespace morvek
