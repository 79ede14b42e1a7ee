/*
 * Runs plain paths and URLs through the two conversions, one giving a path and the other its text,
 * with an empty result for what names no local file.
 */
#include "util/file_url.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

TEST(FilePathIntoPath, TurnsLocalFileUrlsIntoPathsAndRefusesOthers) {
  // The scheme matches in either case and localhost counts as this machine, but another host is
  // refused. A percent sign without two hex digits stays as it is, while an encoded NUL refuses
  // the whole URL.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/home/a b/x.txt", "/home/a b/x.txt"},
      {"relative/x.txt", "relative/x.txt"},
      {"file:///home/a%20b/x.txt", "/home/a b/x.txt"},
      {"FILE:///tmp/x", "/tmp/x"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:///%E6%96%87%E6%A1%A3.md", "/文档.md"},
      {"file:///tmp/100%", "/tmp/100%"},
      {"file://server/share/x", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"https://example.com/x.txt", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    const auto path = file_path_into_path(value);
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, expected) << value;
  }
}

TEST(FilePathToString, GivesLossyTextOfThePath) {
  // %FF decodes to a byte that is not valid UTF-8, so the text holds U+FFFD in its place.
  EXPECT_EQ(file_path_to_string("file:///tmp/%FF.txt"), "/tmp/\xEF\xBF\xBD.txt");
  EXPECT_EQ(file_path_to_string("https://example.com/"), std::nullopt);
}

}  // namespace
}  // namespace morvek
