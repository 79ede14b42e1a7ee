/*
 * Runs expand_home_path over a table of inputs with HOME set to a known folder, so each expected
 * path can be written out in full.
 */
#include "platform/home_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvek {
namespace {

TEST(ExpandHomePath, ExpandsALeadingTildeAfterTrimming) {
  const char* saved = std::getenv("HOME");
  // Copied before setenv runs, because changing HOME can invalidate the pointer getenv returned.
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", "/home/tester", 1);
  const std::pair<std::string, std::string> cases[] = {
      {"  ~  ", "/home/tester"},
      {"~", "/home/tester"},
      {"~/Downloads/a", "/home/tester/Downloads/a"},
      {"~\\Downloads", "/home/tester/Downloads"},
      {"\u3000~/x\u00a0\t\n", "/home/tester/x"},  // Unicode white space
      {"~user/x", "~user/x"},
      {"a/~", "a/~"},
      {"/opt/x", "/opt/x"},
      {"C:\\x", "C:\\x"},
      {"", ""},
      {"   ", ""},
      {"\u200b~", "\u200b~"},  // a zero-width space is no white space
  };
  // The input is streamed so a failure names its row.
  for (const auto& [input, expected] : cases) EXPECT_EQ(expand_home_path(input), expected) << input;
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace morvek
