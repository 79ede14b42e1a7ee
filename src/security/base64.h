#pragma once
// Base64 of RFC 4648 in its strict form: the standard alphabet, "=" padding required, no
// white space, and zero bits after the last whole byte, so every byte string has exactly one
// accepted text. Signed documents depend on that: a lenient decoder would let two texts
// stand for the same signature or file.
#include <optional>
#include <string>
#include <string_view>

namespace morvek {

std::string encode_base64(std::string_view bytes);

// The decoded bytes, or none when the text is not strict Base64.
std::optional<std::string> decode_base64(std::string_view text);

// How many bytes a text of strict form decodes to, from its length and padding alone.
std::size_t base64_decoded_size(std::string_view text);
// decode_base64 into `out`, which has room for base64_decoded_size(text) bytes; false when the
// text is not strict Base64 (then `out` holds anything).
bool decode_base64_into(std::string_view text, char* out);

// Whether decode_base64 would accept the text, without writing anything.
bool is_strict_base64(std::string_view text);
// Whether every character is of the alphabet ("=" is not): the whole groups before a text's
// last one, checked piece by piece while the text still arrives.
bool base64_alphabet_only(std::string_view text);

}  // namespace morvek
