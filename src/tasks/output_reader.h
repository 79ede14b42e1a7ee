#pragma once
// One reader thread per output stream of a run: it keeps the stream's tail, passes the text on
// to the page in whole lines (a partial line once it has waited a little), and reports
// structured log lines.
#include <chrono>
#include <memory>

#include "platform/process.h"
#include "tasks/output_tail.h"
#include "tasks/task_events.h"

namespace morvek {

// How long a partial line waits for its line feed, also while more of it keeps arriving.
inline constexpr std::chrono::milliseconds partial_line_wait{100};
// A longer partial line is sent without waiting for its end.
inline constexpr std::size_t max_partial_line_bytes = 65'536;

struct OutputReader {
  const platform::ProcessOps* ops = nullptr;
  platform::FileHandle pipe;
  std::shared_ptr<const platform::ReadCancel> cancel;
  OutputStream stream = OutputStream::standard_output;
  std::shared_ptr<OutputTail> tail;
  TaskEventSink sink;
  // Standard output of a table-of-contents scan: the final JSON document is kept from the page.
  bool scan_toc = false;
};

// The thread body: reads until the pipe is at its end, a read fails or the reads are
// cancelled, then flushes what it holds and closes the pipe.
void task_output_reader(OutputReader reader);

}  // namespace morvek
