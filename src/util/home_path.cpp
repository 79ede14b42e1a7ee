/*
 * Trims Unicode white space from a path as typed and replaces a leading "~" with the home folder.
 * Only "~" alone or before a slash or backslash is expanded; "~name" comes back trimmed but
 * otherwise as written.
 */
#include "util/home_path.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>

#include "platform/environment.h"
#include "util/path_fold.h"

namespace morvek {
namespace {

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes, which end the trimming and stay in the
    // text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string expand_home_path(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const bool home_alone = trimmed == "~";
  if (!home_alone && !trimmed.starts_with("~/") && !trimmed.starts_with("~\\"))
    return std::string(trimmed);
  const std::filesystem::path home = platform::home_dir().value_or("~");
  if (home_alone) return path_text(home);
  // Both the tilde and the separator are dropped: joining "/a" instead of "a" would discard home.
  return path_text(home / std::filesystem::path(trimmed.substr(2)));
}

}  // namespace morvek
