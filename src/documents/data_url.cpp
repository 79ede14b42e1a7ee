/*
 * Turns bytes into data URLs, encoding three bytes at a time into four Base64 letters.
 */
#include "documents/data_url.h"

namespace morvek {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 letters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Unsigned, since a negative char would shift into a negative index.
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    const auto c = static_cast<unsigned char>(bytes[i + 2]);
    // "Man" is 77, 97, 110 and gives the indexes 19, 22, 5, 46: "TWFu".
    out += alphabet[a >> 2];
    out += alphabet[((a & 0x03) << 4) | (b >> 4)];
    out += alphabet[((b & 0x0f) << 2) | (c >> 6)];
    out += alphabet[c & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  // The missing bits count as zero: "M" gives "TQ==", and "Ma" below gives "TWE=".
  if (rest == 1) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    out += alphabet[a >> 2];
    out += alphabet[(a & 0x03) << 4];
    out += "==";
  } else if (rest == 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out += alphabet[a >> 2];
    out += alphabet[((a & 0x03) << 4) | (b >> 4)];
    out += alphabet[(b & 0x0f) << 2];
    out += '=';
  }
  return out;
}

std::string make_data_url(std::string_view mime_type, std::string_view bytes) {
  std::string url = "data:";
  url += mime_type;
  url += ";base64,";
  url += base64_encode(bytes);
  return url;
}

}  // namespace morvek
