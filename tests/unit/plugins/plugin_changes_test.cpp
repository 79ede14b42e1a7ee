/*
 * Exercises enabling, rolling back and uninstalling installed plugins against a temporary store.
 * Each test installs versions of "demo", runs one operation through the shared manager, and then
 * compares the returned result with the state file and the folders on disk. The two must stay in
 * step: a refused or failed operation leaves the state entry as it was, and a failed uninstall
 * moves the plugin folder back where it can. Some tests edit the state file or the folders
 * directly to reach conditions a normal install does not produce.
 */
#include "plugins/plugin_changes.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support/failing_file_ops.h"
#include "plugins/catalog.h"
#include "plugins/installed_verify.h"
#include "test_packages.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

struct PluginChangesTest : ::testing::Test {
  test::TestStore store;
  // A reference, not a copy, so the file operations that a test sets on store.manager reach the
  // calls made through this name.
  const PluginManager& manager = store.manager;
  // Returns a copy, so an entry read before an operation keeps its old values for the comparison
  // afterwards.
  Json entry(const std::string& id) { return store.state()["plugins"][id]; }
  void install(const std::string& version) {
    auto installed = store.install(store.package("demo", version));
    // A failed assertion here only leaves this helper; the calling test runs on and fails at its
    // next check.
    ASSERT_TRUE(installed) << installed.error();
  }
};

TEST_F(PluginChangesTest, EnablingChangesOnlyTheFlagAndTheTime) {
  install("1.0.0");
  install("1.1.0");
  Json state = store.state();
  // The time is set far back because install and change can fall within the same second, and the
  // new time might then equal the old one.
  state["plugins"]["demo"]["updatedAt"] = "2000-01-01T00:00:00+00:00";
  test::write_text(manager.state_file, state.dump());
  const Json before = entry("demo");

  auto off = set_plugin_enabled(manager, "demo", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["enabled"], false);
  Json after = entry("demo");
  EXPECT_NE(after["updatedAt"], before["updatedAt"]);
  for (const char* kept : {"currentVersion", "previousVersions", "installedAt", "channel"})
    EXPECT_EQ(after[kept], before[kept]) << kept;
  auto on = set_plugin_enabled(manager, "demo", true);
  ASSERT_TRUE(on);
  EXPECT_EQ(entry("demo")["enabled"], true);
}

TEST_F(PluginChangesTest, UnknownPluginsAreNotInstalledAndNothingIsWritten) {
  // In a JSON Pointer "/" separates steps and "~1" stands for a slash, yet here both are ordinary
  // ids that must come back unchanged in the message, as must the empty one.
  for (const std::string id : {"missing", "a/b", "~1", ""}) {
    auto enabled = set_plugin_enabled(manager, id, true);
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(), "插件尚未安装：" + id);
    auto rolled = rollback_plugin(manager, id);
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error(), "插件尚未安装：" + id);
  }
  EXPECT_FALSE(fs::exists(manager.state_file));
}

// The target is the highest of the listed versions, even if it is above the current one. From
// 1.2.0 the list 1.0.0, 1.1.0 gives 1.1.0; the list then holds 1.0.0 and 1.2.0, so a second
// rollback returns to 1.2.0.
TEST_F(PluginChangesTest, RollbackGoesToTheNewestOlderVersionAndBack) {
  install("1.0.0");
  install("1.1.0");
  install("1.2.0");
  // Disabled first, so that the enabled flag seen after the rollback can only come from the
  // rollback itself.
  ASSERT_TRUE(set_plugin_enabled(manager, "demo", false));

  auto rolled = rollback_plugin(manager, "demo");
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ((*rolled)["currentVersion"], "1.1.0");
  EXPECT_EQ((*rolled)["enabled"], true);
  EXPECT_EQ((*rolled)["manifest"]["version"], "1.1.0");
  EXPECT_EQ(entry("demo")["previousVersions"], Json({"1.0.0", "1.2.0"}));

  rolled = rollback_plugin(manager, "demo");
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ(entry("demo")["currentVersion"], "1.2.0");
  EXPECT_EQ(entry("demo")["previousVersions"], Json({"1.0.0", "1.1.0"}));
}

