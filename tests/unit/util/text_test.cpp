/*
 * Covers the ASCII case helpers, the hex helpers and the UTF-8 check with its repairing
 * counterpart. The UTF-8 part runs both functions on the same bytes, since text that fails the
 * check must come out repaired and text that passes must come out unchanged.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace morvek {
namespace {

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(ascii_lower("Content-Length: ÄÖ Ü"), "content-length: ÄÖ Ü");
  EXPECT_EQ(ascii_upper("no_proxy Ä"), "NO_PROXY Ä");
  EXPECT_TRUE(equals_ignoring_ascii_case("Transfer-Encoding", "transfer-encoding"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä")) << "UTF-8 letters keep their case";
  // One text is the start of the other, so comparing only the shared length would wrongly call
  // them equal.
  EXPECT_FALSE(equals_ignoring_ascii_case("location", "locations"));
}

TEST(Hex, ReadsEitherCaseAndWritesLowerCase) {
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('a'), 10);
  EXPECT_EQ(hex_value('F'), 15);
  // Since 0 is the value of a real digit, -1 marks a character that is no hex digit.
  for (const char c : {'g', 'G', ' ', '%', '\0'}) EXPECT_EQ(hex_value(c), -1) << int(c);
  // The bytes begin with a NUL, so the length must be given or the string would be empty.
  EXPECT_EQ(hex_text(std::string("\x00\x7f\xab\xff", 4)), "007fabff");
  EXPECT_EQ(hex_text(""), "");
}

// Each text sits at the very end of a heap block of its own length, so that a look one byte
// past a sequence cut short reads outside the block, which the address sanitizer reports.
TEST(Utf8, ASequenceCutShortAtTheEndOfTheBufferIsInvalidAndReplacedWithoutReadingPastIt) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lossy;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  // Each byte of a cut sequence gets its own replacement, not one for the whole: F0 9F 98 becomes
  // three. Whole characters before it are kept.
  const Case cases[] = {
      {"a two-byte lead alone", "a\xC3", "a" + replacement},
      {"a three-byte lead alone", "ab\xE4", "ab" + replacement},
      {"a three-byte sequence missing its last byte", "\xE4\xB8", replacement + replacement},
      {"a four-byte lead alone", "\xF0", replacement},
      {"a four-byte sequence missing one byte", "x\xF0\x9F\x98", "x" + replacement + replacement + replacement},
      {"a four-byte sequence missing two bytes", "\xF0\x9F", replacement + replacement},
      {"a whole character before a cut one", "中\xE6\x96", "中" + replacement + replacement},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::size_t size = item.bytes.size();
    // A std::string keeps a terminator after its bytes, and a read one byte too far would land on
    // it unnoticed. This block has no such spare byte.
    const auto block = std::make_unique<char[]>(size);
    std::memcpy(block.get(), item.bytes.data(), size);
    const std::string_view text(block.get(), size);
    EXPECT_FALSE(is_valid_utf8(text));
    EXPECT_EQ(lossy_utf8(text), item.lossy);
  }
  // The same sequences whole, at the same place, pass.
  for (const std::string whole : {"a\xC3\xA9", "ab\xE4\xB8\xAD", "x\xF0\x9F\x98\x80"}) {
    // A complete sequence ending on the last byte of the block must still be accepted, which
    // guards against a bounds check that is one too strict.
    const auto block = std::make_unique<char[]>(whole.size());
    std::memcpy(block.get(), whole.data(), whole.size());
    const std::string_view text(block.get(), whole.size());
    EXPECT_TRUE(is_valid_utf8(text)) << whole;
    EXPECT_EQ(lossy_utf8(text), whole);
  }
}

}  // namespace
}  // namespace morvek
