/*
 * Decodes UTF-8 chunk by chunk: runs of ASCII are copied whole, and sequence_at judges what starts
 * at any other byte. An unfinished tail moves into carry_ and is put before the next chunk, so
 * chunks must come in stream order, with finish called after the last one.
 */
#include "tasks/utf8_decoder.h"

#include <cstdint>

namespace morvek {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

enum class Kind { valid, invalid, unfinished };

struct Sequence {
  Kind kind;
  std::size_t length;  // bytes taken: the character, or the maximal invalid part
};

// The sequence that starts at `at`.
Sequence sequence_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  // Example: E2 82 41 gives invalid with length 2, since 41 cannot be the third byte. The caller
  // writes one U+FFFD and reads 41 again as "A".
  if (lead < 0x80) return {Kind::valid, 1};
  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, C0 and C1, which could only begin overlong forms, and F5 upwards.
    return {Kind::invalid, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Reached only if the bytes so far fit, so a tail that is already invalid is not held back.
    if (at + i >= bytes.size()) return {Kind::unfinished, i};
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (byte(at + i) < low || byte(at + i) > high) return {Kind::invalid, i};
  }
  return {Kind::valid, length};
}

}  // namespace

std::string Utf8ChunkDecoder::decode(std::string_view bytes) {
  std::string joined;
  std::string_view input = bytes;
  if (!carry_.empty()) {
    // The joined bytes need their own storage, because input is a view and carry_ may be refilled
    // below.
    joined = std::move(carry_);
    joined.append(bytes);
    carry_.clear();
    input = joined;
  }
  std::string text;
  text.reserve(input.size());
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t ascii_end = at;
    while (ascii_end < input.size() && static_cast<std::uint8_t>(input[ascii_end]) < 0x80) ++ascii_end;
    text.append(input.substr(at, ascii_end - at));
    at = ascii_end;
    if (at == input.size()) break;
    const Sequence sequence = sequence_at(input, at);
    if (sequence.kind == Kind::unfinished) {
      // At most three bytes wait here: E4 BD is kept, and a next chunk starting with A0 completes
      // the character.
      carry_.assign(input.substr(at));
      break;
    }
    if (sequence.kind == Kind::valid) text.append(input.substr(at, sequence.length));
    else text.append(replacement_character);
    at += sequence.length;
  }
  return text;
}

std::string Utf8ChunkDecoder::finish() {
  if (carry_.empty()) return {};
  carry_.clear();
  return std::string(replacement_character);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  Utf8ChunkDecoder decoder;
  std::string text = decoder.decode(bytes);
  text += decoder.finish();
  return text;
}

}  // namespace morvek