TEST_F(PluginChangesTest, RollbackNeedsAnOlderVersionThatVerifies) {
  install("1.0.0");
  install("1.1.0");
  const Json before = entry("demo");
  // Changing one installed file makes 1.0.0 fail verification. As it is the only older version, no
  // target is left and the entry must stay exactly as it was.
  test::write_text(store.version_dir("demo", "1.0.0") / "README.md", "changed");
  auto rolled = rollback_plugin(manager, "demo");
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error(), "没有可回滚的插件版本");
  EXPECT_EQ(entry("demo"), before);

  // The current version listed among the older ones is never the target.
  Json state = store.state();
  // The files of 1.1.0 are untouched and would verify, so only its being the current version can
  // rule it out.
  state["plugins"]["demo"]["previousVersions"] = {"1.1.0"};
  test::write_text(manager.state_file, state.dump());
  rolled = rollback_plugin(manager, "demo");
  ASSERT_FALSE(rolled);
  EXPECT_EQ(rolled.error(), "没有可回滚的插件版本");
}

TEST_F(PluginChangesTest, UninstallRemovesThePluginAndOnRequestItsData) {
  install("1.0.0");
  install("1.1.0");
  test::write_text(store.user_data_dir / "plugin-data/demo/cache.txt", "x");
  auto kept = uninstall_plugin(manager, store.user_data_dir, "demo", false);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->removed);
  EXPECT_FALSE(kept->data_removed);
  EXPECT_FALSE(kept->warning);
  EXPECT_EQ(store.names_in(), std::vector<std::string>{});
  EXPECT_FALSE(store.state()["plugins"].contains("demo"));
  EXPECT_TRUE(fs::exists(store.user_data_dir / "plugin-data/demo/cache.txt"));

  install("1.0.0");
  auto cleared = uninstall_plugin(manager, store.user_data_dir, "demo", true);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->removed);
  EXPECT_TRUE(cleared->data_removed);
  EXPECT_FALSE(fs::exists(store.user_data_dir / "plugin-data/demo"));
  // Only the plugin's own data folder goes; the parent is shared with other plugins and must stay.
  EXPECT_TRUE(fs::exists(store.user_data_dir / "plugin-data"));
}

TEST_F(PluginChangesTest, UninstallEdgeCases) {
  // No entry: nothing changes and the data folder is left alone.
  test::write_text(store.user_data_dir / "plugin-data/demo/cache.txt", "x");
  auto absent = uninstall_plugin(manager, store.user_data_dir, "demo", true);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->removed);
  // The flag is true although cache.txt is still there, so it does not prove that data was deleted
  // and has to be read together with removed.
  EXPECT_TRUE(absent->data_removed);
  EXPECT_TRUE(fs::exists(store.user_data_dir / "plugin-data/demo/cache.txt"));

  // The plugin folder already gone, and no data folder.
  install("1.0.0");
  // With both folders gone there is nothing to move or delete, yet the uninstall must succeed and
  // clear the entry; otherwise such a plugin could not be removed from the state.
  fs::remove_all(store.user_data_dir / "plugin-data");
  fs::remove_all(manager.installed_dir / "demo");
  auto gone = uninstall_plugin(manager, store.user_data_dir, "demo", true);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_TRUE(gone->removed);
  EXPECT_TRUE(gone->data_removed);
  EXPECT_FALSE(store.state()["plugins"].contains("demo"));
}

