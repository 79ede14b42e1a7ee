/*
 * Checks how a built-in plugin folder is verified against a table of file digests. Each test works
 * on its own copy of the fixture plugins in a temporary folder, so it can change files freely
 * while the table stays as it was. A test either looks at the verified result directly or turns it
 * into a text with error_of and compares that with the exact refusal.
 */
#include "plugins/builtin_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixture_builtin_digests.h"
#include "security/sha256.h"
#include "test_packages.h"
#include "test_support/source_files.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

struct BuiltinCheckTest : ::testing::Test {
  BuiltinCheckTest() {
    root = dir.path() / "plugins";
    fs::copy(test::fixture_path("plugins/builtin"), root, fs::copy_options::recursive);
  }
  // Success becomes the text "ok", so a change that is wrongly accepted shows up as a readable
  // mismatch with the expected error.
  std::string error_of(std::string_view id, BuiltinDigestTable table = fixture_builtin_plugin_digests()) {
    auto verified = verify_builtin_plugin(table, root, id);
    return verified ? std::string("ok") : verified.error();
  }
  TempDir dir;
  fs::path root;
};

TEST_F(BuiltinCheckTest, TheGeneratedTableListsEveryFixtureFileInWalkOrder) {
  std::vector<std::string> rows;
  for (const auto& row : fixture_builtin_plugin_digests()) rows.push_back(std::string(row.plugin_id) + ":" + std::string(row.path));
  // The order is by bytes: '-' comes before '_', so the google-docs rows precede the google_docs
  // rows, and plugin.json precedes providers.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "google-docs:plugin.json", "google-docs:providers/google-docs/main.py",
                      "google-docs:providers/google-docs/provider.json", "google_docs:plugin.json",
                      "google_docs:providers/gdocs/provider.json", "mismatched-id:plugin.json",
                      "mismatched-id:providers/x/provider.json"}));
}

TEST_F(BuiltinCheckTest, AnUnchangedBuiltInPluginVerifiesAgainstItsOwnRowsOnly) {
  // The two ids differ in a single character and lie side by side, so a loose match on the id
  // would demand the files of one from the other.
  for (const std::string id : {"google-docs", "google_docs"}) {
    auto verified = verify_builtin_plugin(fixture_builtin_plugin_digests(), root, id);
    ASSERT_TRUE(verified) << verified.error();
    // The result holds the canonical folder, which can differ from the path passed in when the
    // temporary folder is reached through a link.
    EXPECT_EQ(verified->dir, fs::canonical(root / id));
    EXPECT_EQ(verified->manifest["id"], id);
    EXPECT_EQ(verified->digests.at("plugin.json"), sha256_hex(test::read_text(root / id / "plugin.json")));
  }
  auto first = verify_builtin_plugin(fixture_builtin_plugin_digests(), root, "google-docs");
  EXPECT_EQ(first->digests.size(), 3u);
}

TEST_F(BuiltinCheckTest, EveryDifferenceFromTheTableIsRefused) {
  struct Case {
    const char* name;
    std::string id;
    std::function<void()> change;
    std::string expected;
  };
  const fs::path docs = root / "google-docs";
  const Case cases[] = {
      {"upper-case id", "Google-docs", [] {}, "插件 ID 不合法：Google-docs"},
      {"id not in the table", "notion", [] {}, "内置插件不在构建完整性清单中：notion"},
      {"extra file", "google-docs", [&] { test::write_text(docs / "extra.py", "x"); },
       "内置插件包含未签名的额外文件：extra.py"},
      {"listed file deleted", "google-docs", [&] { fs::remove(docs / "providers/google-docs/main.py"); },
       "内置插件文件缺失：providers/google-docs/main.py"},
      {"a cache folder", "google-docs", [&] { test::write_text(docs / "providers/google-docs/__pycache__/main.pyc", "b"); },
       "内置插件包含未签名的额外文件：providers/google-docs/__pycache__/main.pyc"},
      {"one byte changed", "google-docs",
       [&] {
         std::string text = test::read_text(docs / "providers/google-docs/main.py");
         // The length stays the same, so the digest is what gives the change away. The case needs
         // a file that does not already start with 'P'.
         text[0] = 'P';
         test::write_text(docs / "providers/google-docs/main.py", text);
       },
       "内置插件文件在构建后被修改：google-docs/providers/google-docs/main.py"},
      {"a link to a listed file", "google_docs",
       [&] {
         // The link leads to the very same bytes, so a digest check that followed it would pass;
         // the refusal has to come from the link itself. The target moves outside root, which is
         // why the loop below removes it separately.
         fs::rename(root / "google_docs/plugin.json", dir.path() / "plugin.json");
         fs::create_symlink(dir.path() / "plugin.json", root / "google_docs/plugin.json");
       },
       "内置插件不得包含符号链接、目录联接或重解析点：" + (root / "google_docs/plugin.json").string()},
      {"manifest id differs from the folder", "mismatched-id", [] {}, "内置插件目录名必须等于插件 ID：mismatched-id"},
  };
  for (const auto& c : cases) {
    // Changes stay on disk, so each case starts from a fresh copy. Removing root deletes the link
    // but not its target, and a leftover target is harmless to remove when it does not exist.
    fs::remove_all(root);
    fs::remove(dir.path() / "plugin.json");
    fs::copy(test::fixture_path("plugins/builtin"), root, fs::copy_options::recursive);
    c.change();
    EXPECT_EQ(error_of(c.id), c.expected) << c.name;
  }
}

TEST_F(BuiltinCheckTest, HandMadeTablesCoverTheManifestRules) {
  const std::string provider_digest = sha256_hex(test::read_text(root / "google_docs/providers/gdocs/provider.json"));
  const BuiltinFileDigest without_manifest[] = {{"google_docs", "providers/gdocs/provider.json", provider_digest}};
  // The file goes together with its row; left on disk, it would be an extra file the table does
  // not list.
  fs::remove(root / "google_docs/plugin.json");
  EXPECT_EQ(error_of("google_docs", without_manifest), "内置插件清单缺少 plugin.json：google_docs");

  test::write_text(root / "google_docs/plugin.json", "{ not json");
  // The digest is that of the broken text, so the file passes the comparison and the refusal comes
  // from parsing it.
  const std::string broken_digest = sha256_hex("{ not json");
  // The row of another plugin between the two google_docs rows shows that rows are picked by id
  // and need not be adjacent. Its digest "0" is never compared.
  const BuiltinFileDigest broken[] = {{"google_docs", "providers/gdocs/provider.json", provider_digest},
                                      {"other", "plugin.json", "0"},
                                      {"google_docs", "plugin.json", broken_digest}};
  // Only the start of the message is compared, since the parser's own words follow it.
  EXPECT_EQ(error_of("google_docs", broken).rfind("内置插件 plugin.json 无效：google_docs：", 0), 0u);

  // Valid JSON with a matching digest, so it gets as far as the manifest rules and fails there for
  // want of a schemaVersion.
  test::write_text(root / "google_docs/plugin.json", "{}");
  const std::string empty_digest = sha256_hex("{}");
  const BuiltinFileDigest invalid[] = {{"google_docs", "providers/gdocs/provider.json", provider_digest},
                                       {"google_docs", "plugin.json", empty_digest}};
  EXPECT_EQ(error_of("google_docs", invalid), "只支持 plugin schemaVersion=1");
}

}  // namespace
}  // namespace morvek
