#include "util/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support/temp_dir.h"

namespace morvek {
namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(ReadJsonFile, ReadsOneValue) {
  TempDir dir;
  const auto path = dir.write("a.json", " {\"b\": [1, 2]}\n");
  const auto value = read_json_file(path);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["b"][1], 2);
}

TEST(ReadJsonFile, ReportsParseFailuresWithThePath) {
  TempDir dir;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"two values", "{} {}"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"truncated", "{\"a\":"},
      {"too deep", std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']')},
  };
  for (const auto& c : cases) {
    const auto path = dir.write("bad.json", c.content);
    const auto value = read_json_file(path);
    ASSERT_FALSE(value) << c.name;
    EXPECT_TRUE(starts_with(value.error(), "解析 " + path.string() + " 失败：")) << value.error();
  }
}

TEST(ReadJsonFile, AcceptsNestingUpToTheLimit) {
  const std::string text = std::string(max_json_depth, '[') + std::string(max_json_depth, ']');
  EXPECT_TRUE(parse_json_text(text));
}

TEST(ReadJsonFile, HugeNestingIsRefusedNotACrash) {
  const std::string text(400'000, '[');
  const auto value = parse_json_text(text);
  ASSERT_FALSE(value);
}

TEST(ReadJsonFile, ReportsAMissingFileAsAReadFailure) {
  TempDir dir;
  const auto path = dir.path() / "missing.json";
  const auto value = read_json_file(path);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "读取 " + path.string() + " 失败：No such file or directory");
}

}  // namespace
}  // namespace morvek
