#include "security/base64.h"

#include <array>
#include <cstdint>

namespace morvek {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t not_base64 = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = not_base64;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto decode_table = make_decode_table();

std::uint8_t sextet(char c) { return decode_table[static_cast<unsigned char>(c)]; }

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    out += alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::uint8_t a = sextet(text[i]);
    const std::uint8_t b = sextet(text[i + 1]);
    if (a == not_base64 || b == not_base64) return std::nullopt;
    if (last && text[i + 2] == '=') {
      // One byte: the second character's low four bits must be zero.
      if (text[i + 3] != '=' || (b & 0x0F) != 0) return std::nullopt;
      out += static_cast<char>((a << 2) | (b >> 4));
      break;
    }
    const std::uint8_t c = sextet(text[i + 2]);
    if (c == not_base64) return std::nullopt;
    if (last && text[i + 3] == '=') {
      // Two bytes: the third character's low two bits must be zero.
      if ((c & 0x03) != 0) return std::nullopt;
      out += static_cast<char>((a << 2) | (b >> 4));
      out += static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
      break;
    }
    const std::uint8_t d = sextet(text[i + 3]);
    if (d == not_base64) return std::nullopt;
    out += static_cast<char>((a << 2) | (b >> 4));
    out += static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    out += static_cast<char>(((c & 0x03) << 6) | d);
  }
  return out;
}

}  // namespace morvek
