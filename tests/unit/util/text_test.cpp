#include "util/text.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_EQ(ascii_lower("Content-Length: ÄÖ Ü"), "content-length: ÄÖ Ü");
  EXPECT_EQ(ascii_upper("no_proxy Ä"), "NO_PROXY Ä");
  EXPECT_TRUE(equals_ignoring_ascii_case("Transfer-Encoding", "transfer-encoding"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä")) << "UTF-8 letters keep their case";
  EXPECT_FALSE(equals_ignoring_ascii_case("location", "locations"));
}

TEST(Hex, ReadsEitherCaseAndWritesLowerCase) {
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('a'), 10);
  EXPECT_EQ(hex_value('F'), 15);
  for (const char c : {'g', 'G', ' ', '%', '\0'}) EXPECT_EQ(hex_value(c), -1) << int(c);
  EXPECT_EQ(hex_text(std::string("\x00\x7f\xab\xff", 4)), "007fabff");
  EXPECT_EQ(hex_text(""), "");
}

}  // namespace
}  // namespace morvek
