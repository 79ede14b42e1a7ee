#include "tasks/line_hold.h"

namespace morvek {

std::string PartialLineHold::take_lines(std::string_view text) {
  const std::size_t newline = text.rfind('\n');
  if (newline == std::string_view::npos) {
    held_.append(text);
    if (held_.size() > max_held_bytes_) return release();
    return {};
  }
  std::string lines = std::move(held_);
  held_.clear();
  lines.append(text.substr(0, newline + 1));
  held_.assign(text.substr(newline + 1));
  if (held_.size() > max_held_bytes_) lines += release();
  return lines;
}

std::string PartialLineHold::release() {
  std::string held = std::move(held_);
  held_.clear();
  return held;
}

}  // namespace morvek
