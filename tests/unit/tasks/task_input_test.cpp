/*
 * Covers input sent to a running script, both written directly and queued behind a writer thread.
 * The scripts are real processes, and a test waits for their first output before it writes, so
 * that the input pipe is known to be in use. Input is tied to one run: with no task, a wrong run
 * number or a closed input it is refused with the same text. The last tests check the order of
 * queued input and the bound on what may wait.
 */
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

// Queued input calls: each writer runs on a thread of its own, the answers are kept in the
// order they arrive.
class QueuedInput {
 public:
  // The writers and their answers use this object through `this`, so they must end before its
  // members go. A `std::thread` destroyed while still joinable would also end the program. A
  // writer stuck on unread input holds up this join until its run ends.
  ~QueuedInput() {
    for (auto& writer : writers_) writer.join();
  }

  void send(const std::shared_ptr<TaskSlot>& slot, std::optional<std::string> text) {
    // The number is taken without the lock, so `send` is meant for one calling thread.
    const int call = sent_++;
    // `mutex_` is not held across this call. A refusal is answered before the call returns, and
    // the answer callback takes the lock itself.
    queue_task_input(
        platform::system_process_ops(), slot, text,
        [this, call](const StopOutcome& outcome) {
          std::lock_guard lock(mutex_);
          answers_.emplace_back(call, outcome);
          changed_.notify_all();
        },
        [this](std::function<void()> work) {
          std::lock_guard lock(mutex_);
          writers_.emplace_back(std::move(work));
        });
  }

  std::vector<std::pair<int, StopOutcome>> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  bool wait_for_answers(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return answers_.size() >= count; });
  }
  std::size_t writers_started() {
    std::lock_guard lock(mutex_);
    return writers_.size();
  }

 private:
  int sent_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int, StopOutcome>> answers_;
  std::vector<std::thread> writers_;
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
  // An empty text and a missing one both write a bare line feed, which the script reports as an
  // empty line.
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
  // The number after the current one belongs to no run, so the text is refused although a task is
  // waiting for input.
  EXPECT_EQ(write_task_stdin(platform::system_process_ops(), *runtime.slot, run_id + 1, "x", false).error,
            "没有正在等待输入的任务");
  // The last argument closes the input after the write, which is why the next `send` finds nothing
  // to write to.
  EXPECT_TRUE(write_task_stdin(platform::system_process_ops(), *runtime.slot, run_id, "quit\n", true).success);
  EXPECT_EQ(send("after").error, "没有正在等待输入的任务");
  EXPECT_EQ(answer_of(running.get())["data"]["quit"], true);
}

TEST_F(TaskInput, FailedWriteClosesTheInputForGood) {
  auto& running = start(request_for("closed_input.py"));
  ASSERT_TRUE(events.wait_for_output("input closed"));
  // The script has closed its end of the pipe, so the write fails. That failure closes the input
  // on this side too: the second try gets the refusal and not another pipe error.
  const StopOutcome failed = send("x");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, "Broken pipe");
  EXPECT_EQ(send("again").error, "没有正在等待输入的任务");
  EXPECT_TRUE(stop_task_and_wait(runtime));
  running.get();
}

TEST_F(TaskInput, QueuedInputIsWrittenInOrderAndAnsweredOnceWritten) {
  QueuedInput input;
  input.send(runtime.slot, "x");  // no task: answered at once, no writer
  ASSERT_EQ(input.answers().size(), 1u);
  EXPECT_EQ(input.answers()[0].second.error, "没有正在等待输入的任务");
  EXPECT_EQ(input.writers_started(), 0u);

  auto& running = start(request_for("read_input.py"));
  ASSERT_TRUE(events.wait_for_output("waiting for input"));
  // The refused "x" was call 0, so these four are calls 1 to 4 and make five answers in all. In
  // the loop below the position of an answer must equal its call number.
  for (const char* text : {"一\n", "二\n", "", "quit\n"}) input.send(runtime.slot, std::string(text));
  ASSERT_TRUE(input.wait_for_answers(5));
  const auto answers = input.answers();
  for (std::size_t at = 1; at < answers.size(); ++at) {
    EXPECT_EQ(answers[at].first, static_cast<int>(at));
    EXPECT_TRUE(answers[at].second.success) << answers[at].second.error.value_or("");
  }
  EXPECT_EQ(answer_of(running.get())["data"]["lines"], Json::array({"一", "二", ""}));
}

TEST_F(TaskInput, UnreadInputWaitsWithinItsBoundAndIsAnsweredWhenTheRunEnds) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  constexpr std::size_t calls = 20;
  // Each call carries one MiB, so this many fit within the byte bound and the rest are refused.
  // With a bound of 8 MiB, calls 0 to 7 would wait and 8 to 19 be refused, giving 12 early
  // answers.
  constexpr std::size_t waiting = max_pending_input_bytes / mebibyte;
  // Some calls must go beyond the byte bound, and the bound on the number of calls must not be
  // reached before it.
  static_assert(waiting < calls && waiting <= max_pending_input_calls);
  auto& running = start(request_for("cooperative_stop.py"));  // never reads its input
  ASSERT_TRUE(events.wait_for_output("working"));

  QueuedInput input;
  for (std::size_t call = 0; call < calls; ++call) input.send(runtime.slot, std::string(mebibyte, 'a'));
  // Beyond the bound every call is refused at once; the first waits in the one writer.
  auto answers = input.answers();
  ASSERT_EQ(answers.size(), calls - waiting);
  for (const auto& [call, outcome] : answers) {
    EXPECT_GE(call, static_cast<int>(waiting));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.error, input_not_read_text);
  }
  EXPECT_EQ(input.writers_started(), 1u);
  EXPECT_TRUE(current_task_state(runtime).running);

  // Ending the run releases the blocked writer and the calls queued behind it.
  ASSERT_TRUE(stop_task_and_wait(runtime));
  EXPECT_EQ(answer_of(running.get())["code"], 130);
  ASSERT_TRUE(input.wait_for_answers(calls));
  answers = input.answers();
  // Answers are kept in order of arrival, so the accepted calls stand behind the refused ones.
  // They fail as well, but with another error than the one for a full queue.
  for (std::size_t at = calls - waiting; at < calls; ++at) {
    EXPECT_LT(answers[at].first, static_cast<int>(waiting));
    EXPECT_FALSE(answers[at].second.success);
    EXPECT_NE(answers[at].second.error, input_not_read_text);
  }
}

}  // namespace
}  // namespace morvek
