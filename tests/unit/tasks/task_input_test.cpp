#include "tasks/task_input.h"

#include <gtest/gtest.h>

#include "task_test_support.h"
#include "tasks/task_stop.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

class TaskInput : public TaskRunFixture {
 protected:
  StopOutcome send(const std::optional<std::string>& text) {
    return send_task_input(platform::system_process_ops(), *runtime.slot, text);
  }
};

TEST_F(TaskInput, WithoutATaskNoInputIsTaken) {
  EXPECT_EQ(stop_outcome_json(send("x")), (Json{{"success", false},
                                                {"error", "没有正在等待输入的任务"},
                                                {"stopping", false},
                                                {"cooperative", false}}));
}

TEST_F(TaskInput, TextReachesTheScriptAndEmptyInputIsALineFeed) {
  auto& running = start(request_for("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));
  EXPECT_EQ(stop_outcome_json(send("验证码 123\n")),
            (Json{{"success", true}, {"stopping", false}, {"cooperative", false}}));
  EXPECT_TRUE(send("").success);
  EXPECT_TRUE(send(std::nullopt).success);
  ASSERT_TRUE(events.wait_for_output("got \"\"\ngot \"\"\n")) << events.output_text(OutputStream::standard_output);
  EXPECT_TRUE(send("quit\n").success);
  const Json answer = answer_of(running.get());
  EXPECT_EQ(answer["data"]["lines"], Json::array({"验证码 123", "", ""}));
}

TEST_F(TaskInput, InputOfAnotherRunIsRefused) {
  auto& running = start(request_for("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));
  const std::uint64_t run_id = runtime.slot->task.last_run_id;
  EXPECT_EQ(write_task_stdin(platform::system_process_ops(), *runtime.slot, run_id + 1, "x", false).error,
            "没有正在等待输入的任务");
  EXPECT_TRUE(write_task_stdin(platform::system_process_ops(), *runtime.slot, run_id, "quit\n", true).success);
  EXPECT_EQ(send("after").error, "没有正在等待输入的任务");
  EXPECT_EQ(answer_of(running.get())["data"]["quit"], true);
}

TEST_F(TaskInput, FailedWriteClosesTheInputForGood) {
  auto& running = start(request_for("closed_input.py"));
  ASSERT_TRUE(events.wait_for_output("input closed"));
  const StopOutcome failed = send("x");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, "Broken pipe");
  EXPECT_EQ(send("again").error, "没有正在等待输入的任务");
  EXPECT_TRUE(stop_task_and_wait(runtime));
  running.get();
}

}  // namespace
}  // namespace morvek
