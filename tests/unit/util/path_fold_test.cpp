/*
 * Checks path folding by text alone, its use on relative paths against the current directory, and
 * the conversion of a path to valid UTF-8.
 */
#include "util/path_fold.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace morvek {
namespace {

TEST(LexicallyNormalizePath, FoldsDotsWithoutTheDisk) {
  // A .. with nothing left to remove is dropped, even in a relative path: a/../../b gives b.
  // Trailing slashes go too, and "." folds to the empty path.
  const struct {
    const char* input;
    const char* folded;
  } cases[] = {
      {"/a/./b/../c", "/a/c"},   {"../x", "x"},         {"a/../../b", "b"},
      {"/..", "/"},              {"/a/b/", "/a/b"},     {"//a//b", "/a/b"},
      {"", ""},                  {".", ""},             {"a/./b/.", "a/b"},
      {"/a/b/../../..", "/"},    {"x/y/../z", "x/z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lexically_normalize_path(c.input).native(), c.folded) << c.input;
}

TEST(AbsolutizePath, TakesRelativePathsAgainstTheCurrentDirectory) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(absolutize_path("does-not-exist/../x"), lexically_normalize_path(cwd / "x"));
  EXPECT_EQ(absolutize_path("/tmp/./a/../b").native(), "/tmp/b");
  EXPECT_EQ(absolutize_path("missing/segment"), lexically_normalize_path(cwd / "missing/segment"));
}

TEST(PathText, ReplacesInvalidUtf8) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  EXPECT_EQ(path_text("/a/\xff" "b"), "/a/\xEF\xBF\xBD" "b");
  EXPECT_EQ(path_text("/数据"), "/数据");
}

}  // namespace
}  // namespace morvek
