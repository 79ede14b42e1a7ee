#include "tasks/task_result.h"

#include <fmt/format.h>

#include <optional>
#include <string>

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

// The search reads the output as lines joined by line feeds, without structured log lines and
// without the carriage return of a CRLF ending. It reads them in place: `start` is where the
// line begins in the output.
struct Line {
  std::size_t start = 0;
  std::string_view text;
};

bool is_log_line(std::string_view line) { return line.starts_with(structured_log_marker); }

class LinesForward {
 public:
  explicit LinesForward(std::string_view output) : output_(output) {}

  std::optional<Line> next() {
    while (at_ < output_.size()) {
      const std::size_t feed = output_.find('\n', at_);
      Line line{at_, output_.substr(at_, feed == std::string_view::npos ? std::string_view::npos : feed - at_)};
      if (feed != std::string_view::npos && line.text.ends_with('\r')) line.text.remove_suffix(1);
      at_ = feed == std::string_view::npos ? output_.size() : feed + 1;
      if (!is_log_line(line.text)) return line;
    }
    return std::nullopt;
  }

 private:
  std::string_view output_;
  std::size_t at_ = 0;
};

// From the end back to the start. The texts keep a carriage return before the line feed: the
// backward search only trims white space from them and looks for quotes and brackets.
class LinesBackward {
 public:
  explicit LinesBackward(std::string_view output) : output_(output), end_(output.size()) {}

  std::optional<Line> next() {
    while (!done_) {
      const std::size_t feed = end_ == 0 ? std::string_view::npos : output_.rfind('\n', end_ - 1);
      const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
      const Line line{start, output_.substr(start, end_ - start)};
      if (feed == std::string_view::npos) done_ = true;
      else end_ = feed;
      if (!is_log_line(line.text)) return line;
      passed_log_line = true;
    }
    return std::nullopt;
  }

  bool passed_log_line = false;

 private:
  std::string_view output_;
  std::size_t end_;
  bool done_ = false;
};

// Where the first character that is no white space stands, trimming the lines as one text
// (the output's size when there is none). Two bytes at a line's end can decode with the line
// feed after them as one white-space character; a character reaching further into the next
// line never decodes as one.
std::size_t first_non_space(std::string_view output) {
  LinesForward lines(output);
  std::optional<Line> line = lines.next();
  while (line) {
    std::size_t at = 0;
    while (const std::size_t length = unicode_space_at(line->text, at)) at += length;
    std::optional<Line> following = lines.next();
    const std::string_view rest = line->text.substr(at);
    const bool spent = rest.empty() || (following && rest.size() == 2 &&
                                        unicode_space_at(std::string(rest) + '\n', 0) == 3);
    if (!spent) return line->start + at;
    line = std::move(following);
  }
  return output.size();
}

// Calls `step(at, +1)` for each closing and `step(at, -1)` for each opening bracket of a line
// that stands outside a string, in order. False when a string is still open at the line's end:
// no JSON string holds a line feed, so no JSON value holds such a line.
template <typename Step>
bool each_bracket(std::string_view line, Step&& step) {
  bool in_string = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (in_string) {
      if (c == '\\') ++at;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      step(at, -1);
    } else if (c == ']' || c == '}') {
      step(at, +1);
    }
  }
  return !in_string;
}

// The lines of a candidate without the structured log lines among them.
std::string without_log_lines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool first = true;
  for (;;) {
    const std::size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    if (first || !is_log_line(line)) {
      if (!first) kept += '\n';
      kept.append(line);
    }
    first = false;
    if (feed == std::string_view::npos) return kept;
    text.remove_prefix(feed + 1);
  }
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

// At most one place can hold the result. A candidate is one JSON value from the start of its
// line to the end of the output, so it is a container closed by the output's last bracket, and
// it opens at the bracket that matches that one: an earlier line opening a value around it would
// leave that bracket to close the outer value. No JSON string spans lines, so each line of a
// candidate can be read for its brackets on its own, and the search walks back from the end only
// as far as that matching bracket. The whole output, when it is one value, opens there too, or
// is a scalar on the last line that is not blank.
std::optional<Json> parse_task_result_json(std::string_view stdout_text) {
  const std::string_view output = stdout_text;
  LinesBackward lines(output);
  std::optional<Line> line;
  std::string_view text;
  while ((line = lines.next())) {
    text = trim_unicode_space_end(line->text);
    if (!text.empty()) break;
  }
  if (!line) return std::nullopt;
  const std::size_t end = line->start + text.size();
  const char last = output[end - 1];
  if (last != '}' && last != ']') {
    const std::size_t first = first_non_space(output);
    if (first < line->start || first >= end) return std::nullopt;
    return parse_candidate(output.substr(first, end - first));
  }

  lines.passed_log_line = false;
  long unmatched = 0;  // closing brackets after this line whose opening one is not yet found
  std::size_t open_at = 0;
  for (;;) {
    long sum = 0;
    if (!each_bracket(text, [&](std::size_t, int step) { sum += step; })) return std::nullopt;
    // Walking back, the count of unmatched brackets reaches zero at the last opening bracket
    // that has this many brackets before it on the line.
    const long wanted = unmatched + sum;
    long before = 0;
    std::optional<std::size_t> match;
    each_bracket(text, [&](std::size_t at, int step) {
      if (step < 0 && before == wanted) match = at;
      before += step;
    });
    if (match) {
      open_at = line->start + *match;
      break;
    }
    unmatched = wanted;
    if (!(line = lines.next())) return std::nullopt;
    text = line->text;
  }
  const bool log_lines_inside = lines.passed_log_line;
  if (open_at != line->start && first_non_space(output) != open_at) return std::nullopt;
  const std::string_view candidate = output.substr(open_at, end - open_at);
  if (!log_lines_inside) return parse_candidate(candidate);
  return parse_candidate(without_log_lines(candidate));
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
