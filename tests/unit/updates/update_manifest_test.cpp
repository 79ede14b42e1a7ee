/*
 * Feeds fixed texts to the time formatter, the update manifest parser and the public key parser,
 * and compares what comes back. Each parser gets accepted input with its exact or successful
 * result, then a table of near misses that must each give a failed result. The manifest test also
 * runs a publication time through the parser, so a change to the display form shows up in both
 * places.
 */
#include <gtest/gtest.h>

#include "security/base64.h"
#include "security/minisign.h"
#include "shell/updater/update_manifest.h"

namespace morvek::shell {
namespace {

TEST(PublicationTime, IsWrittenWithTheHourUnpaddedTheFractionTrimmedAndOffsetSeconds) {
  // The hour loses its leading zero while minutes and seconds keep theirs, so 08:15:30 becomes
  // 8:15:30. The fraction .120000 is cut to .12, but an absent or all-zero one still shows as .0.
  // A space or a lower-case t may separate date and time, and a lower-case z counts as Z.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-01T08:15:30Z", "2026-03-01 8:15:30.0 +00:00:00"},
      {"2026-03-01T18:05:09.120000Z", "2026-03-01 18:05:09.12 +00:00:00"},
      {"2026-03-01 00:00:00.000-11:30", "2026-03-01 0:00:00.0 -11:30:00"},
      {"2024-02-29t23:59:59.5z", "2024-02-29 23:59:59.5 +00:00:00"},
  };
  for (const auto& [text, shown] : cases) {
    const auto formatted = format_publication_time(text);
    // Reading the value of a failed result is undefined, so the test has to stop here rather than
    // go on to the comparison.
    ASSERT_TRUE(formatted) << text << ": " << formatted.error();
    EXPECT_EQ(*formatted, shown) << text;
  }
}

TEST(PublicationTime, RefusesWhatIsNoRfc3339Time) {
  // Each text breaks one rule: 2025 has no 29 February, hour 24 is out of range for both time and
  // offset, a dot needs digits after it, ten fraction digits are too many, and an offset needs its
  // colon.
  for (const char* text : {"", "2026-03-01", "2026-03-01T08:15:30", "2026-13-01T08:15:30Z", "2025-02-29T08:15:30Z",
                           "2026-03-01T24:00:00Z", "2026-03-01T08:15:30.Z", "2026-03-01T08:15:30.1234567890Z",
                           "2026-03-01T08:15:30+0800", "2026-03-01T08:15:30Zjunk", "2026-03-01T08:15:30+24:00"}) {
    EXPECT_FALSE(format_publication_time(text)) << text;
  }
}

TEST(UpdateManifest, ReadsTheEntryOfThisPlatform) {
  const auto offer = parse_update_manifest(
      R"({"version":"v1.6.0","notes":"n","pub_date":"2026-03-01T08:15:30Z",)"
      R"("platforms":{"windows-x86_64":{"url":"https://a/w","signature":"w"},)"
      R"("linux-x86_64":{"url":"https://a/l.tar","signature":"s"}}})");
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->version, "1.6.0");
  EXPECT_EQ(offer->url, "https://a/l.tar");
  EXPECT_EQ(offer->signature, "s");
  EXPECT_EQ(offer->notes, "n");
  EXPECT_EQ(offer->published_at, "2026-03-01 8:15:30.0 +00:00:00");
}

TEST(UpdateManifest, RefusesIncompleteOrUnsafeManifests) {
  // In order: no object, no version, a version of two parts, no entry for this platform, no
  // signature, a URL without TLS, a date that is no time, and notes that are no text.
  const char* manifests[] = {
      "[]",
      R"({"platforms":{"linux-x86_64":{"url":"https://a/l","signature":"s"}}})",
      R"({"version":"1.6","platforms":{"linux-x86_64":{"url":"https://a/l","signature":"s"}}})",
      R"({"version":"1.6.0","platforms":{"windows-x86_64":{"url":"https://a/l","signature":"s"}}})",
      R"({"version":"1.6.0","platforms":{"linux-x86_64":{"url":"https://a/l"}}})",
      R"({"version":"1.6.0","platforms":{"linux-x86_64":{"url":"http://a/l","signature":"s"}}})",
      R"({"version":"1.6.0","pub_date":"yesterday","platforms":{"linux-x86_64":{"url":"https://a/l","signature":"s"}}})",
      R"({"version":"1.6.0","notes":5,"platforms":{"linux-x86_64":{"url":"https://a/l","signature":"s"}}})",
  };
  for (const char* manifest : manifests) EXPECT_FALSE(parse_update_manifest(manifest)) << manifest;
}

TEST(MinisignKey, RefusesTextsThatAreNoEd25519PublicKeyFile) {
  // The key line encodes 42 bytes: the algorithm mark Ed, eight bytes of key id and 32 bytes of
  // key. The whole file text is then encoded once more, so a valid input is base64 within base64.
  const std::string key_line = encode_base64(std::string("Ed") + std::string(8, 'k') + std::string(32, '\x01'));
  const std::string good = "untrusted comment: minisign public key\n" + key_line + "\n";
  EXPECT_TRUE(parse_minisign_public_key(encode_base64(good)));
  // The last two rows differ from the good key only inside the inner base64: the mark is ED
  // instead of Ed, or the 32 key bytes are absent.
  const std::string cases[] = {
      "not base64!",
      encode_base64("untrusted comment: x\n"),
      encode_base64("comment: x\n" + key_line + "\n"),
      encode_base64("untrusted comment: x\n" +
                    encode_base64(std::string("ED") + std::string(8, 'k') + std::string(32, '\x01')) + "\n"),
      encode_base64("untrusted comment: x\n" + encode_base64(std::string("Ed") + std::string(8, 'k')) + "\n"),
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_minisign_public_key(text)) << text;
}

}  // namespace
}  // namespace morvek::shell
