/*
 * Starts real Python scripts through the task runner and checks the two ways to stop them: a
 * request that returns at once with an outcome, and a blocking stop that waits for the run to give
 * up its slot. A test that starts a script first waits for a known piece of its output, so the
 * stop always meets a script that is already working. It then compares three views of the same
 * stop: the returned outcome, the recorded events and the answer from the run's future. Grace
 * period, wait limit and killer live in the shared `runtime`, so a test sets them before the call
 * that depends on them.
 */
#include "tasks/task_stop.h"

#include <gtest/gtest.h>

#include "fake_process_ops.h"
#include "task_test_support.h"
#include "tasks/task_input.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

// The helpers break the two halves of a stop separately: the marker file that asks the script to
// end, and the kill that forces it. Tests combine them to cover a failed marker, a failed kill and
// both together.
class TaskStop : public TaskRunFixture {
 protected:
  // A killer that goes through the stand-in, so a test can make the kill fail.
  void kill_through(const FailingProcessOps& ops) {
    // The lambda keeps a reference to `ops`, while `runtime` outlives the test body. Each test
    // using this therefore declares its ops before the start and collects the run's answer before
    // leaving.
    runtime.kill_process = std::make_shared<const ProcessKiller>(
        [&ops](const JobHandle& job, std::uint32_t pid) { return kill_process_tree_using(ops, job, pid); });
  }

  // Makes the marker's folder impossible to create once the run has started.
  TaskLaunchRequest request_with_blocked_marker(const std::string& script) {
    TaskLaunchRequest request = request_for(script);
    request.stop_file = dir.path() / "blocked" / "task.stop";
    return request;
  }
  // A regular file takes the name `blocked`, so no folder can be created there and
  // `blocked/task.stop` cannot be written. Call it only after the script has started.
  void block_marker_folder() { dir.write("blocked", "a file where the folder would be"); }

  void quit_input_script() {
    // Input uses the system's own process operations, not the runtime's killer, so a script can
    // still be ended normally where the kill is made to fail.
    EXPECT_TRUE(send_task_input(platform::system_process_ops(), *runtime.slot, "quit\n").success);
  }

  bool wait_for_notice(const std::string& prefix) {
    // The whole list is searched, not just the newest event, so a notice counts even if it came
    // before this call or others followed it.
    return events.wait_for([&](const auto& all) {
      for (const auto& event : all)
        if (const auto* notice = std::get_if<TaskEvent::Notice>(&event.detail);
            notice && notice->message.starts_with(prefix))
          return true;
      return false;
    });
  }

  // Reads the JSON array that the script prints after `pids `. For "pids [41, 42]\n", `at` is 0
  // and `end` is 13, so the 8 characters from offset 5 are parsed. Wait for `pids ` before
  // calling: without it `at` is npos and the offset wraps round to 4.
  std::vector<std::uint32_t> grandchildren() {
    const std::string text = events.output_text(OutputStream::standard_output);
    const std::size_t at = text.find("pids ");
    const std::size_t end = text.find('\n', at);
    std::vector<std::uint32_t> pids;
    for (const auto& pid : Json::parse(text.substr(at + 5, end - at - 5))) pids.push_back(pid.get<std::uint32_t>());
    return pids;
  }
};

TEST_F(TaskStop, WithoutATaskNothingIsStopped) {
  const StopOutcome outcome = request_task_stop(runtime, events.sink());
  EXPECT_EQ(stop_outcome_json(outcome),
            (Json{{"success", false}, {"error", "没有正在运行的任务"}, {"stopping", false}, {"cooperative", false}}));
  EXPECT_TRUE(events.events().empty());
}

TEST_F(TaskStop, CooperativeStopEndsTheRunAsStopped) {
  // If the start left this old marker in place, the script would see a stop nobody had asked for.
  // The check for "marker present at start: False" covers that.
  dir.write("runtime/stops/task-1.stop", "left by an earlier run");
  auto& running = start(request_for("cooperative_stop.py"));
  ASSERT_TRUE(events.wait_for_output("working"));

  const StopOutcome first = request_task_stop(runtime, events.sink());
  EXPECT_EQ(stop_outcome_json(first), (Json{{"success", true}, {"stopping", true}, {"cooperative", true}}));
  // A repeated request still succeeds, but `cooperative` is false because this call did not begin
  // the stop.
  const StopOutcome second = request_task_stop(runtime, events.sink());
  EXPECT_EQ(stop_outcome_json(second), (Json{{"success", true}, {"stopping", true}, {"cooperative", false}}));

  const Json answer = answer_of(running.get());
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error"], "任务已由用户停止。");
  EXPECT_EQ(answer["code"], 130);
  EXPECT_EQ(answer["errorInfo"]["code"], "TASK_STOPPED");
  EXPECT_EQ(answer["data"]["marker"], "stop");
  EXPECT_EQ(answer["data"]["stopped"], true);
  EXPECT_NE(events.output_text(OutputStream::standard_output).find("marker present at start: False"),
            std::string::npos);

  const auto states = events.states();
  ASSERT_EQ(states.size(), 3u) << "start, stopping, end; the second request sends nothing";
  EXPECT_TRUE(states[1].running);
  EXPECT_TRUE(states[1].stopping);
  EXPECT_EQ(states[2].last_status, TaskEndStatus::stopped);
}

