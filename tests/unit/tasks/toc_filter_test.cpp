#include "tasks/toc_filter.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

using Lines = std::vector<std::string>;

TEST(TocLineFilter, HoldsBackTheFinalObjectAndDropsItWhenItParses) {
  TocLineFilter filter;
  EXPECT_EQ(filter.filter("scanning\n[1/2] found\n{\n  \"items\": ["), (Lines{"scanning\n", "[1/2] found\n"}));
  EXPECT_EQ(filter.filter("1, 2]\n}\n"), Lines{});
  EXPECT_EQ(filter.finish(), Lines{});
}

TEST(TocLineFilter, HeldTextThatIsNoLongerOneObjectIsSentWholeAtTheEnd) {
  TocLineFilter filter;
  EXPECT_EQ(filter.filter("a\n{\"k\": 1}\ndone\n"), Lines{"a\n"});
  EXPECT_EQ(filter.finish(), Lines{"{\"k\": 1}\ndone\n"});
}

TEST(TocLineFilter, OnlyAnOpeningBraceStartsTheHeldPart) {
  TocLineFilter filter;
  const Lines sent = filter.filter("{}\n[1, 2]\n{x\n  {\t\"a\":1}\n");
  EXPECT_EQ(sent, (Lines{"{}\n", "[1, 2]\n", "{x\n"}));
  EXPECT_EQ(filter.finish(), Lines{});
}

TEST(TocLineFilter, PartialLastLineIsSentAtTheEnd) {
  TocLineFilter filter;
  EXPECT_EQ(filter.filter("one\ntw"), Lines{"one\n"});
  EXPECT_EQ(filter.filter("o"), Lines{});
  EXPECT_EQ(filter.finish(), Lines{"two"});
}

}  // namespace
}  // namespace morvek
