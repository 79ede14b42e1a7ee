/*
 * Encodes bytes to Base64 and decodes or checks the strict form. Decoding goes through a table
 * built at compile time, with decode_base64_into doing the work: a fast loop over all groups but
 * the last, then separate handling of the last group, the only one that may hold padding.
 * decode_base64 sizes the result and calls it, and is_strict_base64 reuses it for the last group
 * after a plain alphabet scan of the rest. The functions share no mutable state.
 */
#include "security/base64.h"

#include <array>
#include <cstdint>

#include "platform/large_buffer.h"

namespace morvek {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Real values go from 0 to 63, so this one cannot collide with them, and its high bit lets four
// lookups be tested with a single OR.
constexpr std::uint8_t not_base64 = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Zero is the value of 'A', so entries left at zero would make every foreign character decode as
  // 'A'.
  for (auto& entry : table) entry = not_base64;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto decode_table = make_decode_table();

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three before multiplying: 4 bytes give 6 / 3 * 4 = 8 characters,
  // and no bytes give 0.
  const std::size_t size = (bytes.size() + 2) / 3 * 4;
  reserve_large(out, size);
  // The callback receives storage whose contents are not set, so the loop and the tail together
  // must write every one of the characters it reports.
  out.resize_and_overwrite(size, [&](char* to, std::size_t written) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
      // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and is written as "TWFu".
      const std::uint32_t group = (static_cast<std::uint32_t>(in[i]) << 16) |
                                  (static_cast<std::uint32_t>(in[i + 1]) << 8) | in[i + 2];
      to[0] = alphabet[(group >> 18) & 63];
      to[1] = alphabet[(group >> 12) & 63];
      to[2] = alphabet[(group >> 6) & 63];
      to[3] = alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
      // The absent bytes stay zero, which yields the zero spare bits the decoder insists on: "M"
      // gives 19 and 16, written "TQ==".
      std::uint32_t group = static_cast<std::uint32_t>(in[i]) << 16;
      if (rest == 2) group |= static_cast<std::uint32_t>(in[i + 1]) << 8;
      to[0] = alphabet[(group >> 18) & 63];
      to[1] = alphabet[(group >> 12) & 63];
      to[2] = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
      to[3] = '=';
    }
    return written;
  });
  return out;
}

std::size_t base64_decoded_size(std::string_view text) {
  // Also keeps the index size - 2 below from wrapping around.
  if (text.size() < 4) return 0;
  // "TWE=" gives 3 - 1 = 2 and "TQ==" gives 3 - 2 = 1. The characters themselves are not checked.
  return text.size() / 4 * 3 - (text.back() == '=') - (text[text.size() - 2] == '=');
}

bool decode_base64_into(std::string_view text, char* out) {
  if (text.size() % 4 != 0) return false;
  // Must come before the group count, which would wrap around for an empty text.
  if (text.empty()) return true;
  // The last group may carry padding; every group before it is four plain characters.
  const std::size_t whole_groups = text.size() / 4 - 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* to = reinterpret_cast<unsigned char*>(out);
  for (std::size_t g = 0; g < whole_groups; ++g, in += 4, to += 3) {
    const std::uint32_t a = decode_table[in[0]], b = decode_table[in[1]], c = decode_table[in[2]],
                        d = decode_table[in[3]];
    // A character outside the alphabet sets a high bit of its table entry.
    if ((a | b | c | d) & 0x80) return false;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    to[0] = static_cast<unsigned char>(group >> 16);
    to[1] = static_cast<unsigned char>(group >> 8);
    to[2] = static_cast<unsigned char>(group);
  }
  const std::uint8_t a = decode_table[in[0]];
  const std::uint8_t b = decode_table[in[1]];
  // '=' is outside the table's alphabet, so padding in the first two places is refused here.
  if (a == not_base64 || b == not_base64) return false;
  // "TQ==" has b = 16 and gives 'M'. "TR==" has b = 17 and would give the same byte, so its spare
  // bits cause a refusal.
  if (in[2] == '=') {
    // One byte: the second character's low four bits must be zero.
    if (in[3] != '=' || (b & 0x0F) != 0) return false;
    to[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    return true;
  }
  const std::uint8_t c = decode_table[in[2]];
  if (c == not_base64) return false;
  // "TWE=" has c = 4 and passes; "TWF=" has c = 5, with a spare bit set, and is refused.
  if (in[3] == '=') {
    // Two bytes: the third character's low two bits must be zero.
    if ((c & 0x03) != 0) return false;
    to[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    to[1] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
    return true;
  }
  const std::uint8_t d = decode_table[in[3]];
  if (d == not_base64) return false;
  to[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
  to[1] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
  to[2] = static_cast<unsigned char>(((c & 0x03) << 6) | d);
  return true;
}

bool base64_alphabet_only(std::string_view text) {
  // Comparisons rather than the decoding table, and no early exit: the compiler then checks
  // many characters at once, and a package's contents are checked at memory speed.
  unsigned char outside = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Each subtraction wraps in eight bits, so one comparison covers both ends of a range: '@' -
    // 'A' becomes 255 and fails.
    const bool inside = static_cast<unsigned char>(u - 'A') < 26 || static_cast<unsigned char>(u - 'a') < 26 ||
                        static_cast<unsigned char>(u - '0') < 10 || u == '+' || u == '/';
    outside |= static_cast<unsigned char>(!inside);
  }
  return outside == 0;
}

bool is_strict_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  // The decoder needs somewhere to write; one group gives at most three bytes, which are thrown
  // away.
  char last_group[3];
  return base64_alphabet_only(text.substr(0, text.size() - 4)) &&
         decode_base64_into(text.substr(text.size() - 4), last_group);
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t size = base64_decoded_size(text);
  std::string out;
  reserve_large(out, size);
  // The callback can only return a length, so the verdict leaves it through this variable.
  bool valid = false;
  out.resize_and_overwrite(size, [&](char* buffer, std::size_t length) {
    valid = decode_base64_into(text, buffer);
    return length;
  });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace morvek