TEST_F(TaskStop, ScriptIgnoringTheMarkerIsKilledWithItsGrandchildrenAfterTheGrace) {
  runtime.stop_grace = std::chrono::seconds(1);
  auto& running = start(request_for("ignore_stop.py"));
  ASSERT_TRUE(events.wait_for_output("pids "));
  const std::uint32_t pid = running_pid();
  const auto children = grandchildren();
  ASSERT_EQ(children.size(), 2u);

  // `cooperative` tells how the stop was asked for, not whether the script obeys, so it is true
  // even for a script that ignores the marker.
  EXPECT_TRUE(request_task_stop(runtime, events.sink()).cooperative);
  ASSERT_EQ(running.wait_for(15s), std::future_status::ready);
  const Json answer = answer_of(running.get());
  EXPECT_EQ(answer["code"], 130);
  EXPECT_EQ(answer["error"], "任务已由用户停止。");
  EXPECT_TRUE(wait_until_gone(pid));
  for (const auto child : children) EXPECT_TRUE(wait_until_gone(child)) << child;
  // A forced kill that works is not reported as a problem; only a failed one produces a notice.
  EXPECT_TRUE(events.notices().empty());
}

TEST_F(TaskStop, MarkerThatCannotBeWrittenFallsBackToAKill) {
  auto& running = start(request_with_blocked_marker("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));
  const std::uint32_t pid = running_pid();
  block_marker_folder();

  const StopOutcome outcome = request_task_stop(runtime, events.sink());
  EXPECT_TRUE(outcome.success);
  EXPECT_TRUE(outcome.stopping);
  EXPECT_FALSE(outcome.cooperative);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->starts_with("停止标记写入失败，已改为发送终止信号：")) << *outcome.error;
  // The prefix alone would pass the check above, so this demands that a cause follows the colon.
  EXPECT_GT(outcome.error->size(), std::string("停止标记写入失败，已改为发送终止信号：").size());

  const Json answer = answer_of(running.get());
  EXPECT_EQ(answer["code"], 130);
  EXPECT_EQ(events.states().back().last_status, TaskEndStatus::stopped);
  EXPECT_TRUE(wait_until_gone(pid));
}

TEST_F(TaskStop, MarkerAndKillBothFailingWithdrawTheStop) {
  FailingProcessOps failing;
  failing.fail_kill(true);
  kill_through(failing);
  auto& running = start(request_with_blocked_marker("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));
  block_marker_folder();

  const StopOutcome outcome = request_task_stop(runtime, events.sink());
  EXPECT_FALSE(outcome.success);
  EXPECT_FALSE(outcome.stopping);
  EXPECT_FALSE(outcome.cooperative);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->starts_with("停止标记写入失败，且无法终止任务进程：")) << *outcome.error;

  const auto notices = events.notices();
  const auto notice = find_notice(notices, "停止标记写入失败，且无法终止任务进程：");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->message, *outcome.error);
  EXPECT_EQ(notice->level, NoticeLevel::error);
  EXPECT_EQ((*notice->error_info)["code"], "TASK_STOP_FAILED");
  EXPECT_EQ((*notice->error_info)["retryable"], true);
  const auto states = events.states();
  // The three states are start, stopping, and running again once the stop is withdrawn.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_TRUE(states[1].stopping);
  EXPECT_TRUE(states[2].running);
  EXPECT_FALSE(states[2].stopping);
  EXPECT_FALSE(current_task_state(runtime).stopping);

  // The stop was withdrawn: a run that ends now is not a stopped one.
  quit_input_script();
  EXPECT_EQ(answer_of(running.get())["success"], true);
  EXPECT_EQ(events.states().back().last_status, TaskEndStatus::finished);
}

TEST_F(TaskStop, WatchdogWhoseKillFailsWithdrawsTheStop) {
  FailingProcessOps failing;
  failing.fail_kill(true);
  kill_through(failing);
  runtime.stop_grace = std::chrono::seconds(1);
  auto& running = start(request_for("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));

  // The marker is written, so the request succeeds. The failed kill comes only after the grace
  // period, when the caller already has its outcome, and is therefore reported as a notice.
  EXPECT_TRUE(request_task_stop(runtime, events.sink()).cooperative);
  ASSERT_TRUE(wait_for_notice("任务在停止宽限期内未退出"));
  const auto notices = events.notices();
  const auto notice = find_notice(notices, "任务在停止宽限期内未退出");
  EXPECT_EQ(notice->message, "任务在停止宽限期内未退出，强制终止失败；可再次尝试停止。");
  EXPECT_EQ(notice->level, NoticeLevel::error);
  EXPECT_EQ((*notice->error_info)["code"], "TASK_STOP_FAILED");
  // The notice and the state may be recorded one after the other, so the withdrawn state needs its
  // own wait. `back()` is valid because the notice is already in the list.
  ASSERT_TRUE(events.wait_for([](const auto& all) {
    const auto* state = std::get_if<TaskEvent::State>(&all.back().detail);
    return state && state->snapshot.running && !state->snapshot.stopping;
  }));
  EXPECT_FALSE(current_task_state(runtime).stopping);

  quit_input_script();
  EXPECT_EQ(answer_of(running.get())["success"], true);
}

TEST_F(TaskStop, StopAndWaitWithoutATaskSucceedsAtOnce) {
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_task_and_wait(runtime));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
}

TEST_F(TaskStop, StopAndWaitKillsAtOnceAndWaitsForTheSlot) {
  // With a grace period far beyond the default wait limit of 5 seconds, this stop can succeed only
  // by killing without waiting for the grace to pass.
  runtime.stop_grace = std::chrono::seconds(60);
  auto& running = start(request_for("ignore_stop.py"));
  ASSERT_TRUE(events.wait_for_output("pids "));
  const std::uint32_t pid = running_pid();
  const auto children = grandchildren();

  EXPECT_TRUE(stop_task_and_wait(runtime));
  EXPECT_FALSE(current_task_state(runtime).running);
  // Checked without waiting, since the process must already be gone when the blocking stop
  // returns.
  EXPECT_TRUE(process_gone(pid));
  for (const auto child : children) EXPECT_TRUE(wait_until_gone(child));
  EXPECT_EQ(answer_of(running.get())["code"], 130);
  EXPECT_EQ(events.states().size(), 2u) << "the stop itself sends no event";
}

TEST_F(TaskStop, StopAndWaitWhoseKillFailsKeepsTheTask) {
  FailingProcessOps failing;
  failing.fail_kill(true);
  kill_through(failing);
  auto& running = start(request_for("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));

  const Status stopped = stop_task_and_wait(runtime);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "无法停止当前任务，请稍后重试。");
  // A failed kill takes the stop flag back, so the script's normal end below counts as a success.
  EXPECT_FALSE(current_task_state(runtime).stopping);
  quit_input_script();
  EXPECT_EQ(answer_of(running.get())["success"], true);
}

TEST_F(TaskStop, StopAndWaitGivesUpWhenTheRunKeepsTheSlot) {
  // A kill that reports success but ends nothing: the run keeps the slot past the wait.
  runtime.kill_process = std::make_shared<const ProcessKiller>([](const JobHandle&, std::uint32_t) { return true; });
  auto& running = start(request_for("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));

  runtime.stop_wait_limit = 300ms;
  const Status stopped = stop_task_and_wait(runtime);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(),
            "任务进程未能在 0.3 秒内完全退出；为避免后台任务继续写入，已取消退出。请再次尝试停止任务。");
  // Unlike a failed kill, a kill that reported success leaves the stop in force. The run therefore
  // ends with 130 even though the script quits through its input.
  EXPECT_TRUE(current_task_state(runtime).stopping) << "the stop flag stays set";
  quit_input_script();
  EXPECT_EQ(answer_of(running.get())["code"], 130);
}

TEST(StopWaitText, NamesTheLimitInSeconds) {
  EXPECT_EQ(TaskRuntime{}.stop_wait_limit, 5s);
  // Whole seconds show no decimals, while fractions are kept: 5s gives 5 and 12,500ms gives 12.5.
  EXPECT_EQ(stop_wait_exceeded_text(5s),
            "任务进程未能在 5 秒内完全退出；为避免后台任务继续写入，已取消退出。请再次尝试停止任务。");
  EXPECT_EQ(stop_wait_exceeded_text(12'500ms),
            "任务进程未能在 12.5 秒内完全退出；为避免后台任务继续写入，已取消退出。请再次尝试停止任务。");
}

TEST_F(TaskStop, ClearingAStopOnlyTouchesItsOwnRun) {
  {
    // The task is planted by hand with no process behind it, under the slot's mutex, which is
    // released before the calls below.
    std::lock_guard lock(runtime.slot->mutex);
    runtime.slot->task.current = RunningTask{};
    runtime.slot->task.current->run_id = 4;
    runtime.slot->task.current->stop_requested = true;
  }
  EXPECT_FALSE(clear_stop_request(*runtime.slot, 3));
  const auto snapshot = clear_stop_request(*runtime.slot, 4);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->running);
  EXPECT_FALSE(snapshot->stopping);
  // The flag is already down, so nothing changes and no snapshot comes back. A snapshot means that
  // this call really cleared a stop.
  EXPECT_FALSE(clear_stop_request(*runtime.slot, 4));
  // Removes the planted task, so the fixture does not end with a run that has no process.
  runtime.slot->task.current.reset();
}

TEST_F(TaskStop, MarkerHoldsExactlyFourBytes) {
  const auto marker = dir.path() / "runtime" / "stops" / "m.stop";
  ASSERT_TRUE(write_stop_marker(marker));
  // Binary mode keeps line endings untranslated, so an added newline would show up in the
  // comparison.
  std::ifstream in(marker, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "stop");
  std::filesystem::remove(marker);
}

}  // namespace
}  // namespace morvek
