/*
 * Tests the path rules that decide whether a name may be used and whether a file lies inside a
 * root. The relative-path rules work on text alone and run from a table. The containment,
 * normalising and file checks run against real folders and links in a temporary directory, since
 * their answers depend on what exists on disk. Refusals are compared by their full message, so a
 * changed wording fails here too.
 */
#include "security/path_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// The two refusals stand for the two error messages: the path as a whole has the wrong form, or
// one of its segments is not allowed.
enum class Verdict { ok, posix, segment };

// The native text is read only for accepted inputs, so rows that expect a refusal leave it out.
struct RelativeCase {
  std::string input;
  Verdict verdict;
  std::string native = {};
};

// A letter and colon at the start count as a drive and fail the whole form, while 1:x and ab:c
// fail as segments. Device names match without regard to case and up to the first dot, so
// dir/Aux.tar.gz is refused, but console, com10 and nul_ merely begin like one. A dot or space at
// the end of a segment is refused; a dot at the start of a name is fine.
TEST(ValidateRelativePath, RefusesEveryFormThatCouldLeaveItsFolderOrNameADevice) {
  const RelativeCase cases[] = {
      {"", Verdict::posix},
      {"a\\b", Verdict::posix},
      {"/a", Verdict::posix},
      {"C:x", Verdict::posix},
      {"c:", Verdict::posix},
      {"1:x", Verdict::segment},
      {"a/", Verdict::segment},
      {"a//b", Verdict::segment},
      {"./a", Verdict::segment},
      {"a/../b", Verdict::segment},
      {"..", Verdict::segment},
      {"a/.", Verdict::segment},
      {"a.", Verdict::segment},
      {"a ", Verdict::segment},
      {"CON", Verdict::segment},
      {"con.txt", Verdict::segment},
      {"dir/Aux.tar.gz", Verdict::segment},
      {"LPT9", Verdict::segment},
      {"nul", Verdict::segment},
      {"a\tb", Verdict::segment},
      {std::string("a\0b", 3), Verdict::segment},
      {"a<b", Verdict::segment},
      {"a>b", Verdict::segment},
      {"a\"b", Verdict::segment},
      {"a|b", Verdict::segment},
      {"a?b", Verdict::segment},
      {"a*b", Verdict::segment},
      {"a:b", Verdict::posix},  // a drive letter and colon
      {"ab:c", Verdict::segment},
      {"com0", Verdict::ok, "com0"},
      {"console", Verdict::ok, "console"},
      {"com10", Verdict::ok, "com10"},
      {"nul_", Verdict::ok, "nul_"},
      {".hidden", Verdict::ok, ".hidden"},
      {"images/1.png", Verdict::ok, "images/1.png"},
      {"文档/图片 1.png", Verdict::ok, "文档/图片 1.png"},
      {"a\x7f", Verdict::ok, "a\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = validate_relative_path(c.input, "插件文件");
    switch (c.verdict) {
      case Verdict::ok:
        // A fatal failure leaves the whole test, so later rows are not run; the trace above names
        // the input that caused it.
        ASSERT_TRUE(result) << result.error();
        // Accepted text comes back byte for byte, including spaces and non-ASCII names.
        EXPECT_EQ(result->native(), c.native);
        EXPECT_TRUE(result->is_relative());
        break;
      case Verdict::posix:
        EXPECT_EQ(result.error(), "插件文件必须是 POSIX 相对路径：" + c.input);
        break;
      case Verdict::segment:
        EXPECT_EQ(result.error(), "插件文件包含非法路径段：" + c.input);
        break;
    }
  }
}

class PathRulesTest : public ::testing::Test {
 protected:
  TempDir temp_;
  // Needs temp_ to be constructed first, so the order of the two members matters. The capital
  // letter lets a test place a separate folder "data" beside it.
  fs::path root_ = temp_.mkdir("Data");
};

// Data2 shares its first letters with the root, so a plain prefix comparison would wrongly accept
// it. Dots and doubled slashes are folded before comparing: Data//x/./y is inside, Data/../Other
// is not. The path need not exist, as not/yet/there.json shows.
TEST_F(PathRulesTest, PathIsWithinComparesBytesWithSlashAsTheOnlySeparator) {
  temp_.mkdir("Data2");
  temp_.mkdir("data");
  temp_.mkdir("Other");
  const fs::path base = temp_.path();
  const std::pair<fs::path, bool> cases[] = {
      {root_, true},
      {base / "Data/", true},
      {base / "Data/x", true},
      {base / "Data//x/./y", true},
      {base / "Data/not/yet/there.json", true},
      {base / "Data2", false},
      {base / "Data2/x", false},
      {base / "Data/../Other", false},
      {base / "data", false},  // another folder on a case-sensitive file system
      {base / "DATA/x", false},
      {base / "Data\\x", false},  // one name, beside the root
      {base, false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(path_is_within(root_, path), inside) << path;

  // A root ending in the separator contains only itself.
  EXPECT_TRUE(path_is_within("/", "/"));
  EXPECT_FALSE(path_is_within("/", root_));
}

TEST_F(PathRulesTest, NormalizePathResolvesTheDeepestExistingAncestor) {
  const fs::path elsewhere = temp_.mkdir("elsewhere");
  fs::create_directory_symlink(elsewhere, root_ / "link");
  // The link is the deepest part that exists. It resolves to elsewhere, and the missing remainder
  // is appended unchanged.
  EXPECT_EQ(normalize_path(root_ / "link/missing/file.txt"),
            fs::canonical(elsewhere) / "missing/file.txt");
  // Neither a nor b exists, so the dots are folded as text: a/.. cancels out and b/c remains below
  // the resolved root.
  EXPECT_EQ(normalize_path(root_ / "a/../b/./c"), fs::canonical(root_) / "b/c");

  // A folder reached through a link is outside the root it appears under.
  EXPECT_FALSE(path_is_within(root_, root_ / "link/missing/file.txt"));
  EXPECT_FALSE(path_is_within(root_, root_ / "link"));
}

TEST_F(PathRulesTest, ResolveCheckedFileGivesTheFinalPathOfAFileInside) {
  const fs::path file = temp_.write("Data/sub/a.txt", "a");
  fs::create_directory_symlink(root_ / "sub", root_ / "sub-link");
  // Compared with the canonical path, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(resolve_checked_file(root_, file, "文档").value(), fs::canonical(file));
  // A link among the folders may lead elsewhere inside the root.
  EXPECT_EQ(resolve_checked_file(root_, root_ / "sub-link/a.txt", "文档").value(), fs::canonical(file));
}

TEST_F(PathRulesTest, ResolveCheckedFileRefusesLinksDirectoriesAndEscapes) {
  temp_.write("Data/inside.txt", "in");
  // A regular, readable file, so its location is the only ground for refusing it.
  const fs::path outside_file = temp_.write("outside/secret.txt", "s");
  // The target lies inside the root and is a regular file. It is refused all the same, because the
  // last component may not be a link.
  fs::create_symlink(root_ / "inside.txt", root_ / "last-link.txt");
  fs::create_directory_symlink(temp_.path() / "outside", root_ / "inner-link");
  temp_.mkdir("Data/folder");

  const std::string base = (root_ / "").string();
  const std::pair<fs::path, std::string> cases[] = {
      {root_ / "last-link.txt", "文档不得包含符号链接、目录联接或重解析点：" + base + "last-link.txt"},
      {root_ / "inner-link/secret.txt", "文档路径越界：" + base + "inner-link/secret.txt"},
      {root_ / "folder", "文档不是普通文件：" + base + "folder"},
      {outside_file, "文档路径越界：" + outside_file.string()},
      {root_ / "missing.txt", "无法检查文档 " + base + "missing.txt：No such file or directory"},
  };
  // Messages quote the path as it was passed in, even when the refusal comes from where it
  // resolves to.
  for (const auto& [path, message] : cases) EXPECT_EQ(resolve_checked_file(root_, path, "文档").error(), message);
}

// The status is passed in by the caller, so /x does not have to exist; with the path unchanged,
// the file kind alone decides.
TEST_F(PathRulesTest, RefuseReparsePointRefusesOnlyLinks) {
  EXPECT_EQ(refuse_reparse_point("/x", {platform::FileKind::symlink, 0}, "入口").error(),
            "入口不得包含符号链接、目录联接或重解析点：/x");
  EXPECT_TRUE(refuse_reparse_point("/x", {platform::FileKind::regular, 0}, "入口"));
  EXPECT_TRUE(refuse_reparse_point("/x", {platform::FileKind::directory, 0}, "入口"));
}

TEST_F(PathRulesTest, IsPlainDirectoryIsFalseForLinksFilesAndMissingPaths) {
  // The link points to a folder that passes on its own, so a false result shows that the link was
  // not followed.
  fs::create_directory_symlink(root_, temp_.path() / "dir-link");
  temp_.write("file", "");
  EXPECT_TRUE(is_plain_directory(root_));
  EXPECT_FALSE(is_plain_directory(temp_.path() / "dir-link"));
  EXPECT_FALSE(is_plain_directory(temp_.path() / "file"));
  EXPECT_FALSE(is_plain_directory(temp_.path() / "missing"));
}

// Only the last dot of the last component counts: a.tar.gz has "gz", and dir.py/a has no
// extension. A name that merely starts with a dot, like .py, has none either. A non-ASCII
// extension does not match even when both sides are the same byte.
TEST(HasExtensionIgnoreCase, ComparesTheLastExtensionOfTheName) {
  const std::tuple<fs::path, std::string_view, bool> cases[] = {
      {"a.PY", "py", true},        {"dir/a.py", "PY", true},   {"a.py.txt", "py", false},
      {".py", "py", false},        {"a", "py", false},         {"a.pyc", "py", false},
      {"dir.py/a", "py", false},   {"a.\xff", "\xff", false},  {"a.tar.gz", "gz", true},
  };
  for (const auto& [path, extension, expected] : cases)
    EXPECT_EQ(has_extension_ignore_case(path, extension), expected) << path;
}

}  // namespace
}  // namespace morvek
