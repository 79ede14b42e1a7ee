#include "tasks/line_hold.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

TEST(PartialLineHold, SendsWholeLinesAndHoldsTheRest) {
  PartialLineHold hold(1024);
  EXPECT_EQ(hold.take_lines("one"), "");
  EXPECT_TRUE(hold.holding());
  EXPECT_EQ(hold.take_lines("\ntwo\nthr"), "one\ntwo\n");
  EXPECT_EQ(hold.take_lines("ee"), "");
  EXPECT_EQ(hold.release(), "three");
  EXPECT_FALSE(hold.holding());
  EXPECT_EQ(hold.release(), "");
}

TEST(PartialLineHold, LongPartialLineIsSentWithoutWaiting) {
  PartialLineHold hold(8);
  EXPECT_EQ(hold.take_lines("12345"), "");
  EXPECT_EQ(hold.take_lines("6789"), "123456789");
  EXPECT_EQ(hold.take_lines("a\nbcdefghij"), "a\nbcdefghij");
  EXPECT_FALSE(hold.holding());
}

}  // namespace
}  // namespace morvek
