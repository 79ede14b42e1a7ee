#pragma once
// Output reaches the page in whole lines per stream. The page keeps one line buffer for both
// streams, and Python writes a text and its line feed separately, so a partial line sent on
// its own would be spliced with a line of the other stream. A partial line is held only for a
// short while, though: a progress bar redrawn with carriage returns never ends its line, and
// must still reach the page while it is drawn.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvek {

class PartialLineHold {
 public:
  using Clock = std::chrono::steady_clock;

  // A line longer than `max_held_bytes` is sent in pieces rather than held without bound; a
  // partial line is sent once it has been held for `max_held_for`, whatever follows it.
  PartialLineHold(std::size_t max_held_bytes, std::chrono::milliseconds max_held_for)
      : max_held_bytes_(max_held_bytes), max_held_for_(max_held_for) {}

  // What is held plus `text`, up to and including the last line feed, and the held partial
  // line too when it is old enough or too long; the rest stays held. A partial line is as old
  // as its first byte that arrived after the last line feed.
  std::string take_lines(std::string_view text, Clock::time_point now);
  // Everything held: at the end of the stream, or when the held part has come of age.
  std::string release();
  bool holding() const { return !held_.empty(); }
  // When the held partial line is due to be sent; none while nothing is held.
  std::optional<Clock::time_point> due() const;

 private:
  std::size_t max_held_bytes_;
  std::chrono::milliseconds max_held_for_;
  std::string held_;
  Clock::time_point held_since_{};
};

}  // namespace morvek
