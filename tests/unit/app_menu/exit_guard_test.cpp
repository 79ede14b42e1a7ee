/*
 * Checks that closing the window or exiting the application cannot silently abandon a running
 * task. The fixture puts a task into the runtime's slot and replaces the process killer with one
 * that ends the task, fails, or reports success while the task stays. Tests then send a close or
 * exit request through the guard and look at the event it changed, the dialogs shown, the number
 * of kills and whether the window was destroyed. The slot is shared between the guard, the killer
 * and a thread that plays the runner, so its mutex covers every access made here.
 */
#include "app_menu/exit_guard.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_state/app_state.h"
#include "tasks/task_runtime.h"
#include "test_support/fake_app.h"

namespace morvek {
namespace {

// What the fake killer does: ends_task reports success and the slot empties 50 ms later, fails
// reports failure, and leaves_task reports success but the slot stays occupied.
enum class Kill { ends_task, fails, leaves_task };

class ExitGuardTest : public ::testing::Test {
 protected:
  ExitGuardTest() {
    app.window = &window;
    app.manage(runtime);
    app.manage(guard_state);
  }
  // A std::thread destroyed while joinable terminates the program. Joining here, before the
  // members go, also covers a test that ended early on an ASSERT.
  ~ExitGuardTest() override {
    for (auto& thread : runner_threads) thread.join();
  }

  // Puts a task into the slot and sets what a forced kill of it does.
  void start_task(Kill kill) {
    {
      std::lock_guard lock(runtime->slot->mutex);
      RunningTask task;
      task.run_id = 1;
      task.pid = 4242;
      task.provider_id = "demo";
      runtime->slot->task.current = task;
    }
    // The killer and the runner thread hold the slot itself. Capturing the runtime's pointer would
    // form a cycle, because the runtime owns the killer.
    auto slot = runtime->slot;
    runtime->kill_process = std::make_shared<const ProcessKiller>(
        [this, kill, slot](const JobHandle&, std::uint32_t) {
          ++kills;
          {
            std::lock_guard lock(slot->mutex);
            // Recorded at the moment of the kill, because the task, and its flag with it, may be
            // gone by the time the test looks.
            stop_flag_at_kill = slot->task.current && slot->task.current->stop_requested;
          }
          if (kill == Kill::fails) return false;
          if (kill == Kill::ends_task)
            // The runner notices the exit on its own thread and clears the slot.
            runner_threads.emplace_back([slot] {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              std::lock_guard lock(slot->mutex);
              slot->task.current.reset();
              slot->run_ended.notify_all();
            });
          return true;
        });
  }

  // Hands back the event after the guard has written its verdict into close_prevented;
  // exit_request does the same for exit_prevented.
  shell::WindowEvent close_request() {
    shell::WindowEvent event;
    event.kind = shell::WindowEvent::Kind::close_requested;
    guard_window_close(app, window, event);
    return event;
  }

  shell::RunEvent exit_request() {
    shell::RunEvent event;
    event.kind = shell::RunEvent::Kind::exit_requested;
    handle_run_event(app, event);
    return event;
  }

  bool destroyed() const {
    return std::find(window.requests.begin(), window.requests.end(), "destroy") != window.requests.end();
  }

