#pragma once
// How a run's answer follows from its exit status, the stop request and the JSON object the
// script printed last on its standard output.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tasks/output_tail.h"
#include "tasks/task_events.h"
#include "util/result.h"

namespace morvek {

// The answer of `run_python_command` after a run; absent members are left out.
struct RunCommandResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<nlohmann::json> error_info;
  std::optional<nlohmann::json> code;  // the exit code, 130 when stopped, or "protocol_error"
  std::optional<nlohmann::json> data;
  std::optional<bool> legacy_result;
};

nlohmann::json run_command_result_json(const RunCommandResult& result);

// The task result at the end of standard output: the whole output when it is one JSON value,
// else the last line beginning with "{" or "[" from which the rest of the output parses.
// Structured log lines are passed over wherever they stand.
std::optional<nlohmann::json> parse_task_result_json(std::string_view stdout_text);

// The answer of a run that the user stopped, keeping what the script reported.
RunCommandResult stopped_task_result(std::optional<nlohmann::json> parsed);

// A plain failure, classified from its text alone.
RunCommandResult failure_result(std::string text);

struct TaskOutcome {
  RunCommandResult result;
  TaskEndStatus status = TaskEndStatus::failed;
};

// `exit_status` is the wait's result; `stop_requested` the stop flag read when the child was
// reaped.
TaskOutcome decide_task_outcome(const Result<int>& exit_status, bool stop_requested,
                                const TailSnapshot& standard_output, const TailSnapshot& standard_error);

}  // namespace morvek
