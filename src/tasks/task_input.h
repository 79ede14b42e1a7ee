#pragma once
// Input for a running script on its standard input: a verification code, a confirmation, a
// line feed to continue.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "tasks/stop_outcome.h"
#include "tasks/task_runtime.h"

namespace morvek {

// Writes the text (a single line feed when it is empty) to the input of run `run_id`, and
// closes the input afterwards when asked. A failed write closes the input for good.
StopOutcome write_task_stdin(const platform::ProcessOps& ops, TaskSlot& slot, std::uint64_t run_id,
                             std::string_view text, bool close_after_writing);

// The input of whichever task runs now; no text writes one line feed. Waits while the
// script's input is full.
StopOutcome send_task_input(const platform::ProcessOps& ops, TaskSlot& slot,
                            const std::optional<std::string>& text);

// How much input may wait for a script that does not read it. A call beyond either bound is
// refused at once; a single call larger than the byte bound is still taken when nothing waits.
inline constexpr std::size_t max_pending_input_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t max_pending_input_calls = 16;

// Answers a call that went beyond the bound.
inline constexpr std::string_view input_not_read_text =
    "任务脚本没有读取输入，等待写入的输入已达上限，本次输入未发送。";

using InputAnswer = std::function<void(const StopOutcome&)>;
// Runs the writer's work on a thread that may wait (never the caller's).
using InputWriterStart = std::function<void(std::function<void()>)>;

// The input calls of one run that wait for their bytes to be written, in the order they came.
// At most one writer works through them at a time.
struct PendingInput {
  struct Call {
    std::string bytes;
    InputAnswer answer;
  };
  std::mutex mutex;
  std::deque<Call> calls;
  // Of the waiting calls and of the one being written.
  std::size_t bytes = 0;
  std::size_t count = 0;
  bool writing = false;
};

// `send_task_input` without waiting: the text joins the input of whichever task runs now
// and `answer` is called once, when its bytes are written or the write fails, or at once when
// no task takes input or the bound is reached. The waiting happens in work handed to
// `start_writer`, one at a time for each run.
void queue_task_input(const platform::ProcessOps& ops, const std::shared_ptr<TaskSlot>& slot,
                      const std::optional<std::string>& text, InputAnswer answer,
                      const InputWriterStart& start_writer);

}  // namespace morvek