  FakeWindow window;
  FakeApp app;
  std::shared_ptr<TaskRuntime> runtime = std::make_shared<TaskRuntime>();
  std::shared_ptr<ExitGuardState> guard_state = std::make_shared<ExitGuardState>();
  std::vector<std::thread> runner_threads;
  int kills = 0;
  bool stop_flag_at_kill = false;
};

TEST_F(ExitGuardTest, WithoutATaskCloseAndExitPassUnasked) {
  EXPECT_FALSE(close_request().close_prevented);
  EXPECT_FALSE(exit_request().exit_prevented);
  EXPECT_TRUE(app.messages.empty());
}

// The exit request at the end asks again, which makes two dialogs: a refusal is not remembered,
// and no exit code is set.
TEST_F(ExitGuardTest, DecliningKeepsTheWindowAndTheTask) {
  start_task(Kill::ends_task);
  app.message_answer = false;
  EXPECT_TRUE(close_request().close_prevented);
  ASSERT_EQ(app.messages.size(), 1u);
  const auto& dialog = app.messages[0];
  EXPECT_EQ(dialog.title, "任务仍在运行");
  EXPECT_EQ(dialog.message,
            "当前迁移任务尚未完成。\n\n立即退出会停止任务；已完成文件和 checkpoint 会保留，下次可继续。");
  EXPECT_EQ(dialog.level, shell::MessageLevel::warning);
  ASSERT_TRUE(dialog.buttons);
  EXPECT_EQ(dialog.buttons->first, "停止任务并退出");
  EXPECT_EQ(dialog.buttons->second, "继续运行");
  EXPECT_TRUE(dialog.refuse_first);
  EXPECT_EQ(kills, 0);
  EXPECT_FALSE(destroyed());
  EXPECT_TRUE(exit_request().exit_prevented);
  EXPECT_EQ(app.messages.size(), 2u);
  EXPECT_FALSE(app.exit_code);
}

// The close is prevented even with consent. The guard kills the task first and then destroys the
// window itself, so the original request never goes through.
TEST_F(ExitGuardTest, ConsentStopsTheTaskThenClosesTheWindow) {
  start_task(Kill::ends_task);
  EXPECT_TRUE(close_request().close_prevented);
  EXPECT_EQ(kills, 1);
  EXPECT_TRUE(destroyed());
  EXPECT_EQ(app.messages.size(), 1u);
}

TEST_F(ExitGuardTest, ConsentStopsTheTaskThenExitsAndTheNextRequestPasses) {
  start_task(Kill::ends_task);
  EXPECT_TRUE(exit_request().exit_prevented);
  // The confirmation is what lets the second request pass. The single dialog counted at the end
  // proves that nobody was asked again.
  EXPECT_TRUE(guard_state->exit_confirmed);
  EXPECT_EQ(app.exit_code, 0);
  start_task(Kill::ends_task);  // even a task that came back does not hold the confirmed exit
  EXPECT_FALSE(exit_request().exit_prevented);
  EXPECT_EQ(app.messages.size(), 1u);
}

TEST_F(ExitGuardTest, AFailedKillShowsTheBlockedDialog) {
  start_task(Kill::fails);
  EXPECT_TRUE(exit_request().exit_prevented);
  // The first dialog is the question and the second the error. ASSERT stops the test here, because
  // the lines below index the second one.
  ASSERT_EQ(app.messages.size(), 2u);
  EXPECT_EQ(app.messages[1].title, "无法安全退出");
  EXPECT_EQ(app.messages[1].message, "无法停止当前任务，请稍后重试。");
  EXPECT_EQ(app.messages[1].level, shell::MessageLevel::error);
  EXPECT_FALSE(app.messages[1].buttons);
  EXPECT_FALSE(guard_state->exit_confirmed);
  EXPECT_FALSE(app.exit_code);
}

// The final exit event can no longer be refused, so the task is killed without a dialog.
TEST_F(ExitGuardTest, TheEndOfTheApplicationEndsARunningTask) {
  shell::RunEvent ended;
  ended.kind = shell::RunEvent::Kind::exit;
  handle_run_event(app, ended);  // no task: nothing to end
  EXPECT_EQ(kills, 0);
  start_task(Kill::ends_task);
  handle_run_event(app, ended);
  EXPECT_EQ(kills, 1);
  // Set before the kill, the run answers as stopped by the user, not as a failed script.
  EXPECT_TRUE(stop_flag_at_kill);
  EXPECT_TRUE(app.messages.empty());
}

TEST_F(ExitGuardTest, ATaskThatOutlivesTheWaitLimitKeepsTheWindowOpen) {
  // Keeps the test short and shows up in the message: 200 ms is printed as 0.2 seconds. The kill
  // reports success but the slot never empties, so the guard's wait runs out.
  runtime->stop_wait_limit = std::chrono::milliseconds(200);
  start_task(Kill::leaves_task);
  EXPECT_TRUE(close_request().close_prevented);
  ASSERT_EQ(app.messages.size(), 2u);
  EXPECT_EQ(app.messages[1].message,
            "任务进程未能在 0.2 秒内完全退出；为避免后台任务继续写入，已取消退出。请再次尝试停止任务。");
  EXPECT_FALSE(destroyed());
}

}  // namespace
}  // namespace morvek
