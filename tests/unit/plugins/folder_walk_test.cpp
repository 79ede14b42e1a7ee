/*
 * Checks how a plugin folder is walked into a listing, and how a listing is compared with the
 * files expected in it. The fixture lays out a base folder with one plugin inside; its tests
 * change the disk and read back the listing or the refusal text. The comparison test needs no
 * disk, as it builds its listings by hand.
 */
#include "plugins/folder_walk.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

struct FolderWalkTest : ::testing::Test {
  FolderWalkTest() {
    base = dir.mkdir("base");
    plugin = dir.mkdir("base/p");
  }
  std::string error_of(const fs::path& folder) {
    auto listing = collect_plugin_files(base, folder, "标签");
    return listing ? std::string("ok") : listing.error();
  }
  TempDir dir;
  fs::path base;
  fs::path plugin;
};

TEST_F(FolderWalkTest, ListsFilesAndFoldersAsPosixPaths) {
  dir.write("base/p/plugin.json", "{}");
  dir.write("base/p/a/b/c.py", "");
  dir.mkdir("base/p/a/x");
  auto listing = collect_plugin_files(base, plugin, "标签");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->root, fs::canonical(plugin));
  EXPECT_EQ(listing->files, (std::set<std::string>{"a/b/c.py", "plugin.json"}));
  EXPECT_EQ(listing->dirs, (std::set<std::string>{"a", "a/b", "a/x"}));
}

TEST_F(FolderWalkTest, RefusesLinksAnywhereAndPathsOutside) {
  dir.write("outside/f", "x");
  dir.write("base/p/a/f", "x");
  fs::create_directory_symlink(plugin / "a", plugin / "inner-link");
  EXPECT_EQ(error_of(plugin), "标签不得包含符号链接、目录联接或重解析点：" + (plugin / "inner-link").string());
  // The link is removed before the next case, since one still present could be reported in place
  // of the link under test.
  fs::remove(plugin / "inner-link");

  fs::create_symlink(dir.path() / "outside" / "f", plugin / "a" / "file-link");
  EXPECT_EQ(error_of(plugin), "标签不得包含符号链接、目录联接或重解析点：" + (plugin / "a" / "file-link").string());
  fs::remove(plugin / "a" / "file-link");

  fs::create_directory_symlink(plugin, base / "via-link");
  EXPECT_EQ(error_of(base / "via-link"), "标签不得包含符号链接、目录联接或重解析点：" + (base / "via-link").string());
  EXPECT_EQ(error_of(dir.path() / "outside"), "标签根目录越界：" + (dir.path() / "outside").string());
  // This is the same folder as in the case before, but spelled with "..", and that spelling gives
  // a different refusal: an invalid root, not one outside the base.
  EXPECT_EQ(error_of(base / ".." / "outside"), "标签根目录无效：" + (base / ".." / "outside").string());
  dir.write("base/file", "x");
  EXPECT_EQ(error_of(base / "file"), "标签根路径不是目录：" + (base / "file").string());
  EXPECT_EQ(error_of(base / "missing"), "无法检查标签路径 " + (base / "missing").string() + "：No such file or directory");
}

TEST_F(FolderWalkTest, RefusesNamesThatAreNotUtf8) {
  dir.write("base/p/bad\xff.txt", "x");
  // The byte 0xFF cannot occur in UTF-8, so the message shows U+FFFD, the bytes EF BF BD, in its
  // place and stays valid text itself.
  EXPECT_EQ(error_of(plugin), "标签路径不是 UTF-8：" + plugin.string() + "/bad\xEF\xBF\xBD.txt");
}

TEST(ComparePluginFiles, ReportsTheFirstDifferenceInItsOrder) {
  const auto listing = [](std::set<std::string> files, std::set<std::string> dirs) {
    return PluginFileListing{"/x", std::move(files), std::move(dirs)};
  };
  const std::set<std::string> expected{"plugin.json", "a/b/c.py"};
  const auto error_of = [&](const PluginFileListing& l, const std::set<std::string>& e) {
    auto compared = compare_plugin_files(l, e, "L");
    return compared ? std::string("ok") : compared.error();
  };
  EXPECT_EQ(error_of(listing({"plugin.json", "a/b/c.py"}, {"a", "a/b"}), expected), "ok");
  // Both z and b are extra; b is named because it sorts first.
  EXPECT_EQ(error_of(listing({"plugin.json", "a/b/c.py", "z", "b"}, {"a", "a/b"}), expected), "L包含未签名的额外文件：b");
  // Folder a/b is absent as well, yet the missing file is what gets reported: files are compared
  // before folders.
  EXPECT_EQ(error_of(listing({"plugin.json"}, {"a"}), expected), "L文件缺失：a/b/c.py");
  EXPECT_EQ(error_of(listing({"plugin.json", "a/b/c.py"}, {"a", "a/b", "a/x"}), expected), "L包含额外目录：a/x");
  EXPECT_EQ(error_of(listing({"plugin.json", "a/b/c.py"}, {"a/b"}), expected), "L目录缺失：a");
  EXPECT_EQ(error_of(listing({}, {}), {}), "ok");
  EXPECT_EQ(error_of(listing({}, {}), {"plugin.json"}), "L文件缺失：plugin.json");
}

}  // namespace
}  // namespace morvek
