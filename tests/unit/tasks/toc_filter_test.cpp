/*
 * Pins how TocLineFilter divides text into lines to send on and a final JSON object to hold back.
 * Text goes in through filter() in chunks that may end anywhere, and finish() ends the stream and
 * settles whether held text is dropped or sent. Recorded collects text and overflow reports in one
 * list, so the tests check their order as well. The later tests set small bounds to reach the
 * overflow paths.
 */
#include "tasks/toc_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace morvek {
namespace {

using Lines = std::vector<std::string>;

// What a filter sent, in order; an overflow report shows as "!line" or "!held".
struct Recorded {
  Lines sent;

  // The callbacks keep `this`, so a Recorded must stay in place while its filter is used. The
  // defaults, 1 MiB and 64 KiB, are far above what the tests that use them send.
  TocLineFilter filter(std::size_t max_bytes = 1 << 20, std::size_t piece_bytes = 1 << 16) {
    return TocLineFilter(max_bytes, piece_bytes,
                         TocOutput{[this](std::string text) { sent.push_back(std::move(text)); },
                                   [this](TocOverflow overflow) {
                                     sent.push_back(overflow == TocOverflow::line ? "!line" : "!held");
                                   }});
  }
  // Empties the list, so an expectation sees just what was sent since the last take().
  Lines take() { return std::exchange(sent, {}); }
};

TEST(TocLineFilter, HoldsBackTheFinalObjectAndDropsItWhenItParses) {
  Recorded out;
  auto filter = out.filter();
  filter.filter("scanning\n[1/2] found\n{\n  \"items\": [");
  EXPECT_EQ(out.take(), (Lines{"scanning\n", "[1/2] found\n"}));
  filter.filter("1, 2]\n}\n");
  filter.finish();
  EXPECT_EQ(out.take(), Lines{});
}

TEST(TocLineFilter, HeldTextThatIsNoLongerOneObjectIsSentWholeAtTheEnd) {
  Recorded out;
  auto filter = out.filter();
  filter.filter("a\n{\"k\": 1}\ndone\n");
  EXPECT_EQ(out.take(), Lines{"a\n"});
  filter.finish();
  EXPECT_EQ(out.take(), Lines{"{\"k\": 1}\ndone\n"});
}

// The brace counts when a quote follows it, with blanks before either allowed, or when the line
// ends there, as "{\n" does in other tests. The fourth line is held and, being an object, dropped.
TEST(TocLineFilter, OnlyAnOpeningBraceStartsTheHeldPart) {
  Recorded out;
  auto filter = out.filter();
  filter.filter("{}\n[1, 2]\n{x\n  {\t\"a\":1}\n");
  EXPECT_EQ(out.take(), (Lines{"{}\n", "[1, 2]\n", "{x\n"}));
  filter.finish();
  EXPECT_EQ(out.take(), Lines{});
}

TEST(TocLineFilter, PartialLastLineIsSentAtTheEnd) {
  Recorded out;
  auto filter = out.filter();
  filter.filter("one\ntw");
  filter.filter("o");
  EXPECT_EQ(out.take(), Lines{"one\n"});
  filter.finish();
  EXPECT_EQ(out.take(), Lines{"two"});
}

// The text of the pieces, joined, the reports left out; each piece within `limit` bytes.
std::string joined_pieces(const Lines& sent, std::size_t limit) {
  std::string text;
  for (const auto& piece : sent) {
    // Test text must not produce a piece that begins with '!', as it would be taken for a report.
    if (piece.starts_with('!')) continue;
    EXPECT_LE(piece.size(), limit) << piece;
    text += piece;
  }
  return text;
}

TEST(TocLineFilter, LineWithoutItsLineFeedIsCutAtTheBoundAndTheRestPassesAsItComes) {
  Recorded out;
  auto filter = out.filter(16, 4);
  // Three-byte characters: pieces of four bytes cut by byte count would split them.
  const std::string head = "进度进度进度";  // 18 bytes, past the bound
  filter.filter("ok\n");
  // Nine bytes are within the bound of 16. The next nine make 18, and the cut gives six pieces,
  // since four bytes have room for one whole character of three.
  filter.filter(head.substr(0, 9));
  EXPECT_EQ(out.take(), Lines{"ok\n"}) << "a line within the bound waits for its end";
  filter.filter(head.substr(9));
  const Lines cut = out.take();
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.front(), "!line") << "the user is told once, before the pieces";
  EXPECT_EQ(joined_pieces(cut, 4), head);
  for (std::size_t i = 1; i < cut.size(); ++i) EXPECT_EQ(cut[i].size(), 3u) << "cut between characters";

  // The rest of the cut line is never taken for an object, and the next line is a line again.
  filter.filter("{\"more\": 1}\n");
  const Lines rest = out.take();
  EXPECT_EQ(std::count(rest.begin(), rest.end(), "!line"), 0);
  EXPECT_EQ(joined_pieces(rest, 4), "{\"more\": 1}\n");
  filter.filter("next\n{\n");
  // One string of five bytes: the piece size of 4 applies to text past the bound, not to ordinary
  // lines.
  EXPECT_EQ(out.take(), Lines{"next\n"});
  filter.filter("}\n");
  filter.finish();
  EXPECT_EQ(out.take(), Lines{});
}

TEST(TocLineFilter, WholeLinePastTheBoundIsCutToo) {
  Recorded out;
  auto filter = out.filter(8, 4);
  // The second line is 20 bytes against a bound of 8, so it goes out in pieces although it is a
  // whole object.
  filter.filter("short\n{\"a\": \"long value\"}\nafter\n");
  const Lines sent = out.take();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "short\n");
  EXPECT_EQ(sent[1], "!line");
  EXPECT_EQ(sent.back(), "after\n");
  EXPECT_EQ(joined_pieces(Lines(sent.begin() + 1, sent.end() - 1), 4), "{\"a\": \"long value\"}\n");
}

TEST(TocLineFilter, HeldTextPastTheBoundIsSentAndLaterLinesPassAgain) {
  Recorded out;
  auto filter = out.filter(16, 5);
  filter.filter("a\n{\n");
  filter.filter("  \"x\": 1,\n");
  EXPECT_EQ(out.take(), Lines{"a\n"});
  // Held so far are 2 + 10 = 12 bytes; these 8 make 20, past the bound of 16, and release the
  // text.
  filter.filter("  \"y\": 2");
  const Lines released = out.take();
  ASSERT_FALSE(released.empty());
  EXPECT_EQ(released.front(), "!held");
  EXPECT_EQ(joined_pieces(released, 5), "{\n  \"x\": 1,\n  \"y\": 2");

  // The line the held text ended in goes on as it comes; a later object is held back again.
  filter.filter(",\nline\n{\n\"k\": 0}\n");
  EXPECT_EQ(out.take(), (Lines{",\n", "line\n"}));
  filter.finish();
  EXPECT_EQ(out.take(), Lines{});
}

TEST(TocLineFilter, EndlessHeldTextStaysWithinTheBound) {
  Recorded out;
  auto filter = out.filter(64, 16);
  filter.filter("{\n");
  std::string written = "{\n";
  for (int i = 0; i < 100; ++i) {
    // After six rounds 62 bytes are held; the seventh makes 72, past the bound of 64, and later
    // rounds pass straight on.
    filter.filter("0123456789");
    written += "0123456789";
  }
  filter.finish();
  const Lines sent = out.take();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "!held"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "!line"), 0) << "the rest is the cut line, reported once";
  EXPECT_EQ(joined_pieces(sent, 64), written);
}

}  // namespace
}  // namespace morvek
