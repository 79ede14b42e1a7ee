/*
 * White space is recognised in two ways here. Trimming decodes one character at a time with a
 * small decoder, checks it against a fixed set of code points, and returns a view into the
 * caller's text without copying. The test for visible text leaves decoding and classification to
 * ICU and stops at the first character that is not white space.
 */
#include "util/unicode_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace morvek {
namespace {

bool is_space_code_point(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Every white-space character is at most three bytes long in UTF-8.
std::uint32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0 && at + 1 < text.size()) {
    length = 2;
    return (static_cast<std::uint32_t>(lead & 0x1F) << 6) | (byte(at + 1) & 0x3F);
  }
  if ((lead & 0xF0) == 0xE0 && at + 2 < text.size()) {
    length = 3;
    return (static_cast<std::uint32_t>(lead & 0x0F) << 12) |
           (static_cast<std::uint32_t>(byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
  }
  // Four-byte leads, stray continuation bytes and sequences cut off by the end of the text arrive
  // here; length 0 tells the caller that nothing was decoded.
  length = 0;
  return 0xFFFFFFFF;
}

}  // namespace

std::size_t unicode_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  std::size_t length = 0;
  const std::uint32_t c = code_point_at(text, at, length);
  return length > 0 && is_space_code_point(c) ? length : 0;
}

std::string_view trim_unicode_space_start(std::string_view text) {
  std::size_t at = 0;
  while (const std::size_t length = unicode_space_at(text, at)) at += length;
  return text.substr(at);
}

std::string_view trim_unicode_space_end(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    // A white-space character ends in a byte below 0x80, or is the two- or three-byte
    // sequence just before the end.
    bool trimmed = false;
    // For a text ending in U+3000 (E3 80 80), the starts one and two bytes back fall on
    // continuation bytes and give 0; the start three bytes back gives 3 and matches.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      const std::size_t at = text.size() - length;
      if (unicode_space_at(text, at) == length) {
        text.remove_suffix(length);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) return text;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  return trim_unicode_space_end(trim_unicode_space_start(text));
}

bool has_visible_text(std::string_view text) {
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, length, c);
    // U8_NEXT has already moved the offset on, and it sets c negative for malformed bytes, so
    // those return before ICU is asked about them.
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

}  // namespace morvek
