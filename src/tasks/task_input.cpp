/*
 * Writes text to the input of the current run, either directly on the caller's thread or through a
 * queue that one writer at a time drains. Both ways end in write_task_stdin, which checks the run
 * id under the slot's lock but writes after releasing it. The queue has its own lock, and its
 * writing flag decides whether a new writer must be started.
 */
#include "tasks/task_input.h"

#include <exception>
#include <utility>

namespace morvek {
namespace {

StopOutcome no_waiting_task() { return StopOutcome{.error = "没有正在等待输入的任务"}; }

// Empty text becomes a bare line feed, so that it still answers a prompt; other text gets no line
// feed added.
std::string_view bytes_of(std::string_view text) { return text.empty() ? std::string_view("\n") : text; }

// Writes the waiting calls of one run in order until none is left.
void write_pending(const platform::ProcessOps& ops, const std::shared_ptr<TaskSlot>& slot, std::uint64_t run_id,
                   const std::shared_ptr<PendingInput>& pending) {
  for (;;) {
    PendingInput::Call call;
    {
      std::lock_guard lock(pending->mutex);
      if (pending->calls.empty()) {
        // Cleared under the lock that saw the empty queue: a call queued later finds false and
        // starts a new writer, so none is left stranded.
        pending->writing = false;
        return;
      }
      call = std::move(pending->calls.front());
      pending->calls.pop_front();
    }
    // A run that has ended, or whose input failed, answers the calls still waiting at once.
    const StopOutcome outcome = write_task_stdin(ops, *slot, run_id, call.bytes, false);
    {
      std::lock_guard lock(pending->mutex);
      // Subtracted only after the write, so the call being written still counts towards the
      // bounds.
      pending->bytes -= call.bytes.size();
      --pending->count;
    }
    call.answer(outcome);
  }
}

// Answers every waiting call with `outcome`, when no writer could be started for them.
void fail_pending(const std::shared_ptr<PendingInput>& pending, const StopOutcome& outcome) {
  std::deque<PendingInput::Call> calls;
  {
    std::lock_guard lock(pending->mutex);
    calls.swap(pending->calls);
    pending->bytes = 0;
    pending->count = 0;
    pending->writing = false;
  }
  for (auto& call : calls) call.answer(outcome);
}

}  // namespace

StopOutcome write_task_stdin(const platform::ProcessOps& ops, TaskSlot& slot, std::uint64_t run_id,
                             std::string_view text, bool close_after_writing) {
  // This reference keeps the pipe alive during the write, even if the slot drops its own
  // meanwhile.
  std::shared_ptr<platform::ChildInput> input;
  {
    std::lock_guard lock(slot.mutex);
    auto& current = slot.task.current;
    if (!current || current->run_id != run_id || !current->stdin_pipe) return no_waiting_task();
    input = current->stdin_pipe;
    // Taken from the slot before writing, so that later calls find no input to write to.
    if (close_after_writing) current->stdin_pipe.reset();
  }
  const std::string_view bytes = bytes_of(text);
  Status written;
  {
    // Keeps the texts of concurrent writers from mixing without holding up users of the slot.
    std::lock_guard write_lock(input->write_lock());
    written = ops.write_input(*input, bytes);
  }
  if (!written) {
    std::lock_guard lock(slot.mutex);
    auto& current = slot.task.current;
    // The slot was unlocked during the write, so a newer run may be in it; its pipe must stay.
    if (current && current->run_id == run_id && current->stdin_pipe == input) current->stdin_pipe.reset();
    return StopOutcome{.error = written.error()};
  }
  // Dropping the last reference after a closing write ends the script's input.
  return StopOutcome{.success = true};
}

StopOutcome send_task_input(const platform::ProcessOps& ops, TaskSlot& slot,
                            const std::optional<std::string>& text) {
  std::uint64_t run_id = 0;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.task.current) return no_waiting_task();
    run_id = slot.task.current->run_id;
  }
  return write_task_stdin(ops, slot, run_id, text.value_or("\n"), false);
}

void queue_task_input(const platform::ProcessOps& ops, const std::shared_ptr<TaskSlot>& slot,
                      const std::optional<std::string>& text, InputAnswer answer,
                      const InputWriterStart& start_writer) {
  std::uint64_t run_id = 0;
  std::shared_ptr<PendingInput> pending;
  {
    std::lock_guard lock(slot->mutex);
    auto& current = slot->task.current;
    if (!current || !current->stdin_pipe) return answer(no_waiting_task());
    run_id = current->run_id;
    if (!current->pending_input) current->pending_input = std::make_shared<PendingInput>();
    pending = current->pending_input;
  }
  std::string bytes(bytes_of(text.value_or("")));
  bool over_bound = false;
  bool start = false;
  {
    std::lock_guard lock(pending->mutex);
    // A text above the byte bound is still accepted when nothing is pending; otherwise it could
    // never be sent.
    over_bound = pending->count >= max_pending_input_calls ||
                 (pending->count > 0 && pending->bytes + bytes.size() > max_pending_input_bytes);
    if (!over_bound) {
      pending->bytes += bytes.size();
      ++pending->count;
      pending->calls.push_back(PendingInput::Call{std::move(bytes), std::move(answer)});
      // True only for the call that finds no writer active; later ones rely on that writer.
      start = !std::exchange(pending->writing, true);
    }
  }
  if (over_bound) return answer(StopOutcome{.error = std::string(input_not_read_text)});
  if (!start) return;
  try {
    // The slot and queue are shared with the writer, but ops is held by reference and must outlive
    // it.
    start_writer([&ops, slot, run_id, pending] { write_pending(ops, slot, run_id, pending); });
  } catch (const std::exception& error) {
    fail_pending(pending, StopOutcome{.error = std::string("无法写入任务输入：") + error.what()});
  }
}

}  // namespace morvek
