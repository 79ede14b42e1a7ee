/*
 * Tests the messages a page sends to the GTK shell and the token that admits them. A message is
 * parsed into a command and its arguments only if it carries the expected token and has the right
 * shape. The last test covers the other end, where a token is made and placed into the prelude
 * script.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/gtk.bridge.h"

namespace morvek::shell {
namespace {

constexpr const char* token = "0123abcd";

TEST(BridgeMessage, CarriesCommandAndArguments) {
  auto call = parse_bridge_message(
      R"({"token":"0123abcd","message":{"cmd":"get_app_path","args":{"a":[1,"二"]}}})", token);
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ("get_app_path", call->command);
  EXPECT_EQ(Json::parse(R"({"a":[1,"二"]})"), call->args);

  // Without "args" the call gets an empty object, not null.
  auto bare = parse_bridge_message(R"({"token":"0123abcd","message":{"cmd":"x"}})", token);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(Json::object(), bare->args);
}

TEST(BridgeMessage, RefusesWhatOurPreludeNeverSends) {
  // Well-formed JSON nested 10000 levels deep. It is sent with the right token and a valid
  // command, so the depth is the only reason to refuse it.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // The token must match in full and as a string: 0123abc lacks just the last character, and 1 is
  // a number.
  const std::string cases[] = {
      R"({"message":{"cmd":"x"}})",
      R"({"token":"wrong","message":{"cmd":"x"}})",
      R"({"token":"0123abc","message":{"cmd":"x"}})",
      R"({"token":1,"message":{"cmd":"x"}})",
      R"({"token":"0123abcd"})",
      R"({"token":"0123abcd","message":"x"})",
      R"({"token":"0123abcd","message":{"cmd":7}})",
      R"({"token":"0123abcd","message":{}})",
      R"(["0123abcd"])",
      "not json",
      R"({"token":"0123abcd","message":{"cmd":"x","args":)" + deep + "}}",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_bridge_message(text, token).has_value()) << text.substr(0, 80);
  // An application without a token accepts nothing, not even an empty one.
  EXPECT_FALSE(parse_bridge_message(R"({"token":"","message":{"cmd":"x"}})", "").has_value());
}

TEST(BridgeMessage, TokensAreFreshAndThePreludeKeepsItsOwn) {
  const std::string first = make_bridge_token();
  const std::string second = make_bridge_token();
  EXPECT_EQ(64u, first.size());
  EXPECT_NE(first, second);
  const std::string prelude = bridge_prelude(first);
  // The quotes show that the token stands in the script as a complete string literal.
  EXPECT_NE(std::string::npos, prelude.find("'" + first + "'"));
  EXPECT_NE(std::string::npos, prelude.find("__MORVEK_TRANSPORT__"));
}

}  // namespace
}  // namespace morvek::shell
