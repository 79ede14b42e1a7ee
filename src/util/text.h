#pragma once
#include <string>
#include <string_view>

namespace morvek {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, as a lossy
// conversion of operating-system text does.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The system reads a path only up to its first NUL byte, so a text with one would name another
// entry than the one it spells: such a text names no file or folder at all.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The system's text for an errno value.
std::string system_error_text(int error_number);

}  // namespace morvek
