/*
 * Pumps one output pipe of a run until it ends. Each chunk goes three ways: raw into the kept
 * tail, decoded into the forwarder, and raw into the structured-line scanner. The forwarder holds
 * partial lines, then sends text either straight to the sink or through the table-of-contents
 * filter, whose callbacks lead back to the forwarder's own output and warning methods. The held
 * line's due time limits the next read, so the loop needs no timer of its own.
 */
#include "tasks/output_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "tasks/line_hold.h"
#include "tasks/structured_log.h"
#include "tasks/task_error.h"
#include "tasks/toc_filter.h"
#include "tasks/utf8_decoder.h"

namespace morvek {
namespace {

constexpr std::size_t read_buffer_bytes = 16'384;

class OutputForwarder {
 public:
  // The filter's callbacks capture `this`, so a forwarder must stay at the address where it was
  // built.
  explicit OutputForwarder(const OutputReader& reader)
      : reader_(reader), hold_(max_partial_line_bytes, partial_line_wait) {
    // Bounded as the kept output is; the pieces of a text past the bound are as long as those
    // of a long partial line in any other run.
    if (reader.scan_toc)
      toc_.emplace(reader.tail->max_bytes(), max_partial_line_bytes,
                   TocOutput{[this](std::string text) { output(std::move(text)); },
                             [this](TocOverflow overflow) { warn(overflow); }});
  }

  void text(std::string_view text) { send(hold_.take_lines(text, PartialLineHold::Clock::now())); }
  void release() { send(hold_.release()); }

  // How long the next read may wait before the held partial line is due.
  std::optional<std::chrono::milliseconds> wait() const {
    const auto due = hold_.due();
    if (!due) return std::nullopt;
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounded down it would be 0, and the
    // read could time out before the line is due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - PartialLineHold::Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  void finish_toc() {
    if (toc_) toc_->finish();
  }

 private:
  void send(std::string text) {
    if (text.empty()) return;
    if (!toc_) return output(std::move(text));
    toc_->filter(text);
  }

  // The bound is named in whole MiB, as the kept output's size is set.
  void warn(TocOverflow overflow) {
    const std::size_t mib = reader_.tail->max_bytes() / 1'048'576;
    const bool line = overflow == TocOverflow::line;
    std::string message = line ? fmt::format("单行任务输出超过 {} MiB，已将该行分段发送。", mib)
                               : fmt::format("目录扫描暂存的输出超过 {} MiB，已停止暂存并分段发送。", mib);
    // The message is classified before the next line moves it away.
    auto info = classify_task_error(message, line ? "TASK_OUTPUT_LINE_TOO_LARGE" : "TOC_OUTPUT_TOO_LARGE", false);
    reader_.sink(TaskEvent{TaskEvent::Notice{std::move(message), task_error_json(info), NoticeLevel::warning}});
  }

  void output(std::string text) {
    reader_.sink(TaskEvent{TaskEvent::Output{std::move(text), reader_.stream}});
  }

  const OutputReader& reader_;
  PartialLineHold hold_;
  std::optional<TocLineFilter> toc_;
};

}  // namespace

void task_output_reader(OutputReader reader) {
  std::array<char, read_buffer_bytes> buffer;
  Utf8ChunkDecoder decoder;
  StructuredLineScanner scanner(reader.stream, reader.sink);
  OutputForwarder forwarder(reader);
  for (;;) {
    const auto outcome = reader.ops->read_output(reader.pipe, *reader.cancel, buffer, forwarder.wait());
    if (!outcome) {
      std::string message = "任务输出读取失败：" + outcome.error();
      auto info = classify_task_error(message, "TASK_OUTPUT_READ_FAILED", true);
      reader.sink(TaskEvent{TaskEvent::Notice{std::move(message), task_error_json(info), NoticeLevel::warning}});
      break;
    }
    if (outcome->kind == platform::ReadOutcome::Kind::timeout) {
      forwarder.release();
      continue;
    }
    if (outcome->kind != platform::ReadOutcome::Kind::data) break;
    const std::string_view bytes(buffer.data(), outcome->bytes);
    reader.tail->append(bytes);
    forwarder.text(decoder.decode(bytes));
    scanner.feed(bytes);
  }
  // The order matters, after a failed read too: the decoder's remainder joins the held line, the
  // release sends that line on, possibly into the filter, and only then is the filter told that no
  // more text follows.
  forwarder.text(decoder.finish());
  forwarder.release();
  scanner.finish();
  forwarder.finish_toc();
}

}  // namespace morvek
