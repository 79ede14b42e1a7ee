#pragma once
// Structured log lines: lines of a script's output that begin with "@@MORVEK_LOG@@" followed by
// one JSON value. The scanner looks at the raw bytes, independently of the text decoding, and
// reports each such line, or a notice when one is invalid or too long.
#include <string>
#include <string_view>

#include "tasks/task_events.h"

namespace morvek {

inline constexpr std::string_view structured_log_marker = "@@MORVEK_LOG@@";

// Longer candidate lines are not parsed.
inline constexpr std::size_t max_structured_line_bytes = 1'048'576;

class StructuredLineScanner {
 public:
  StructuredLineScanner(OutputStream stream, TaskEventSink sink)
      : stream_(stream), sink_(std::move(sink)) {}

  void feed(std::string_view bytes);
  // The end of the stream: a marker line without a final line feed is still parsed.
  void finish();

 private:
  void parse_line(std::string_view line) const;

  OutputStream stream_;
  TaskEventSink sink_;
  std::string line_;       // the current candidate line
  bool skipping_ = false;  // up to the next line feed
};

}  // namespace morvek
