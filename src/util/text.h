#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace morvek {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, as a lossy
// conversion of operating-system text does.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of `bytes` (no overlong form, no
// surrogate, nothing beyond U+10FFFF), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes);

// A byte inside a UTF-8 character, after its first: a text cut before it is cut in two.
constexpr bool is_utf8_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The system reads a path only up to its first NUL byte, so a text with one would name another
// entry than the one it spells: such a text names no file or folder at all.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The system's text for an errno value.
std::string system_error_text(int error_number);

// Case folding of the ASCII letters alone, the same in every locale: names, schemes, hosts,
// extensions and codes compare this way, and every other byte (UTF-8 included) stays as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes as lower-case hexadecimal, two digits a byte.
std::string hex_text(std::string_view bytes);

}  // namespace morvek
