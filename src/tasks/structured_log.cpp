/*
 * Cuts a raw byte stream into lines and reports those that open with the log marker. Chunks may
 * end anywhere, so feed keeps the unfinished candidate in line_ and, once a line is ruled out,
 * drops bytes up to its line feed through skipping_. Complete candidates go to parse_line, which
 * sends a record or a warning to the sink.
 */
#include "tasks/structured_log.h"

#include "tasks/task_error.h"
#include "tasks/utf8_decoder.h"
#include "util/json_file.h"
#include "util/text.h"

namespace morvek {
namespace {

// The byte count at which a line without line feed is given up.
constexpr std::size_t give_up_at_bytes = max_structured_line_bytes + 1;

TaskEvent warning(std::string message, std::string_view code) {
  auto info = classify_task_error(message, code, false);
  return TaskEvent{TaskEvent::Notice{std::move(message), task_error_json(info), NoticeLevel::warning}};
}

}  // namespace

void StructuredLineScanner::feed(std::string_view bytes) {
  const std::size_t marker_size = structured_log_marker.size();
  while (!bytes.empty()) {
    if (skipping_) {
      const std::size_t newline = bytes.find('\n');
      if (newline == std::string_view::npos) return;
      skipping_ = false;
      bytes.remove_prefix(newline + 1);
      continue;
    }
    if (line_.size() < marker_size) {
      // A line stays a candidate only while it matches the marker so far.
      const char byte = bytes.front();
      bytes.remove_prefix(1);
      line_ += byte;
      // The marker holds no line feed, so an empty or short line fails here at its own '\n'. That
      // byte already ends the line, and skipping then would swallow the next one.
      if (structured_log_marker.substr(0, line_.size()) != line_) {
        line_.clear();
        skipping_ = byte != '\n';
      }
      continue;
    }
    // With the 14 marker bytes held, room is 1,048,563, so a line feed at index 1,048,562 still
    // completes a line of exactly 1,048,576 bytes.
    const std::size_t room = give_up_at_bytes - line_.size();
    const std::size_t newline = bytes.find('\n');
    if (newline != std::string_view::npos && newline < room) {
      line_.append(bytes.substr(0, newline + 1));
      bytes.remove_prefix(newline + 1);
      parse_line(line_);
      line_.clear();
      continue;
    }
    if (bytes.size() < room) {
      line_.append(bytes);
      return;
    }
    bytes.remove_prefix(room);
    line_.clear();
    skipping_ = true;
    sink_(warning("单条结构化任务日志超过 1 MiB，已停止解析该行。", "STRUCTURED_LOG_TOO_LARGE"));
  }
}

void StructuredLineScanner::finish() {
  if (!skipping_ && !line_.empty()) parse_line(line_);
  line_.clear();
}

void StructuredLineScanner::parse_line(std::string_view bytes) const {
  std::string text = decode_utf8_lossy(bytes);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  // Needed for finish, which can pass a partial marker.
  if (!text.starts_with(structured_log_marker)) return;
  auto record = parse_json_text(std::string_view(text).substr(structured_log_marker.size()));
  if (!record) {
    // The parser quotes what it read, which can end inside a character.
    sink_(warning("结构化任务日志无法解析：" + lossy_utf8(record.error()), "STRUCTURED_LOG_INVALID"));
    return;
  }
  sink_(TaskEvent{TaskEvent::StructuredLog{std::move(text), std::move(*record), stream_}});
}

}  // namespace morvek
