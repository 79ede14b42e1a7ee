#pragma once
// Output reaches the page in whole lines per stream. The page keeps one line buffer for both
// streams, and Python writes a text and its line feed separately, so a partial line sent on
// its own would be spliced with a line of the other stream.
#include <cstddef>
#include <string>
#include <string_view>

namespace morvek {

class PartialLineHold {
 public:
  // A line longer than this is sent in pieces rather than held without bound.
  explicit PartialLineHold(std::size_t max_held_bytes) : max_held_bytes_(max_held_bytes) {}

  // What is held plus `text`, up to and including the last line feed; the rest stays held.
  std::string take_lines(std::string_view text);
  // Everything held: at the end of the stream, or when the stream has been quiet.
  std::string release();
  bool holding() const { return !held_.empty(); }

 private:
  std::size_t max_held_bytes_;
  std::string held_;
};

}  // namespace morvek
