#include "tasks/task_result.h"

#include <fmt/format.h>

#include <vector>

#include "tasks/json_check.h"
#include "tasks/structured_log.h"
#include "tasks/task_error.h"
#include "util/unicode_space.h"
#include "util/json_file.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

constexpr std::string_view stopped_text = "任务已由用户停止。";
constexpr std::string_view no_json_text = "任务进程已正常退出，但没有输出合法的 JSON 结果。";
constexpr std::string_view not_object_text = "任务结果必须是 JSON 对象。";

std::optional<Json> parse_candidate(std::string_view text) {
  if (!is_single_json_value(text, max_json_depth)) return std::nullopt;
  auto value = parse_json_text(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The output without structured log lines, joined with line feeds, and where each kept line
// starts in it. Every candidate is parsed in place from its offset, so the search costs no
// copy per line.
struct KeptLines {
  std::string text;
  std::vector<std::size_t> starts;
};

KeptLines kept_lines(std::string_view output) {
  KeptLines kept;
  kept.text.reserve(output.size());
  while (!output.empty()) {
    const std::size_t newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
    if (line.starts_with(structured_log_marker)) continue;
    if (!kept.starts.empty()) kept.text += '\n';
    kept.starts.push_back(kept.text.size());
    kept.text.append(line);
  }
  return kept;
}

RunCommandResult protocol_error(std::string text) {
  RunCommandResult result;
  result.error_info = task_error_json(classify_task_error(text, "PROTOCOL_ERROR", false));
  result.error = std::move(text);
  result.code = "protocol_error";
  return result;
}

std::optional<Json> error_info_member(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find("errorInfo");
  if (member == value.end() || !member->is_object()) return std::nullopt;
  return *member;
}

bool is_empty_value(const Json& value) {
  return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

RunCommandResult process_failure(int exit_status, const TailSnapshot& standard_output,
                                 const TailSnapshot& standard_error) {
  RunCommandResult result;
  auto parsed = parse_task_result_json(standard_output.text);
  if (parsed && !is_empty_value(*parsed)) result.data = std::move(*parsed);
  std::string error;
  if (!standard_error.text.empty() || standard_error.omitted > 0) error = tail_text_with_notice(standard_error);
  else if (!standard_output.text.empty() || standard_output.omitted > 0) error = tail_text_with_notice(standard_output);
  else error = fmt::format("Python exited with code {}", exit_status);
  if (result.data) result.error_info = error_info_member(*result.data);
  if (!result.error_info) result.error_info = task_error_json(classify_task_error(error, "PROCESS_FAILED"));
  result.error = std::move(error);
  result.code = exit_status;
  return result;
}

TaskOutcome accepted_result(const TailSnapshot& standard_output) {
  auto parsed = parse_task_result_json(standard_output.text);
  if (!parsed) return {protocol_error(std::string(no_json_text)), TaskEndStatus::failed};
  if (!parsed->is_object()) return {protocol_error(std::string(not_object_text)), TaskEndStatus::failed};
  Json& object = *parsed;
  const auto kind = object.find("kind");
  const bool task_result = kind != object.end() && kind->is_string() && *kind == "morvek.result";
  if (task_result) {
    const auto version = object.find("schemaVersion");
    const bool version_one = version != object.end() && version->is_number_integer() && *version == 1;
    if (!version_one) {
      const std::string shown =
          version == object.end() ? "undefined" : version->dump(-1, ' ', false, Json::error_handler_t::replace);
      return {protocol_error("不支持的 TaskResult schemaVersion：" + shown), TaskEndStatus::failed};
    }
  }
  RunCommandResult result;
  result.success = true;
  result.error_info = error_info_member(object);
  result.legacy_result = !task_result;
  if (!task_result) {
    object["kind"] = "morvek.legacy-result";
    object["schemaVersion"] = 0;
  }
  result.data = std::move(object);
  return {std::move(result), TaskEndStatus::finished};
}

}  // namespace

Json run_command_result_json(const RunCommandResult& result) {
  Json answer{{"success", result.success}};
  if (result.error) answer["error"] = *result.error;
  if (result.error_info) answer["errorInfo"] = *result.error_info;
  if (result.code) answer["code"] = *result.code;
  if (result.data) answer["data"] = *result.data;
  if (result.legacy_result) answer["legacyResult"] = *result.legacy_result;
  return answer;
}

std::optional<Json> parse_task_result_json(std::string_view stdout_text) {
  const KeptLines kept = kept_lines(stdout_text);
  const std::string_view text = kept.text;
  const std::string_view whole = trim_unicode_space(text);
  if (whole.empty()) return std::nullopt;
  if (auto value = parse_candidate(whole)) return value;
  for (std::size_t i = kept.starts.size(); i-- > 0;) {
    const std::size_t start = kept.starts[i];
    if (start >= text.size() || (text[start] != '{' && text[start] != '[')) continue;
    if (auto value = parse_candidate(trim_unicode_space_end(text.substr(start)))) return value;
  }
  return std::nullopt;
}

RunCommandResult stopped_task_result(std::optional<Json> parsed) {
  RunCommandResult result;
  result.error = std::string(stopped_text);
  result.error_info = task_error_json(classify_task_error(stopped_text, "TASK_STOPPED", true));
  result.code = 130;
  Json data = parsed && parsed->is_object() && !parsed->empty() ? std::move(*parsed) : Json::object();
  data["stopped"] = true;
  result.data = std::move(data);
  return result;
}

RunCommandResult failure_result(std::string text) {
  RunCommandResult result;
  result.error_info = task_error_json(classify_task_error(text));
  result.error = std::move(text);
  return result;
}

TaskOutcome decide_task_outcome(const Result<int>& exit_status, bool stop_requested,
                                const TailSnapshot& standard_output, const TailSnapshot& standard_error) {
  if (stop_requested)
    return {stopped_task_result(parse_task_result_json(standard_output.text)), TaskEndStatus::stopped};
  if (!exit_status) return {failure_result(exit_status.error()), TaskEndStatus::failed};
  if (*exit_status != 0)
    return {process_failure(*exit_status, standard_output, standard_error), TaskEndStatus::failed};
  return accepted_result(standard_output);
}

}  // namespace morvek
