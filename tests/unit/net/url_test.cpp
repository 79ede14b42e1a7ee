/*
 * Checks how parse_url() turns a text into the parts that the address policies compare, and which
 * texts it refuses. The table test compares the normalised text, host, port and path, then parses
 * the normalised text once more to show that it no longer changes. The other tests cover the
 * optional parts and the failures.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

// An empty port means the default of the scheme, whether the input left it out or wrote it.
struct NormaliseCase {
  const char* input;
  const char* text;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* path;
};

// In the host 0x7f.1, hex 7f is 127 and the last number fills the remaining three bytes, giving
// 127.0.0.1. Backslashes count as slashes, outer blanks are trimmed and an inner tab is removed.
TEST(ParseUrl, NormalisesWhatPoliciesLookAt) {
  const NormaliseCase cases[] = {
      {"https://RAW.GitHubUserContent.com:443/a/b", "https://raw.githubusercontent.com/a/b",
       "raw.githubusercontent.com", std::nullopt, "/a/b"},
      {"HTTP://LocalHost:80/x", "http://localhost/x", "localhost", std::nullopt, "/x"},
      {"https://h:8443/x", "https://h:8443/x", "h", 8443, "/x"},
      {"https://h:443", "https://h/", "h", std::nullopt, "/"},
      {"https://h/a/../b/./c", "https://h/b/c", "h", std::nullopt, "/b/c"},
      // Encoded dot segments climb like plain ones.
      {"https://h/a/%2E%2e/b", "https://h/b", "h", std::nullopt, "/b"},
      {"https://h/a/.%2e/.%2E/b/%2e", "https://h/b/", "h", std::nullopt, "/b/"},
      {"https:\\\\h\\a\\b", "https://h/a/b", "h", std::nullopt, "/a/b"},
      {"  https://h/x\t/y \n", "https://h/x/y", "h", std::nullopt, "/x/y"},
      {"http://0x7f.1/x", "http://127.0.0.1/x", "127.0.0.1", std::nullopt, "/x"},
      {"https://user:@h/x", "https://user@h/x", "h", std::nullopt, "/x"},
      {"https://:@h/x", "https://h/x", "h", std::nullopt, "/x"},
      {"https://h/x#top", "https://h/x", "h", std::nullopt, "/x"},
      {"https://h/a?b=1#c", "https://h/a?b=1", "h", std::nullopt, "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text, c.text);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    // The text handed to the HTTP client means the same address again.
    const auto again = parse_url(url->text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, url->text);
  }
}

// An absent part is an empty optional, a part with nothing after its mark is an empty string. The
// query mark stays in the text, whereas fragments are left out of it and survive only in their own
// field.
TEST(ParseUrl, KeepsEmptyQueryAndFragmentApartFromAbsentOnes) {
  const auto plain = parse_url("https://h/x").value();
  EXPECT_FALSE(plain.query);
  EXPECT_FALSE(plain.fragment);
  const auto empty_query = parse_url("https://h/x?").value();
  EXPECT_EQ(empty_query.query, "");
  EXPECT_EQ(empty_query.text, "https://h/x?");
  const auto empty_fragment = parse_url("https://h/x#").value();
  EXPECT_EQ(empty_fragment.fragment, "");
  const auto both = parse_url("https://u:p@h/x?q#f").value();
  EXPECT_EQ(both.user, "u");
  EXPECT_EQ(both.password, "p");
  EXPECT_EQ(both.query, "q");
  EXPECT_EQ(both.fragment, "f");
}

// The reasons differ: no scheme in the first, second and fourth, a port one above the maximum of
// 65535, and a space inside the host.
TEST(ParseUrl, RefusesTextsThatAreNoAbsoluteUrl) {
  for (const char* input : {"example/registry.json", "", "https://h:65536/", "//h/x", "https://h/a b"}) {
    SCOPED_TRACE(input);
    const auto url = parse_url(input);
    ASSERT_FALSE(url);
    EXPECT_FALSE(url.error().empty());
  }
}

}  // namespace
}  // namespace morvek
