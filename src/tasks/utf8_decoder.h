#pragma once
// Turning a byte stream into text as it arrives: a character split between two reads comes
// out whole with the second, and every invalid sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace morvek {

class Utf8ChunkDecoder {
 public:
  // The text of the bytes so far; an unfinished sequence at the very end waits for the next
  // chunk.
  std::string decode(std::string_view bytes);
  // The end of the stream: an unfinished sequence becomes U+FFFD.
  std::string finish();

 private:
  std::string carry_;
};

// The whole text at once, each maximal invalid part replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace morvek
