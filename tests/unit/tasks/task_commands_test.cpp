/*
 * Drives the three Python process commands through `invoke` on a `FakeApp`, first with no managed
 * `TaskRuntime`, then with an idle one, then with a task that really runs. In the last case the
 * run and the commands meet in one shared slot, so the answers show what the run put there. Its
 * events go two ways: to the app, as the page would receive them, and to the recorder the test
 * waits on.
 */
#include "commands/tasks.h"

#include <gtest/gtest.h>

#include "commands/task_events.h"
#include "lib/invoke.h"
#include "task_test_support.h"
#include "tasks/task_input.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

TEST(TaskCommands, RejectedWithoutTheTaskRuntime) {
  FakeApp app;
  for (const std::string command : {"get_python_process_state", "stop_python_process", "send_python_input"}) {
    const Outcome outcome = invoke(app, command);
    // The command itself is known, so it counts as dispatched even though its answer is an error.
    ASSERT_TRUE(outcome.dispatched) << command;
    ASSERT_FALSE(outcome.answer);
    EXPECT_EQ(outcome.answer.error(), "state not managed for field `runtime` on command `" + command + "`");
  }
}

TEST(TaskCommands, IdleRuntimeAnswers) {
  FakeApp app;
  app.manage(std::make_shared<TaskRuntime>());
  EXPECT_EQ(*invoke(app, "get_python_process_state").answer,
            (Json{{"running", false}, {"stopping", false}, {"providerId", ""}, {"taskId", ""}, {"startedAt", ""}}));
  EXPECT_EQ(*invoke(app, "stop_python_process").answer,
            (Json{{"success", false}, {"error", "没有正在运行的任务"}, {"stopping", false}, {"cooperative", false}}));
  EXPECT_EQ(*invoke(app, "send_python_input", {{"text", "123"}}).answer,
            (Json{{"success", false}, {"error", "没有正在等待输入的任务"}, {"stopping", false}, {"cooperative", false}}));
  // The type complaint takes the place of the idle refusal that a string gets just above.
  const Outcome wrong = invoke(app, "send_python_input", {{"text", 5}});
  ASSERT_FALSE(wrong.answer);
  EXPECT_EQ(wrong.answer.error(),
            "invalid args `text` for command `send_python_input`: invalid type: integer `5`, expected a string");
}

class TaskCommandsWhileRunning : public TaskRunFixture {};

TEST_F(TaskCommandsWhileRunning, StateInputAndStopReachTheRunningTask) {
  FakeApp app;
  // This is a copy of the fixture's runtime, but it points at the same slot. That is how the
  // commands reach the task started through `runtime.slot`.
  auto shared = std::make_shared<TaskRuntime>(runtime);
  app.manage(shared);
  TaskLaunchRequest request = request_for("cooperative_stop.py");
  auto running = std::async(std::launch::async, [&] {
    return run_python_task(runtime.max_output_bytes, runtime.slot, request, [&](const TaskEvent& event) {
      forward_task_event(page_event_emitter(app), event);
      events.sink()(event);
    });
  });
  // Once the script has printed, the run holds the slot, so the queries below cannot come too
  // early.
  ASSERT_TRUE(events.wait_for_output("working"));

  EXPECT_EQ(*invoke(app, "get_python_process_state").answer, (Json{{"running", true},
                                                                   {"stopping", false},
                                                                   {"providerId", "demo-provider"},
                                                                   {"taskId", "task-1"},
                                                                   {"startedAt", "2024-05-01T08:00:00Z"}}));
  EXPECT_EQ((*invoke(app, "send_python_input").answer)["success"], true);
  EXPECT_EQ(*invoke(app, "stop_python_process").answer,
            (Json{{"success", true}, {"stopping", true}, {"cooperative", true}}));
  const Json stopping = *invoke(app, "get_python_process_state").answer;
  EXPECT_EQ(stopping["stopping"], true);
  EXPECT_FALSE(stopping.contains("lastStatus"));
  EXPECT_FALSE(stopping.contains("success"));
  EXPECT_EQ(answer_of(running.get())["code"], 130);
  app.join_tasks();

  // Three states are expected: started, stopping, ended. The first has five members and the last
  // has six, because `lastStatus` joins at the end. The list is read after the run and the app's
  // tasks have finished.
  std::vector<Json> states;
  for (const auto& [name, payload] : app.events)
    if (name == "python-process-state") states.push_back(payload);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].size(), 5u);
  EXPECT_EQ(states[1]["stopping"], true);
  EXPECT_EQ(states[2].size(), 6u);
  EXPECT_EQ(states[2]["lastStatus"], "stopped");
}

}  // namespace
}  // namespace morvek
