/*
 * Trims with ICU, decoding UTF-8 forwards from the start and then backwards from the end; the
 * result is a view into the caller's text.
 */
#include "documents/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace morvek {

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // Malformed UTF-8 decodes to a negative value and counts as content, so trimming stops there.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Bounded by begin, so text of nothing but white space ends as an empty view.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace morvek
