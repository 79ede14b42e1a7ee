/*
 * Ends a running task in two ways that share the slot's mutex, stop flag and condition variable.
 * request_task_stop sets the flag, writes the marker and leaves a detached stop_watchdog to kill
 * the tree after the grace period; stop_task_and_wait kills first and then waits on run_ended.
 * Both copy what they need out of the slot under the lock, and the kill itself runs without it.
 * After a failed kill clear_stop_request takes the flag back, since a later request_task_stop
 * would otherwise be answered as already stopping.
 */
#include "tasks/task_stop.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>
#include <thread>

#include "platform/atomic_write.h"
#include "tasks/task_error.h"
#include "tasks/task_state.h"

namespace morvek {
namespace {

constexpr std::string_view no_task_text = "没有正在运行的任务";

// What a stop needs from the slot, copied under the lock so that the later steps do not read a
// slot that may have changed.
struct Target {
  std::uint64_t run_id = 0;
  std::uint32_t pid = 0;
  JobHandle job;
  std::filesystem::path stop_file;
};

bool kill_tree(const TaskRuntime& runtime, const JobHandle& job, std::uint32_t pid) {
  // An unset kill_process counts as a failed kill, so callers take their failure path.
  return runtime.kill_process && (*runtime.kill_process)(job, pid);
}

void report_stop_failure(const TaskRuntime& runtime, const TaskEventSink& sink, std::uint64_t run_id,
                         const std::string& message) {
  const auto snapshot = clear_stop_request(*runtime.slot, run_id);
  // None means that this run has left the slot or its flag was already withdrawn; neither event is
  // sent then.
  if (!snapshot) return;
  auto info = classify_task_error(message, "TASK_STOP_FAILED", true);
  sink(TaskEvent{TaskEvent::Notice{message, task_error_json(info), NoticeLevel::error}});
  sink(TaskEvent{TaskEvent::State{*snapshot}});
}

// The cooperative stop could not be set up: the tree is killed at once instead.
StopOutcome stop_by_kill(const TaskRuntime& runtime, const TaskEventSink& sink, const Target& target,
                         std::string_view cause, const std::string& error) {
  if (kill_tree(runtime, target.job, target.pid))
    return StopOutcome{
        .error = std::string(cause) + "，已改为发送终止信号：" + error, .success = true, .stopping = true};
  const std::string message = std::string(cause) + "，且无法终止任务进程：" + error;
  report_stop_failure(runtime, sink, target.run_id, message);
  return StopOutcome{.error = message};
}

}  // namespace

Status write_stop_marker(const std::filesystem::path& path) {
  // Written atomically, so a script that sees the marker never reads it half written.
  return write_file_atomic(path, "stop");
}

StopOutcome request_task_stop(const TaskRuntime& runtime, const TaskEventSink& sink) {
  TaskSlot& slot = *runtime.slot;
  Target target;
  {
    std::lock_guard lock(slot.mutex);
    auto& current = slot.task.current;
    if (!current) return StopOutcome{.error = std::string(no_task_text)};
    // A repeated request succeeds without a second marker, event or watchdog.
    if (current->stop_requested) return StopOutcome{.success = true, .stopping = true};
    current->stop_requested = true;
    target = Target{current->run_id, current->pid, current->job, current->stop_file};
  }
  // Sent after the lock is released: current_task_state locks the same mutex itself.
  sink(TaskEvent{TaskEvent::State{current_task_state(slot)}});

  if (auto written = write_stop_marker(target.stop_file); !written)
    return stop_by_kill(runtime, sink, target, "停止标记写入失败", written.error());
  try {
    // std::thread copies its arguments, so the detached watchdog does not refer to the caller's
    // runtime and sink objects.
    std::thread(stop_watchdog, runtime, sink, target.run_id, target.pid).detach();
  } catch (const std::exception& error) {
    return stop_by_kill(runtime, sink, target, "无法启动停止等待线程", error.what());
  }
  return StopOutcome{.success = true, .stopping = true, .cooperative = true};
}

void stop_watchdog(TaskRuntime runtime, TaskEventSink sink, std::uint64_t run_id, std::uint32_t pid) {
  TaskSlot& slot = *runtime.slot;
  JobHandle job;
  {
    std::unique_lock lock(slot.mutex);
    // A later run in the slot or a withdrawn flag makes this false, which keeps the watchdog from
    // killing a run it was not started for.
    const auto same_run = [&] {
      const auto& current = slot.task.current;
      return current && current->run_id == run_id && current->pid == pid && current->stop_requested;
    };
    // The slot's condition variable ends the wait early when the run leaves the slot, so no
    // watchdog outlives its run by the whole grace period.
    slot.run_ended.wait_for(lock, runtime.stop_grace, [&] { return !same_run(); });
    // The wait also returns when the grace period is over, so this check tells the two endings
    // apart. The lock is still held, so the job copied next belongs to the checked run.
    if (!same_run()) return;
    job = slot.task.current->job;
  }
  if (kill_tree(runtime, job, pid)) return;
  job.reset();
  report_stop_failure(runtime, sink, run_id, "任务在停止宽限期内未退出，强制终止失败；可再次尝试停止。");
}

std::optional<TaskStateSnapshot> clear_stop_request(TaskSlot& slot, std::uint64_t run_id) {
  std::lock_guard lock(slot.mutex);
  auto& current = slot.task.current;
  // The run id keeps a late failure of one run from clearing the flag of the next.
  if (!current || current->run_id != run_id || !current->stop_requested) return std::nullopt;
  current->stop_requested = false;
  return snapshot_of(slot.task);
}

Status stop_task_and_wait(const TaskRuntime& runtime) {
  TaskSlot& slot = *runtime.slot;
  std::optional<std::string> pending;
  Target target;
  {
    std::lock_guard lock(slot.mutex);
    auto& current = slot.task.current;
    if (!current) {
      pending = std::string(no_task_text);
    } else {
      current->stop_requested = true;
      // No stop file is taken, because this path kills without writing a marker.
      target = Target{current->run_id, current->pid, current->job, {}};
    }
  }
  if (!pending) {
    const bool killed = kill_tree(runtime, target.job, target.pid);
    // The job's last reference must not be held while waiting: it keeps the leader unreaped.
    target.job.reset();
    if (!killed) {
      clear_stop_request(slot, target.run_id);
      pending = "无法停止当前任务，请稍后重试。";
    }
  }
  // A pending error counts only while a task is running. With an empty slot, or a run that ended
  // although its kill failed, control goes on to the wait, which finds the slot empty and reports
  // success.
  if (pending && current_task_state(slot).running) return fail(*pending);

  std::unique_lock lock(slot.mutex);
  const bool emptied = slot.run_ended.wait_for(lock, runtime.stop_wait_limit, [&] { return !slot.task.current; });
  if (emptied) return {};
  return fail(stop_wait_exceeded_text(runtime.stop_wait_limit));
}

std::string stop_wait_exceeded_text(std::chrono::milliseconds wait_limit) {
  // Whole seconds as they are ("5 秒"), a shorter limit with its fraction ("0.3 秒").
  return fmt::format("任务进程未能在 {:g} 秒内完全退出；为避免后台任务继续写入，已取消退出。请再次尝试停止任务。",
                     static_cast<double>(wait_limit.count()) / 1000.0);
}

}  // namespace morvek
