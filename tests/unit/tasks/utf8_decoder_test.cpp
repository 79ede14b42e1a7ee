/*
 * Feeds Utf8ChunkDecoder byte strings cut at awkward places and checks that an unfinished
 * character waits for the next chunk, while broken sequences turn into replacement characters.
 * decode() takes the chunks in order, and finish() settles what is still waiting.
 */
#include "tasks/utf8_decoder.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

// U+FFFD in UTF-8.
const std::string replacement = "\xEF\xBF\xBD";

TEST(Utf8ChunkDecoder, CharacterSplitAcrossChunksComesOutWhole) {
  // "中" is E4 B8 AD; every split point of it and of a four-byte character.
  for (const std::string& whole : {std::string("a\xE4\xB8\xAD" "b"), std::string("\xF0\x9F\x98\x80!")}) {
    for (std::size_t split = 0; split <= whole.size(); ++split) {
      // A fresh decoder for each split, as it carries bytes from one call to the next.
      Utf8ChunkDecoder decoder;
      std::string text = decoder.decode(whole.substr(0, split));
      text += decoder.decode(whole.substr(split));
      text += decoder.finish();
      EXPECT_EQ(text, whole) << "split at " << split;
    }
  }
}

TEST(Utf8ChunkDecoder, FirstChunkHoldsBackOnlyTheUnfinishedSequence) {
  Utf8ChunkDecoder decoder;
  EXPECT_EQ(decoder.decode("ok\xE4\xB8"), "ok");
  EXPECT_EQ(decoder.decode("\xAD\n"), "\xE4\xB8\xAD\n");
}

TEST(Utf8ChunkDecoder, InvalidSequencesBecomeReplacementCharacters) {
  // The last case lies above U+10FFFF, so each of its four bytes is replaced. The first literal is
  // split because a hex escape takes in the hex digits after it: "\xFFb" would be one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a" + replacement + "b"},
      {"\xC0\x80", replacement + replacement},                // overlong lead, then a stray continuation
      {"\xE4\xB8" "x", replacement + "x"},                     // maximal part of a broken sequence
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), text);
}

TEST(Utf8ChunkDecoder, StreamEndingInsideACharacterGivesOneReplacement) {
  Utf8ChunkDecoder decoder;
  EXPECT_EQ(decoder.decode("x\xF0\x9F"), "x");
  EXPECT_EQ(decoder.finish(), replacement);
  // The first finish() used up the waiting bytes.
  EXPECT_EQ(decoder.finish(), "");
}

}  // namespace
}  // namespace morvek
