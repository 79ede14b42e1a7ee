/*
 * Checks PartialLineHold, which lets whole lines through at once and keeps an unfinished one until
 * it is completed, grows too long, gets old enough or is released. Arrival times are passed in as
 * arguments, so the tests set the clock themselves and do not sleep.
 */
#include "tasks/line_hold.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvek {
namespace {

using namespace std::chrono_literals;
using Clock = PartialLineHold::Clock;

// An hour past the epoch keeps t0 apart from a default-constructed time_point, so a start time
// left unset would show up as a wrong due time.
const Clock::time_point t0 = Clock::time_point() + 1h;

TEST(PartialLineHold, SendsWholeLinesAndHoldsTheRest) {
  PartialLineHold hold(1024, 100ms);
  EXPECT_EQ(hold.take_lines("one", t0), "");
  EXPECT_TRUE(hold.holding());
  EXPECT_EQ(hold.take_lines("\ntwo\nthr", t0 + 10ms), "one\ntwo\n");
  EXPECT_EQ(hold.take_lines("ee", t0 + 20ms), "");
  EXPECT_EQ(hold.release(), "three");
  EXPECT_FALSE(hold.holding());
  EXPECT_EQ(hold.release(), "");
  EXPECT_EQ(hold.due(), std::nullopt);
}

TEST(PartialLineHold, LongPartialLineIsSentWithoutWaiting) {
  PartialLineHold hold(8, 100ms);
  EXPECT_EQ(hold.take_lines("12345", t0), "");
  // Nine bytes are over the limit of 8, so they go out although no time has passed.
  EXPECT_EQ(hold.take_lines("6789", t0), "123456789");
  EXPECT_EQ(hold.take_lines("a\nbcdefghij", t0), "a\nbcdefghij");
  EXPECT_FALSE(hold.holding());
}

// A partial line is as old as its first byte after the last line feed, and goes out once it
// is 100 ms old however often more of it arrives.
struct AgeCase {
  const char* name;
  std::vector<std::pair<std::chrono::milliseconds, const char*>> writes;  // arrival, text
  std::vector<std::string> sent;                                           // per write
  // Counted from t0, and nullopt when nothing is held after the last write.
  std::optional<std::chrono::milliseconds> due;                            // afterwards
};

TEST(PartialLineHold, PartialLineIsSentOnceItIsOldEnough) {
  // In the first case the text from 0 ms is 100 ms old at the third write, so all three go
  // together; the text at 150 ms starts a new age and is due at 250 ms. In the third, the line
  // feed at 90 ms sends "ab" and leaves "c", due at 190 ms, so the write at 189 ms is still held.
  const AgeCase cases[] = {
      {"bar redrawn every 50 ms",
       {{0ms, "\r 10%"}, {50ms, "\r 20%"}, {100ms, "\r 30%"}, {150ms, "\r 40%"}, {200ms, "\r 50%"}},
       {"", "", "\r 10%\r 20%\r 30%", "", ""},
       250ms},
      {"young partial line waits",
       {{0ms, "abc"}, {99ms, "def"}},
       {"", ""},
       100ms},
      {"a line feed starts a new partial line",
       {{0ms, "a"}, {90ms, "b\nc"}, {150ms, "d"}, {189ms, "e"}},
       {"", "ab\n", "", ""},
       190ms},
      {"whole lines go at once and hold nothing",
       {{0ms, "x\n"}, {500ms, "y\n"}},
       {"x\n", "y\n"},
       std::nullopt},
      {"an empty read changes no age",
       {{0ms, "p"}, {60ms, ""}, {100ms, ""}},
       {"", "", "p"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    PartialLineHold hold(1024, 100ms);
    std::vector<std::string> sent;
    for (const auto& [at, text] : c.writes) sent.push_back(hold.take_lines(text, t0 + at));
    EXPECT_EQ(sent, c.sent) << c.name;
    if (c.due) {
      EXPECT_EQ(hold.due(), t0 + *c.due) << c.name;
    } else {
      EXPECT_EQ(hold.due(), std::nullopt) << c.name;
    }
  }
}

}  // namespace
}  // namespace morvek
