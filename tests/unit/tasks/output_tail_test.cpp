#include "tasks/output_tail.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

TEST(OutputTail, KeepsEverythingBelowTheLimit) {
  OutputTail tail(10);
  tail.append("hello ");
  tail.append("world");
  const TailSnapshot snapshot = tail.snapshot();
  EXPECT_EQ(snapshot.text, "ello world");
  EXPECT_EQ(snapshot.omitted, 1u);
}

TEST(OutputTail, LongStreamKeepsItsLastBytesAcrossCompactions) {
  constexpr std::size_t max_bytes = 3'000'000;
  OutputTail tail(max_bytes);
  std::string chunk(16'384, 'a');
  std::uint64_t written = 0;
  for (int i = 0; written < 5'000'000; ++i) {
    chunk.back() = static_cast<char>('a' + i % 26);
    tail.append(chunk);
    written += chunk.size();
  }
  const TailSnapshot snapshot = tail.snapshot();
  EXPECT_EQ(snapshot.text.size(), max_bytes);
  EXPECT_EQ(snapshot.omitted, written - max_bytes);
  EXPECT_EQ(snapshot.text.back(), chunk.back());
}

TEST(OutputTail, InvalidBytesAreReplacedInTheSnapshotOnly) {
  OutputTail tail(100);
  tail.append("a\xFF");
  EXPECT_EQ(tail.snapshot().text, "a\xEF\xBF\xBD");
}

TEST(OutputTail, TakingMovesTheKeptBytesOut) {
  OutputTail tail(4);
  tail.append("abcdef");
  const TailSnapshot taken = tail.take();
  EXPECT_EQ(taken.text, "cdef");
  EXPECT_EQ(taken.omitted, 2u);
  OutputTail invalid(10);
  invalid.append("x\xFF");
  EXPECT_EQ(invalid.take().text, "x\xEF\xBF\xBD");
}

TEST(OutputTail, NoticeLineOnlyWhenBytesWereDropped) {
  EXPECT_EQ(tail_text_with_notice({"tail", 0}), "tail");
  EXPECT_EQ(tail_text_with_notice({"tail", 8388608}),
            "[前部 8388608 个字节已省略，以下为输出尾部]\ntail");
}

}  // namespace
}  // namespace morvek
