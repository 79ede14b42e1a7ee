#pragma once
// Runs one provider script as a child process of the host and returns its outcome: the
// environment, the job that owns every process of the run, the task slot, the output readers,
// the wait, the clean-up, and the start and end events.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/process.h"
#include "tasks/launch_request.h"
#include "tasks/task_events.h"
#include "tasks/task_result.h"
#include "tasks/task_runtime.h"

namespace morvek {

// Once the child and every other process of its job have ended, the readers get this long to
// drain the pipes. Only a process outside the run (one that was handed a copy of a pipe) can
// still hold them open; it must not keep the slot busy.
inline constexpr std::chrono::seconds reader_drain_limit{2};

// Must run on the thread that supervises the child until the end (a blocking-pool thread):
// the run's keeper is tied to it by its parent-death signal. Never fails: every failure is an answer.
RunCommandResult run_python_task(std::size_t max_output_bytes, const std::shared_ptr<TaskSlot>& slot,
                                 const TaskLaunchRequest& request, const TaskEventSink& sink,
                                 const platform::ProcessOps& ops = platform::system_process_ops());

// The stop-marker path of a run: the request's, else a file named after the task id in the
// folder runtime/stops of the user data directory.
std::filesystem::path stop_marker_path(const TaskLaunchRequest& request);

}  // namespace morvek
