#include "tasks/task_input.h"

#include <memory>
#include <mutex>

namespace morvek {
namespace {

StopOutcome no_waiting_task() { return StopOutcome{.error = "没有正在等待输入的任务"}; }

}  // namespace

StopOutcome write_task_stdin(const platform::ProcessOps& ops, TaskSlot& slot, std::uint64_t run_id,
                             std::string_view text, bool close_after_writing) {
  std::shared_ptr<platform::ChildInput> input;
  {
    std::lock_guard lock(slot.mutex);
    auto& current = slot.task.current;
    if (!current || current->run_id != run_id || !current->stdin_pipe) return no_waiting_task();
    input = current->stdin_pipe;
    if (close_after_writing) current->stdin_pipe.reset();
  }
  const std::string_view bytes = text.empty() ? std::string_view("\n") : text;
  Status written;
  {
    std::lock_guard write_lock(input->write_lock());
    written = ops.write_input(*input, bytes);
  }
  if (!written) {
    std::lock_guard lock(slot.mutex);
    auto& current = slot.task.current;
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

}  // namespace morvek
