#pragma once
// Input for a running script on its standard input: a verification code, a confirmation, a
// line feed to continue.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/process.h"
#include "tasks/stop_outcome.h"
#include "tasks/task_runtime.h"

namespace morvek {

// Writes the text (a single line feed when it is empty) to the input of run `run_id`, and
// closes the input afterwards when asked. A failed write closes the input for good.
StopOutcome write_task_stdin(const platform::ProcessOps& ops, TaskSlot& slot, std::uint64_t run_id,
                             std::string_view text, bool close_after_writing);

// The input of whichever task runs now; no text writes one line feed.
StopOutcome send_task_input(const platform::ProcessOps& ops, TaskSlot& slot,
                            const std::optional<std::string>& text);

}  // namespace morvek
