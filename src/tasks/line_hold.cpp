/*
 * Splits arriving text at its last line feed, passes on the whole lines and keeps the remainder
 * until its line ends or a size or age limit is reached.
 */
#include "tasks/line_hold.h"

namespace morvek {

std::string PartialLineHold::take_lines(std::string_view text, Clock::time_point now) {
  std::string lines;
  const std::size_t newline = text.rfind('\n');
  if (newline == std::string_view::npos) {
    if (held_.empty() && !text.empty()) held_since_ = now;
    held_.append(text);
  } else {
    lines = std::move(held_);
    lines.append(text.substr(0, newline + 1));
    held_.assign(text.substr(newline + 1));
    held_since_ = now;
  }
  if (holding() && (held_.size() > max_held_bytes_ || now - held_since_ >= max_held_for_)) lines += release();
  return lines;
}

std::string PartialLineHold::release() {
  std::string held = std::move(held_);
  // A moved-from string has no guaranteed content, so it is emptied explicitly; `holding` relies
  // on that.
  held_.clear();
  return held;
}

std::optional<PartialLineHold::Clock::time_point> PartialLineHold::due() const {
  if (!holding()) return std::nullopt;
  return held_since_ + max_held_for_;
}

}  // namespace morvek
