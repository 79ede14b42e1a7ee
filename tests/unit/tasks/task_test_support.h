/*
 * Runs Python task scripts through run_python_task and judges them by the events they give and by
 * what /proc shows of their processes. The fixture builds a request, runs it on this thread or
 * another, and hands over a sink that appends to a record guarded by a mutex. Tests block on that
 * record's condition variable and then read copies of it. Teardown first reports a run that still
 * holds the slot, then ends it, and last looks for surviving processes and stop files.
 */
#pragma once
// What the task tests share: the Python interpreter and scripts, a sink that records events,
// process checks, and a fixture that runs scripts through the runner.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "task_scripts.h"
#include "tasks/process_tree.h"
#include "tasks/task_runner.h"
#include "tasks/task_runtime.h"
#include "tasks/task_state.h"
#include "test_support/temp_dir.h"

namespace morvek {

using namespace std::chrono_literals;

// Gone: no such process, or a zombie (this machine's init does not reap orphans).
inline bool process_gone(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ')', so the state is found from the
  // last ')'. In "42 (sh) Z 1" that is index 6, and the state is at 8. A missing process gives
  // empty text and counts as gone.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

inline bool wait_until_gone(std::uint32_t pid, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Looks before it checks the time, so even a limit of zero gives one look.
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Ends a process a test left behind on purpose (one outside the task's process group).
inline void kill_leftover(std::uint32_t pid) {
  // The test for 0 matters because kill with pid 0 signals the caller's own process group, and
  // running_pid gives 0 when there is no run.
  if (pid > 0 && !process_gone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Records every event; clones share one record, which outlives the test when a watchdog
// still holds a clone.
class RecordingSink {
 public:
  TaskEventSink sink() const {
    return [record = record_](const TaskEvent& event) {
      {
        std::lock_guard lock(record->mutex);
        // The mutex is not recursive, so an observer that calls events() or another reader of this
        // sink would deadlock.
        if (record->on_event) record->on_event(event);
        record->events.push_back(event);
      }
      record->changed.notify_all();
    };
  }

  std::vector<TaskEvent> events() const {
    std::lock_guard lock(record_->mutex);
    return record_->events;
  }

  // Called under the record's lock with each event before it is stored.
  void on_event(std::function<void(const TaskEvent&)> observe) {
    std::lock_guard lock(record_->mutex);
    record_->on_event = std::move(observe);
  }

  // `done` runs under the lock too and must look at the vector it is given, not call back into the
  // sink. False means the limit passed with the condition still unmet.
  bool wait_for(const std::function<bool(const std::vector<TaskEvent>&)>& done,
                std::chrono::milliseconds limit = 10s) const {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, limit, [&] { return done(record_->events); });
  }

  std::vector<TaskStateSnapshot> states() const {
    std::vector<TaskStateSnapshot> found;
    for (const auto& event : events())
      if (const auto* state = std::get_if<TaskEvent::State>(&event.detail)) found.push_back(state->snapshot);
    return found;
  }

  std::vector<TaskEvent::Notice> notices() const {
    std::vector<TaskEvent::Notice> found;
    for (const auto& event : events())
      if (const auto* notice = std::get_if<TaskEvent::Notice>(&event.detail)) found.push_back(*notice);
    return found;
  }

  std::vector<std::string> outputs(OutputStream stream) const {
    std::vector<std::string> found;
    for (const auto& event : events())
      if (const auto* output = std::get_if<TaskEvent::Output>(&event.detail); output && output->stream == stream)
        found.push_back(output->text);
    return found;
  }

  std::string output_text(OutputStream stream) const {
    std::string text;
    for (const auto& piece : outputs(stream)) text += piece;
    return text;
  }

  // Waits until the output so far contains `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    return wait_for(
        [&](const std::vector<TaskEvent>& events) {
          // Both streams are joined in order of arrival, so a text split over events is found:
          // "rea" then "dy" matches "ready", even from different streams.
          std::string joined;
          for (const auto& event : events)
            if (const auto* output = std::get_if<TaskEvent::Output>(&event.detail)) joined += output->text;
          return joined.find(text) != std::string::npos;
        },
        limit);
  }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TaskEvent> events;
    std::function<void(const TaskEvent&)> on_event;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// The result points into `notices`, so the caller must keep that vector in a variable; a pointer
// into a temporary dangles once the statement ends. Null when no message has the prefix.
inline const TaskEvent::Notice* find_notice(const std::vector<TaskEvent::Notice>& notices,
                                            const std::string& prefix) {
  for (const auto& notice : notices)
    if (notice.message.starts_with(prefix)) return &notice;
  return nullptr;
}

class TaskRunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(python_interpreter().empty()) << "python3 must be on PATH";
    runtime.kill_process = std::make_shared<const ProcessKiller>(kill_process_tree);
  }

  void TearDown() override {
    EXPECT_FALSE(current_task_state(runtime).running) << "a run still holds the slot";
    // Has to come before the process search, which would otherwise also report the processes of a
    // run that is about to be killed.
    end_leftover_run();
    for (const auto pid : processes_of_this_test()) {
      ADD_FAILURE() << "process " << pid << " of the task still runs";
      kill_leftover(pid);
    }
    const auto stops = dir.path() / "runtime" / "stops";
    if (std::filesystem::exists(stops))
      for (const auto& entry : std::filesystem::directory_iterator(stops))
        ADD_FAILURE() << "left behind: " << entry.path();
  }

  TaskLaunchRequest request_for(const std::string& script, std::vector<std::string> args = {}) const {
    TaskLaunchRequest request;
    request.interpreter = python_interpreter();
    request.script = task_script(script);
    request.args = std::move(args);
    request.working_dir = request.script.parent_path();
    request.user_data_dir = dir.path();
    request.provider_id = "demo-provider";
    request.task_id = "task-1";
    request.run_id = "run-1";
    request.started_at = "2024-05-01T08:00:00Z";
    // Lies under dir, since processes_of_this_test recognises a task by this path; a test that
    // moves it elsewhere hides its processes from teardown.
    request.stop_file = dir.path() / "runtime" / "stops" / "task-1.stop";
    return request;
  }

  // The fixture keeps the run, so a test that fails half-way does not wait for it for ever.
  std::future<RunCommandResult>& start(TaskLaunchRequest request,
                                       const platform::ProcessOps& ops = platform::system_process_ops()) {
    // `ops` is captured by reference and must live until the run ends. The deque keeps the
    // returned reference valid when later runs are added.
    return runs_.emplace_back(std::async(std::launch::async, [this, request = std::move(request), &ops] {
      return run_python_task(runtime.max_output_bytes, runtime.slot, request, events.sink(), ops);
    }));
  }

  RunCommandResult run(TaskLaunchRequest request,
                       const platform::ProcessOps& ops = platform::system_process_ops()) {
    return run_python_task(runtime.max_output_bytes, runtime.slot, request, events.sink(), ops);
  }

  // Waits for the start event of a run.
  void wait_running() {
    // The whole record is searched, so an earlier run's start event also satisfies this. A failed
    // assertion returns from this function, not from the test.
    ASSERT_TRUE(events.wait_for([](const std::vector<TaskEvent>& all) {
      for (const auto& event : all)
        if (const auto* state = std::get_if<TaskEvent::State>(&event.detail); state && state->snapshot.running)
          return true;
      return false;
    }));
  }

  std::uint32_t running_pid() {
    std::lock_guard lock(runtime.slot->mutex);
    return runtime.slot->task.current ? runtime.slot->task.current->pid : 0;
  }

  TempDir dir;
  TaskRuntime runtime;
  RecordingSink events;

 private:
  // Every process of a task, grandchildren included, inherits the stop-marker path, which lies
  // in this test's folder.
  std::vector<std::uint32_t> processes_of_this_test() const {
    const std::string needle = "MORVEK_STOP_FILE=" + dir.path().string();
    std::vector<std::uint32_t> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string name = entry.path().filename().string();
      // Leaves the numeric names, which are process ids; std::stoul below would throw on a name
      // such as "self".
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      // The entries are separated by NUL bytes, which std::string holds like other characters. A
      // file that cannot be read gives empty text and no match.
      const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
      const auto pid = static_cast<std::uint32_t>(std::stoul(name));
      if (text.find(needle) != std::string::npos && !process_gone(pid)) found.push_back(pid);
    }
    return found;
  }

  // Kills what a failed test left running, with the real kill whatever the test installed.
  void end_leftover_run() {
    for (auto& run : runs_) {
      // A future whose result the test has taken is no longer valid and is skipped. The slot is
      // read anew each round, because a run may not have a process yet; with pid 0 the round just
      // waits 100 ms.
      while (run.valid() && run.wait_for(0s) != std::future_status::ready) {
        JobHandle job;
        std::uint32_t pid = 0;
        {
          // Job and pid are copied so that the lock is free again during the kill and the wait.
          std::lock_guard lock(runtime.slot->mutex);
          if (runtime.slot->task.current) {
            job = runtime.slot->task.current->job;
            pid = runtime.slot->task.current->pid;
          }
        }
        if (pid != 0) kill_process_tree(job, pid);
        run.wait_for(100ms);
      }
    }
  }

  // Declared last, so destroyed first: the destructor of a std::async future waits for its run,
  // which still uses runtime and events.
  std::deque<std::future<RunCommandResult>> runs_;
};

// The answer as the page receives it.
inline nlohmann::json answer_of(const RunCommandResult& result) { return run_command_result_json(result); }

}  // namespace morvek
