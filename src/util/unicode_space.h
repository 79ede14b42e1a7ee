#pragma once
// White space in the Unicode sense (the White_Space property), as the result search and the
// table-of-contents filter trim it, on UTF-8 text.
#include <string_view>

namespace morvek {

// The byte length of the white-space character that starts at `at`, or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t at);

std::string_view trim_unicode_space_start(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

// True when the text holds a character other than Unicode White_Space (U+3000 included); a
// byte that is not UTF-8 counts as visible.
bool has_visible_text(std::string_view text);

}  // namespace morvek
