/*
 * Feeds known bytes to a LineReader through a real pipe and compares the lines that come back. A
 * helper thread writes while the test thread reads, and closing the write end is what ends the
 * input. The same cases run with several piece sizes and with the read end blocking and
 * non-blocking, so the result must not depend on how the bytes arrive.
 */
#include "platform/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace morvek::platform {
namespace {

// Writes `bytes` into a pipe in pieces of `piece` bytes from another thread and reads the
// lines back, with the read end blocking or not.
std::vector<std::string> lines_through_pipe(const std::string& bytes, std::size_t piece, bool non_blocking) {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Only the read end changes mode: the writer still waits when the pipe is full, while the reader
  // can meet an empty pipe before the input has ended.
  if (non_blocking) ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  // A pipe holds far less than the longest case, so writing it all before reading would block
  // forever.
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::string_view part = std::string_view(bytes).substr(at, piece);
      std::size_t written = 0;
      // write may take part of the bytes, so the rest is offered again.
      while (written < part.size()) {
        const ssize_t n = ::write(ends[1], part.data() + written, part.size() - written);
        ASSERT_GT(n, 0);
        written += static_cast<std::size_t>(n);
      }
    }
    ::close(ends[1]);
  });
  LineReader reader(ends[0]);
  std::vector<std::string> lines;
  while (auto line = reader.next_line()) lines.push_back(std::move(*line));
  writer.join();
  ::close(ends[0]);
  return lines;
}

TEST(LineReader, HandsOutEveryLineWhateverThePiecesTheyArriveIn) {
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"two lines", "a\nb\n", {"a", "b"}},
      {"an empty line and a last line without a feed", "a\n\nb", {"a", "", "b"}},
      {"a carriage return stays", "x\r\n", {"x\r"}},
      {"a line longer than many reads, then short ones", "s\n" + big + "\nt\nu", {"s", big, "t", "u"}},
      {"a long last line without a feed", big, {big}},
  };
  for (const auto& item : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
      // One-byte pieces of the 3145745-byte line would need a write call for each byte.
      if (piece == 1 && item.bytes.size() > 4096) continue;
      for (const bool non_blocking : {false, true}) {
        SCOPED_TRACE(::testing::Message() << item.name << ", pieces of " << piece << (non_blocking ? ", non-blocking" : ""));
        const auto lines = lines_through_pipe(item.bytes, piece, non_blocking);
        ASSERT_EQ(lines.size(), item.lines.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i] == item.lines[i]) << "line " << i;
      }
    }
  }
}

TEST(LineReader, AFailedReadEndsTheInput) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[1]);
  ::close(ends[0]);
  // The descriptor is already closed, so the read fails instead of reporting an end of file. The
  // second call must give the same answer as the first.
  LineReader reader(ends[0]);
  EXPECT_FALSE(reader.next_line());
  EXPECT_FALSE(reader.next_line());
}

}  // namespace
}  // namespace morvek::platform
