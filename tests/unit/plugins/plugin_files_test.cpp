/*
 * Checks how files of an installed plugin are looked up and how its custom HTML pages are loaded.
 * The constructor installs one signed package with pages chosen to sit on either side of a rule,
 * and the tests ask for them by entry name and compare the path, the content or the error text.
 * Loading a page also depends on the plugin being enabled and on the file still matching what was
 * installed.
 */
#include "plugins/plugin_files.h"

#include <gtest/gtest.h>

#include "plugins/plugin_changes.h"
#include "test_packages.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

struct PluginFilesTest : ::testing::Test {
  PluginFilesTest() {
    files = test::default_files();
    files["ui/page.HTML"] = "<p>upper</p>";
    files["ui/page.htm"] = "<p>htm</p>";
    // Exactly max_plugin_ui_bytes must load, and one byte more in the next file must not.
    files["ui/exact.html"] = std::string(max_plugin_ui_bytes, 'x');
    files["ui/over.html"] = std::string(max_plugin_ui_bytes + 1, 'x');
    // The byte 0xE9 opens a multi-byte sequence in UTF-8 and nothing follows it, so the page
    // cannot be decoded.
    files["ui/latin1.html"] = "caf\xe9";
    auto installed = store.install(test::make_package(test::test_manifest("demo", "1.0.0"), files, store.key));
    if (!installed) ADD_FAILURE() << installed.error();
  }
  // Contents get the prefix html: so they cannot be mistaken for an error text. Above 40 bytes the
  // size stands in for the content, which keeps a failed comparison of a 2 MB page readable.
  std::string ui(const std::string& entry, const std::string& id = "demo") {
    auto html = load_plugin_ui(store.manager, id, entry);
    return html ? "html:" + (html->size() > 40 ? std::to_string(html->size()) : *html) : html.error();
  }
  test::TestStore store;
  std::map<std::string, std::string> files;
};

TEST_F(PluginFilesTest, ASignedFileResolvesToItsPathInTheVersion) {
  auto path = resolve_plugin_file(store.manager, "demo", "1.0.0", "providers/demo/main.py");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, fs::canonical(store.version_dir("demo", "1.0.0") / "providers/demo/main.py"));
  const std::string dir = fs::canonical(store.version_dir("demo", "1.0.0")).string();
  // The first two files exist in the version folder but are not among the signed files, so
  // existence alone does not make an entry resolvable. Backslashes and parent segments are refused
  // by their form, with texts of their own.
  const std::pair<std::string, std::string> refusals[] = {
      {"plugin.json", "文件不在已签名插件包中：plugin.json"},
      {".morvek-install.json", "文件不在已签名插件包中：.morvek-install.json"},
      {"providers\\demo\\main.py", "已安装插件文件必须是 POSIX 相对路径：providers\\demo\\main.py"},
      {"providers/../README.md", "已安装插件文件包含非法路径段：providers/../README.md"},
      {"providers/demo/other.py", "文件不在已签名插件包中：providers/demo/other.py"},
  };
  for (const auto& [entry, expected] : refusals) {
    auto refused = resolve_plugin_file(store.manager, "demo", "1.0.0", entry);
    ASSERT_FALSE(refused) << entry;
    EXPECT_EQ(refused.error(), expected);
  }
}

TEST_F(PluginFilesTest, CustomPagesAreSignedHtmlOfAnEnabledPlugin) {
  EXPECT_EQ(ui("ui/index.html"), "html:<!doctype html><title>1</title>");
  EXPECT_EQ(ui("ui/page.HTML"), "html:<p>upper</p>");
  // The extension is compared without regard to case, but htm is not taken for html.
  EXPECT_EQ(ui("ui/page.htm"), "插件自定义 UI 文件无效");
  EXPECT_EQ(ui("README.md"), "插件自定义 UI 文件无效");
  EXPECT_EQ(ui("ui/exact.html"), "html:" + std::to_string(max_plugin_ui_bytes));
  EXPECT_EQ(ui("ui/over.html"), "插件自定义 UI 超过 2 MB 限制");
  EXPECT_EQ(ui("ui/latin1.html"), "stream did not contain valid UTF-8");
  EXPECT_EQ(ui("ui/index.html", "nothing"), "插件未启用：nothing");
  ASSERT_TRUE(set_plugin_enabled(store.manager, "demo", false));
  EXPECT_EQ(ui("ui/index.html"), "插件未启用：demo");
  // Enabled again so that the tampered page below is refused for its content and not for the
  // disabled plugin.
  ASSERT_TRUE(set_plugin_enabled(store.manager, "demo", true));

  test::write_text(store.version_dir("demo", "1.0.0") / "ui/index.html", "<script>evil()</script>");
  EXPECT_EQ(ui("ui/index.html"), "插件文件在安装后被修改：demo/ui/index.html（插件完整性校验失败）");
}

}  // namespace
}  // namespace morvek
