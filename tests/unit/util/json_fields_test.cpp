/*
 * Pins down how the JSON helpers treat values of the wrong kind: they answer with nothing, an
 * empty text, a null pointer or an empty list instead of throwing. The last test covers how a
 * failed file read becomes a message.
 */
#include "util/json_fields.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvek {
namespace {

TEST(JsonStringField, TakesTheFirstKeyThatHoldsAString) {
  // Keys are tried in the order given, and one that holds no string is passed over: task_id 5 with
  // taskId "x" gives "x". An empty string still counts as a string and ends the search.
  const std::tuple<const char*, std::optional<std::string>> cases[] = {
      {R"({"task_id": 5, "taskId": "x"})", "x"},
      {R"({"task_id": "a", "taskId": "b"})", "a"},
      {R"({"taskId": "b"})", "b"},
      {R"({"task_id": null, "taskId": ["x"]})", std::nullopt},
      {R"({"task_id": ""})", ""},
      {R"({})", std::nullopt},
      {R"(["task_id", "x"])", std::nullopt},
      {R"("task_id")", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(json_string_field(Json::parse(text), {"task_id", "taskId"}), expected) << text;
}

TEST(StringMember, IsTheEmptyTextForAnythingButAStringMemberOfAnObject) {
  const std::tuple<const char*, std::string> cases[] = {
      {R"({"id": "demo"})", "demo"}, {R"({"id": 5})", ""}, {R"({"other": "x"})", ""},
      {R"(["id", "demo"])", ""},     {R"("id")", ""},      {R"(null)", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(string_member(Json::parse(text), "id"), expected) << text;
  // The array holds the text "id" as an element, but only an object has members.
  EXPECT_EQ(json_member(Json::parse(R"(["id"])"), "id"), nullptr);
}

TEST(JsonStringList, KeepsOnlyTheStringsOfAnArray) {
  // Nested strings are not gathered, so "d" and "e" stay out.
  const Json mixed = Json::parse(R"(["a", 1, null, "b", {"c": "d"}, ["e"]])");
  EXPECT_EQ(json_string_list(&mixed), (std::vector<std::string>{"a", "b"}));
  const Json text = "a";
  EXPECT_TRUE(json_string_list(&text).empty());
  EXPECT_TRUE(json_string_list(nullptr).empty());
}

TEST(MapReadError, GivesTheBytesOrTheSystemsTextAlone) {
  // The length is spelled out because a string built from the literal alone would end at the NUL.
  const std::expected<std::string, std::error_code> read = std::string("a\0b", 3);
  EXPECT_EQ(map_read_error(read).value(), std::string("a\0b", 3));
  const std::expected<std::string, std::error_code> missing =
      std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(map_read_error(missing).error(), "No such file or directory");
}

}  // namespace
}  // namespace morvek
