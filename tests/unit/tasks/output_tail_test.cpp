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

// Cut inside a character, the kept bytes would start with a stray continuation byte; the tail
// drops the whole character instead and stays valid UTF-8.
TEST(OutputTail, KeptBytesBeginWithAWholeCharacter) {
  struct Case {
    std::string written;
    std::size_t max_bytes;
    std::string kept;
    std::uint64_t omitted;
  };
  const Case cases[] = {
      {"中文", 4, "文", 3},            // cut after the first byte of the three of 中
      {"中文", 5, "文", 3},            // cut after its second byte
      {"中文", 3, "文", 3},            // cut between the two: nothing more dropped
      // Stray continuation bytes: at most three more are dropped.
      {"a\x80\x80\x80\x80\x80" "b", 5, "\xEF\xBF\xBD" "b", 5},
  };
  for (const Case& item : cases) {
    OutputTail tail(item.max_bytes);
    tail.append(item.written);
    const TailSnapshot taken = tail.take();
    EXPECT_EQ(taken.text, item.kept) << item.written << " within " << item.max_bytes;
    EXPECT_EQ(taken.omitted, item.omitted) << item.written << " within " << item.max_bytes;
  }
}

TEST(OutputTail, NoticeLineOnlyWhenBytesWereDropped) {
  EXPECT_EQ(tail_text_with_notice({"tail", 0}), "tail");
  EXPECT_EQ(tail_text_with_notice({"tail", 8388608}),
            "[前部 8388608 个字节已省略，以下为输出尾部]\ntail");
}

}  // namespace
}  // namespace morvek
