#include "util/json_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/read_json.h"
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
      // The library reads a NUL as the end of its input and would take what follows unread.
      {"NUL after the value", std::string("{}\0{\"a\": 1}", 11)},
      {"NUL as trailing white space", std::string("{} \0", 4)},
      {"NUL inside a string", std::string("{\"a\": \"x\0y\"}", 12)},
  };
  for (const auto& c : cases) {
    const auto path = dir.write("bad.json", c.content);
    const auto value = read_json_file(path);
    ASSERT_FALSE(value) << c.name;
    EXPECT_TRUE(starts_with(value.error(), "解析 " + path.string() + " 失败：")) << value.error();
  }
}

TEST(ReadJsonFile, NulIsNamedWhereItStandsAndWhiteSpaceAfterTheValueStaysValid) {
  const auto value = parse_json_text(std::string("{\n  \"a\": 1\n}\0", 14));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "syntax error at line 3, column 2: unexpected NUL byte");
  for (const char* text : {"{} ", "{}\n", "{}\r\n\t "}) EXPECT_TRUE(parse_json_text(text)) << text;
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

TEST(ReadJsonFile, OnlyARegularFileIsReadAndAFifoDoesNotWaitForAWriter) {
  TempDir dir;
  const auto fifo = dir.path() / "state.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto from_fifo = read_json_file(fifo);
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error(), "读取 " + fifo.string() + " 失败：不是普通文件");
  const auto from_folder = read_json_file(dir.path());
  ASSERT_FALSE(from_folder);
  EXPECT_EQ(from_folder.error(), "读取 " + dir.path().string() + " 失败：Is a directory");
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