TEST_F(PluginChangesTest, APluginFolderReplacedByALinkOutOfTheStoreIsListedAndUninstalledAlone) {
  install("1.0.0");
  ASSERT_TRUE(store.install(store.package("other", "2.0.0")));
  // What the link leads to: someone's folder that must survive the uninstall.
  const fs::path elsewhere = store.dir.path() / "elsewhere";
  // The link target holds a matching manifest, so the plugin is reported as incompatible because
  // of where its path leads and not because a file is absent.
  test::write_text(elsewhere / "1.0.0" / "plugin.json", store.package("demo", "1.0.0")["manifest"].dump());
  test::write_text(elsewhere / "keep.txt", "mine");
  // The real folder has to go first, as a link cannot be created over an existing path.
  fs::remove_all(manager.installed_dir / "demo");
  fs::create_directory_symlink(elsewhere, manager.installed_dir / "demo");

  auto records = catalog_record(manager, nullptr);
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 2u);
  std::map<std::string, Json> by_id;
  // Keyed by id, so the checks do not depend on the order of the records.
  for (const Json& record : *records) by_id[record["id"].get<std::string>()] = record;
  EXPECT_EQ(by_id["demo"]["compatibility"], Json({{"compatible", false}, {"reason", "插件路径越界"}}));
  EXPECT_EQ(by_id["demo"]["installed"], true);
  EXPECT_EQ(by_id["demo"]["installedVersion"], "1.0.0");
  EXPECT_EQ(by_id["other"]["compatibility"], Json({{"compatible", true}, {"reason", ""}}));

  auto outcome = uninstall_plugin(manager, store.user_data_dir, "demo", true);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->removed);
  // symlink_status looks at the link itself. A plain exists(path) would follow it and could not
  // tell a removed link from one whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(manager.installed_dir / "demo")));
  EXPECT_EQ(test::read_text(elsewhere / "keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(elsewhere / "1.0.0" / "plugin.json"));
  EXPECT_EQ(store.names_in(), std::vector<std::string>{"other"});
  EXPECT_FALSE(store.state()["plugins"].contains("demo"));
  EXPECT_TRUE(verify_installed_plugin_version(manager, "other", "2.0.0"));
}

TEST_F(PluginChangesTest, AFailedUninstallPutsThePluginFolderBack) {
  install("1.0.0");
  // Holds the failure rule of the current case. The file operations capture it by reference and
  // ask it on each call; while it is empty, no failure is injected.
  std::function<std::optional<std::string>(std::string_view, const fs::path&)> decide;
  test::FailingFileOps failing([&](std::string_view op, const fs::path& a, const fs::path&) {
    return decide ? decide(op, a) : std::nullopt;
  });
  // Set only after the install, which therefore runs with the store's usual file operations.
  store.manager.file_ops = &failing;
  const std::string plugin_dir = (manager.installed_dir / "demo").string();
  // Saving the state begins with a new temporary file whose name contains ".state.json.", so
  // refusing that file fails the save before the real state file is touched.
  const auto save_fails = [](std::string_view op, const fs::path& a) {
    return op == "create_new_file" && test::named(a, ".state.json.") ? std::optional<std::string>("disk full") : std::nullopt;
  };
  // The cases follow the steps of an uninstall: moving the folder aside, saving the state, moving
  // the folder back. The source name tells the two renames apart, "demo" on the way out and
  // ".uninstall-" on the way back. The last case leaves the folder displaced, so a case added
  // after it would start without one.
  const std::pair<std::function<std::optional<std::string>(std::string_view, const fs::path&)>, std::string> cases[] = {
      {[&](std::string_view op, const fs::path& a) {
         return op == "rename_file" && a.filename() == "demo" ? std::optional<std::string>("busy") : std::nullopt;
       },
       "无法暂存待卸载插件目录 " + plugin_dir + "：busy"},
      {save_fails, "disk full"},
      {[&](std::string_view op, const fs::path& a) {
         if (op == "rename_file" && test::named(a, ".uninstall-")) return std::optional<std::string>("denied");
         return save_fails(op, a);
       },
       "disk full；恢复插件目录 " + plugin_dir + " 失败：denied"},
  };
  for (const auto& [fails, expected] : cases) {
    decide = fails;
    auto outcome = uninstall_plugin(manager, store.user_data_dir, "demo", true);
    // Cleared at once, so that the checks below and the start of the next case meet no injected
    // failure.
    decide = nullptr;
    ASSERT_FALSE(outcome) << expected;
    EXPECT_EQ(outcome.error(), expected);
    EXPECT_TRUE(store.state()["plugins"].contains("demo"));
    // When moving back fails too, the folder keeps its temporary name, so its place is checked
    // only in the other cases.
    if (expected.find("恢复插件目录") == std::string::npos) {
      EXPECT_EQ(store.names_in(), std::vector<std::string>{"demo"});
    }
  }
}

}  // namespace
}  // namespace morvek
