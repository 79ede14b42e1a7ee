/*
 * Installs demo 1.0.0 into a temporary store, disturbs the installed folder and checks what
 * verify_installed_plugin_version then answers. The fixture installs afresh for each test, and
 * error_of folds the answer into one string, "ok" or the error text, for the tests to compare. The
 * tampering test runs many changes against a single install, so it keeps an undamaged copy and
 * restores the folder before each change. The last tests also call plugin_id_path and
 * sort_paths_deepest_first directly.
 */
#include "plugins/installed_verify.h"

#include <gtest/gtest.h>

#include <functional>

#include "plugins/store_paths.h"
#include "security/sha256.h"
#include "test_packages.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

struct InstalledVerifyTest : ::testing::Test {
  InstalledVerifyTest() {
    // ASSERT macros return from the function and so can't be used in a constructor. ADD_FAILURE
    // records a failed install, but the test body still runs after it.
    auto installed = store.install(store.package("demo", "1.0.0"));
    if (!installed) ADD_FAILURE() << installed.error();
    version = store.version_dir("demo", "1.0.0");
  }
  std::string error_of() {
    auto verified = verify_installed_plugin_version(store.manager, "demo", "1.0.0");
    return verified ? std::string("ok") : verified.error();
  }
  // Nothing is signed again here, so the signature in the install record still belongs to the
  // values as they were installed.
  void edit_json(const fs::path& path, const std::function<void(Json&)>& change) {
    Json value = Json::parse(read_text(path));
    change(value);
    write_text(path, value.dump(2));
  }
  test::TestStore store;
  fs::path version;
};

TEST_F(InstalledVerifyTest, AnUntouchedVersionVerifiesWithTheDigestOfEverySignedFile) {
  auto verified = verify_installed_plugin_version(store.manager, "demo", "1.0.0");
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->dir, fs::canonical(version));
  EXPECT_EQ(verified->manifest["id"], "demo");
  // plugin.json has no digest of its own in this map, yet a change to it is still found, as the
  // edited manifest cases below show.
  ASSERT_EQ(verified->digests.size(), 4u);
  EXPECT_EQ(verified->digests.at("README.md"), sha256_hex("# demo 1\n"));
  EXPECT_FALSE(verified->digests.contains("plugin.json"));
}

TEST_F(InstalledVerifyTest, PythonCachesLeftByRunsAreRemovedFirst) {
  write_text(version / "providers/demo/__pycache__/main.cpython-312.pyc", "bytecode");
  write_text(version / "tool.pyo", "bytecode");
  // Cache folders without any file must go as well, even nested ones: an empty folder left behind
  // would be refused as an extra directory.
  fs::create_directories(version / "providers/__pycache__/__pycache__");
  // The verification itself deletes the caches, so this call has to come before the existence
  // checks.
  EXPECT_EQ(error_of(), "ok");
  EXPECT_FALSE(fs::exists(version / "providers/demo/__pycache__"));
  EXPECT_FALSE(fs::exists(version / "providers/__pycache__"));
  EXPECT_FALSE(fs::exists(version / "tool.pyo"));
}

