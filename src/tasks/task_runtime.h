#pragma once
// The single task slot: at most one provider script runs at a time. Every piece of the task
// runner, and the host's menu stop and exit guards, work on this shared state.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvek::platform {
class ProcessJob;   // every process a run starts: the child and all its descendants
class ChildInput;   // the child's standard input while it is open
}  // namespace morvek::platform

namespace morvek {

struct PendingInput;  // the input calls of one run still waiting to be written

using JobHandle = std::shared_ptr<platform::ProcessJob>;

// Ends a process tree: by its job when there is one, else by the process id. True when the
// tree was ended.
using ProcessKiller = std::function<bool(const JobHandle& job, std::uint32_t pid)>;

struct RunningTask {
  std::filesystem::path stop_file;
  std::string provider_id;
  std::string task_id;
  std::string started_at;
  std::uint64_t run_id = 0;
  JobHandle job;
  std::uint32_t pid = 0;
  std::shared_ptr<platform::ChildInput> stdin_pipe;
  bool stop_requested = false;
  std::shared_ptr<PendingInput> pending_input;
};

// What the slot holds: the run in it, if any, and the number the last run was given.
struct TaskSlotState {
  std::optional<RunningTask> current;
  std::uint64_t last_run_id = 0;
  // An application update is about to replace the program and restart it: no run may start,
  // as the restart would end it.
  bool closed_for_update = false;
  // An install_update is downloading or installing, or has installed and awaits the restart.
  bool update_installing = false;
};

// The slot with its lock; the condition variable is notified whenever a run leaves the slot.
struct TaskSlot {
  std::mutex mutex;
  std::condition_variable run_ended;
  TaskSlotState task;
};

// The task runner's settings and the one slot, shared by every copy (a watchdog holds one).
struct TaskRuntime {
  std::shared_ptr<const ProcessKiller> kill_process;
  std::size_t max_output_bytes = 33'554'432;
  std::shared_ptr<TaskSlot> slot = std::make_shared<TaskSlot>();
  // How long a cooperative stop waits before the tree is killed.
  std::chrono::seconds stop_grace{8};
  // How long closing the window or quitting waits for a killed run to leave the slot.
  std::chrono::milliseconds stop_wait_limit{5000};
};

// The run-number rule: next after `last`, wrapping around and skipping 0.
constexpr std::uint64_t next_run_id(std::uint64_t last) {
  const std::uint64_t next = last + 1;
  return next == 0 ? 1 : next;
}

}  // namespace morvek
