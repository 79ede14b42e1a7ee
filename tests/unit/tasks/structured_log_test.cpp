/*
 * Checks the scanner that picks structured log records out of a task's output. Text goes in
 * through feed() in pieces of any size, and finish() handles a last line that has no line feed.
 * The scanner reports through a callback, which the fixture stores as events; the tests then read
 * them back as records or as warnings. A line that doesn't start with the marker gives neither.
 */
#include "tasks/structured_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/text.h"

namespace morvek {
namespace {

class Scanner : public ::testing::Test {
 protected:
  // The callback writes to `events`, which is constructed after the scanner, so it may run only
  // once the fixture is complete.
  StructuredLineScanner scanner{OutputStream::standard_error,
                                [this](const TaskEvent& event) { events.push_back(event); }};
  std::vector<TaskEvent> events;

  // Picks one kind of event and keeps the order in which they arrived; other kinds are left out,
  // so tests check both lists.
  std::vector<TaskEvent::StructuredLog> records() const {
    std::vector<TaskEvent::StructuredLog> found;
    for (const auto& event : events)
      if (const auto* log = std::get_if<TaskEvent::StructuredLog>(&event.detail)) found.push_back(*log);
    return found;
  }
  std::vector<TaskEvent::Notice> notices() const {
    std::vector<TaskEvent::Notice> found;
    for (const auto& event : events)
      if (const auto* notice = std::get_if<TaskEvent::Notice>(&event.detail)) found.push_back(*notice);
    return found;
  }
};

TEST_F(Scanner, MarkerLineWithCarriageReturnGivesOneRecord) {
  scanner.feed("plain line\n@@MORVEK_LOG@@{\"event\":\"progress\",\"n\":1}\r\n");
  ASSERT_EQ(records().size(), 1u);
  // The carriage return is cut off, but the marker stays in the reported line.
  EXPECT_EQ(records()[0].line, "@@MORVEK_LOG@@{\"event\":\"progress\",\"n\":1}");
  EXPECT_EQ(records()[0].record["n"], 1);
  EXPECT_EQ(records()[0].stream, OutputStream::standard_error);
  EXPECT_TRUE(notices().empty());
}

TEST_F(Scanner, LineFedByteByByteIsTheSame) {
  // The marker and the JSON are both split across calls, so the scanner has to keep its state
  // between them.
  for (const char c : std::string("@@MORVEK_LOG@@[1,2]\n")) scanner.feed(std::string(1, c));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].record, nlohmann::json::array({1, 2}));
}

TEST_F(Scanner, InvalidJsonGivesAWarningWithTheParserText) {
  scanner.feed("@@MORVEK_LOG@@ not json\n");
  const auto all = notices();
  ASSERT_EQ(all.size(), 1u);
  const auto& notice = all[0];
  EXPECT_TRUE(notice.message.starts_with("结构化任务日志无法解析：")) << notice.message;
  EXPECT_GT(notice.message.size(), std::string("结构化任务日志无法解析：").size());
  EXPECT_EQ(notice.level, NoticeLevel::warning);
  EXPECT_EQ((*notice.error_info)["code"], "STRUCTURED_LOG_INVALID");
  EXPECT_EQ((*notice.error_info)["retryable"], false);
}

TEST_F(Scanner, ParserTextQuotingPartOfACharacterStaysValidText) {
  // These three bytes are one character. The parser stops at the first of them and may quote it
  // alone, which would not be valid UTF-8 in the message.
  scanner.feed("@@MORVEK_LOG@@\xE4\xB8\xAD\n");
  const auto all = notices();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(is_valid_utf8(all[0].message)) << all[0].message;
}

TEST_F(Scanner, LinesThatAreNotStructuredAreIgnored) {
  scanner.feed("@@MORVEK_LOG@\n");             // the first 13 bytes of the marker
  scanner.feed("  @@MORVEK_LOG@@{}\n");        // the marker must start the line
  scanner.feed("x@@MORVEK_LOG@@{}\n");
  // Ends the input too, so that nothing held back could still turn into an event.
  scanner.finish();
  EXPECT_TRUE(events.empty());
}

TEST_F(Scanner, OverlongLineGivesOneWarningAndTheNextLineIsScanned) {
  scanner.feed("@@MORVEK_LOG@@");
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 32; ++i) scanner.feed(block);  // 2 MiB without a line feed
  // The first part still belongs to the overlong line and its line feed ends it. Crossing the
  // limit gives one warning, however much more of that line follows.
  scanner.feed("still the same line\n@@MORVEK_LOG@@{\"after\":true}\n");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].message, "单条结构化任务日志超过 1 MiB，已停止解析该行。");
  EXPECT_EQ((*notices()[0].error_info)["code"], "STRUCTURED_LOG_TOO_LARGE");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].record["after"], true);
}

TEST_F(Scanner, LineOfExactlyTheLimitIsStillParsed) {
  const std::string marker(structured_log_marker);
  // The limit counts the marker and the two quotes but not the line feed: marker, quotes and
  // filling add up to exactly max_structured_line_bytes.
  const std::string value = "\"" + std::string(max_structured_line_bytes - marker.size() - 2, 'v') + "\"";
  scanner.feed(marker + value + "\n");
  EXPECT_EQ(records().size(), 1u);
  EXPECT_TRUE(notices().empty());
}

TEST_F(Scanner, LastLineWithoutLineFeedIsParsedAtTheEnd) {
  scanner.feed("@@MORVEK_LOG@@{\"last\":1}");
  // An unfinished line may still grow, so nothing is reported before finish().
  EXPECT_TRUE(records().empty());
  scanner.finish();
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace morvek