TEST_F(InstalledVerifyTest, TamperingAfterInstallIsDetected) {
  const std::string label = "已安装插件 demo@1.0.0";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string expected;
  };
  // Which check answers depends on the change: new permissions in plugin.json end in the integrity
  // error, while a new version already makes the install record invalid. Dropping the first entry
  // of filePaths leaves README.md on disk but unrecorded, so that file is then reported as an
  // unsigned extra.
  const Case cases[] = {
      {"a cache folder holding something else",
       [&] {
         write_text(version / "providers/__pycache__/x.pyc", "b");
         write_text(version / "providers/__pycache__/notes.txt", "n");
       },
       label + "包含未签名的额外文件：providers/__pycache__/notes.txt"},
      {"extra file", [&] { write_text(version / "providers/demo/evil.py", "x"); },
       label + "包含未签名的额外文件：providers/demo/evil.py"},
      {"extra empty folder", [&] { fs::create_directories(version / "providers/empty"); },
       label + "包含额外目录：providers/empty"},
      {"changed byte", [&] { write_text(version / "providers/demo/main.py", "print('hellO 1')\n"); },
       "插件完整性校验失败"},
      {"recorded file removed", [&] { fs::remove(version / "README.md"); }, "插件文件缺失或不安全：demo/README.md"},
      {"recorded file replaced by a link",
       [&] {
         // The link's target holds the same bytes as the README.md it replaces, so comparing
         // digests would find no difference; the link itself must be refused.
         fs::remove(version / "README.md");
         write_text(store.dir.path() / "elsewhere.md", "# demo 1\n");
         fs::create_symlink(store.dir.path() / "elsewhere.md", version / "README.md");
       },
       label + "不得包含符号链接、目录联接或重解析点：" + (version / "README.md").string()},
      {"folder replaced by a link",
       [&] {
         fs::rename(version / "ui", store.dir.path() / "ui");
         fs::create_directory_symlink(store.dir.path() / "ui", version / "ui");
       },
       label + "不得包含符号链接、目录联接或重解析点：" + (version / "ui").string()},
      {"edited version", [&] { edit_json(version / "plugin.json", [](Json& m) { m["version"] = "1.0.1"; }); },
       "插件安装记录无效：demo@1.0.0"},
      {"edited manifest member", [&] { edit_json(version / "plugin.json", [](Json& m) { m["permissions"] = {"process", "credentials"}; }); },
       "插件完整性校验失败"},
      {"record naming plugin.json",
       [&] { edit_json(version / ".morvek-install.json", [](Json& r) { r["filePaths"].push_back("plugin.json"); }); },
       "插件安装记录包含重复文件：demo/plugin.json"},
      {"record with a number", [&] { edit_json(version / ".morvek-install.json", [](Json& r) { r["filePaths"].push_back(1); }); },
       "插件安装记录无效：demo@1.0.0"},
      {"record without signature", [&] { edit_json(version / ".morvek-install.json", [](Json& r) { r.erase("signature"); }); },
       "插件安装记录无效：demo@1.0.0"},
      {"record forgetting a file",
       [&] { edit_json(version / ".morvek-install.json", [](Json& r) { r["filePaths"].erase(0); }); },
       label + "包含未签名的额外文件：README.md"},
      {"record integrity rewritten",
       [&] { edit_json(version / ".morvek-install.json", [](Json& r) { r["integrity"] = std::string(64, '0'); }); },
       "插件完整性校验失败"},
      {"manifest removed", [&] { fs::remove(version / "plugin.json"); },
       "读取 " + fs::canonical(version).string() + "/plugin.json 失败：无法检查插件文件 " + fs::canonical(version).string() +
           "/plugin.json：No such file or directory"},
  };
  // The copy lies outside the version folder, otherwise it would count as extra content there.
  const fs::path pristine = store.dir.path() / "pristine";
  fs::copy(version, pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    // Cases add, delete and replace entries, so the folder is removed whole before the copy;
    // merely copying over it would carry added files into the next case.
    fs::remove_all(version);
    // remove_all deletes a link without following it, so the ui folder that the link case moved
    // out survives the removal above and needs its own.
    fs::remove_all(store.dir.path() / "ui");
    fs::copy(pristine, version, fs::copy_options::recursive);
    c.change();
    EXPECT_EQ(error_of(), c.expected) << c.name;
  }
}

TEST_F(InstalledVerifyTest, VersionAndIdAreCheckedBeforeAnythingIsRead) {
  // demo is installed, so the refusal comes from the version text alone: "1.0" lacks the third
  // number.
  auto bad_version = verify_installed_plugin_version(store.manager, "demo", "1.0");
  ASSERT_FALSE(bad_version);
  EXPECT_EQ(bad_version.error(), "插件版本不合法：1.0");
  EXPECT_EQ(*plugin_id_path("/root-folder", "ab"), fs::path("/root-folder/ab"));
  // Joined to the root, ".." would name the root's parent, so the id has to be refused instead of
  // giving a path.
  auto climbing = plugin_id_path("/root-folder", "..");
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error(), "插件 ID 不合法：..");
}

// A path has more segments than the folder holding it, so it comes out before that folder. Here
// a/b/c and a/b/d have three segments, x/y and z/w two, a and b one, and paths of equal depth keep
// their input order.
TEST(SortPathsDeepestFirst, IsStable) {
  std::vector<std::string> paths{"a", "a/b/c", "x/y", "b", "a/b/d", "z/w"};
  sort_paths_deepest_first(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c", "a/b/d", "x/y", "z/w", "a", "b"}));
}

}  // namespace
}  // namespace morvek
