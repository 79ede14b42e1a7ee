#include "tasks/toc_filter.h"

#include "util/unicode_space.h"
#include "util/json_file.h"

namespace morvek {
namespace {

bool opens_object(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  line = trim_unicode_space_start(line);
  if (!line.starts_with('{')) return false;
  const std::string_view rest = line.substr(1);
  return rest.empty() || rest.front() == '"' || unicode_space_at(rest, 0) > 0;
}

}  // namespace

std::vector<std::string> TocLineFilter::filter(std::string_view text) {
  std::vector<std::string> lines;
  if (!held_back_.empty()) {
    held_back_.append(text);
    return lines;
  }
  line_buffer_.append(text);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t newline = line_buffer_.find('\n', begin);
    if (newline == std::string::npos) break;
    const std::string_view line = std::string_view(line_buffer_).substr(begin, newline + 1 - begin);
    if (opens_object(line)) {
      held_back_ = line_buffer_.substr(begin);
      line_buffer_.clear();
      return lines;
    }
    lines.emplace_back(line);
    begin = newline + 1;
  }
  line_buffer_.erase(0, begin);
  return lines;
}

std::vector<std::string> TocLineFilter::finish() {
  std::vector<std::string> pieces;
  if (!held_back_.empty()) {
    const auto value = parse_json_text(trim_unicode_space(held_back_));
    if (!value || !value->is_object()) pieces.push_back(std::move(held_back_));
    held_back_.clear();
  } else if (!line_buffer_.empty()) {
    pieces.push_back(std::move(line_buffer_));
  }
  line_buffer_.clear();
  return pieces;
}

}  // namespace morvek
