#pragma once
// Lines of a stream, read in large blocks: a line of many megabytes (a document sent to the
// headless host) arrives in a few dozen reads and lands in one buffer, instead of a character
// at a time through a synchronised stream.
#include <cstddef>
#include <optional>
#include <string>

namespace morvek::platform {

// The descriptor of the process's standard input.
inline constexpr int standard_input_descriptor = 0;

class LineReader {
 public:
  explicit LineReader(int descriptor) : descriptor_(descriptor) {}

  // The next line without its line feed (a carriage return before it stays), or none once the
  // input has ended or a read failed. A last line without a line feed is still a line. A long
  // line is handed out in the buffer it was read into, not copied.
  std::optional<std::string> next_line();

 private:
  // Appends what one read gives; false at the end of the input or on a failure.
  bool read_block();
  // Hands out the bytes from start_ to `end`; the next line begins at `next`.
  std::string take_line(std::size_t end, std::size_t next);

  int descriptor_;
  std::string pending_;      // bytes read; those before start_ are handed out already
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // pending_ up to here holds no line feed after start_
  bool ended_ = false;
};

}  // namespace morvek::platform
