#include "tasks/toc_filter.h"

#include <algorithm>

#include "util/json_file.h"
#include "util/text.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

// As in the output tail: a buffer that grows past this gets its whole window at once, since
// growing tens of MiB step by step holds the old and the new copy at the same time.
constexpr std::size_t reserve_window_after_bytes = 1'048'576;

bool opens_object(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  line = trim_unicode_space_start(line);
  if (!line.starts_with('{')) return false;
  const std::string_view rest = line.substr(1);
  return rest.empty() || rest.front() == '"' || unicode_space_at(rest, 0) > 0;
}

// The length of the longest head of `text` of at most `limit` bytes that ends between two
// characters; one whole character when not even one fits.
std::size_t cut_between_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && is_utf8_continuation_byte(text[cut])) --cut;
  if (cut > 0) return cut;
  cut = 1;
  while (cut < text.size() && is_utf8_continuation_byte(text[cut])) ++cut;
  return cut;
}

// Gives back the memory of a buffer that held a long text, not only its length.
void release(std::string& buffer) {
  if (buffer.capacity() > reserve_window_after_bytes) std::string().swap(buffer);
  else buffer.clear();
}

}  // namespace

TocLineFilter::TocLineFilter(std::size_t max_bytes, std::size_t piece_bytes, TocOutput output)
    : max_bytes_(max_bytes), piece_bytes_(std::min(piece_bytes, max_bytes)), output_(std::move(output)) {}

void TocLineFilter::filter(std::string_view text) {
  const std::size_t window = max_bytes_ + reserve_window_after_bytes + text.size();
  if (!held_back_.empty()) {
    if (held_back_.size() + text.size() > reserve_window_after_bytes && held_back_.capacity() < window)
      held_back_.reserve(window);
    held_back_.append(text);
    if (held_back_.size() > max_bytes_) release_held_back();
    return;
  }
  if (in_cut_line_) {
    const std::size_t newline = text.find('\n');
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    send_in_pieces(text.substr(0, end));
    if (newline == std::string_view::npos) return;
    in_cut_line_ = false;
    text.remove_prefix(end);
  }
  // What the buffer held before has no line feed: the search starts after it.
  const std::size_t searched = line_buffer_.size();
  if (line_buffer_.size() + text.size() > reserve_window_after_bytes && line_buffer_.capacity() < window)
    line_buffer_.reserve(window);
  line_buffer_.append(text);
  take_lines(searched);
}

void TocLineFilter::take_lines(std::size_t searched) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t newline = line_buffer_.find('\n', std::max(begin, searched));
    if (newline == std::string::npos) break;
    const std::string_view line = std::string_view(line_buffer_).substr(begin, newline + 1 - begin);
    // A line past the bound is cut whatever it begins with: held back, it would be past the
    // bound at once.
    if (line.size() > max_bytes_) {
      output_.overflow(TocOverflow::line);
      send_in_pieces(line);
    } else if (opens_object(line)) {
      line_buffer_.erase(0, begin);
      held_back_ = std::move(line_buffer_);
      line_buffer_ = std::string();
      if (held_back_.size() > max_bytes_) release_held_back();
      return;
    } else {
      output_.text(std::string(line));
    }
    begin = newline + 1;
  }
  line_buffer_.erase(0, begin);
  if (line_buffer_.size() <= max_bytes_) return;
  output_.overflow(TocOverflow::line);
  send_in_pieces(line_buffer_);
  release(line_buffer_);
  in_cut_line_ = true;
}

void TocLineFilter::release_held_back() {
  // Text this long can no longer be the document the result is read from (the kept output is
  // no longer), so it goes to the page after all, and lines are passed on again.
  output_.overflow(TocOverflow::held_back);
  send_in_pieces(held_back_);
  in_cut_line_ = !held_back_.ends_with('\n');
  release(held_back_);
}

void TocLineFilter::send_in_pieces(std::string_view text) {
  while (!text.empty()) {
    const std::size_t cut = cut_between_characters(text, piece_bytes_);
    output_.text(std::string(text.substr(0, cut)));
    text.remove_prefix(cut);
  }
}

void TocLineFilter::finish() {
  if (!held_back_.empty()) {
    const auto value = parse_json_text(trim_unicode_space(held_back_));
    if (!value || !value->is_object()) output_.text(std::move(held_back_));
    release(held_back_);
  } else if (!line_buffer_.empty()) {
    output_.text(std::move(line_buffer_));
  }
  release(line_buffer_);
}

}  // namespace morvek
