/*
 * Runs the plugin commands through the dispatcher of a fake app and compares their JSON answers
 * and error texts. A test writes a package to disk, hands its path to the faked file dialog
 * through app.path_answer, invokes a command, then checks the answer or the files the install
 * left. Store and app work on the same plugin directories, so what one command changes is what the
 * next one sees. Failures inside a command come back as success false, while arguments that do not
 * decode and states that are not managed reject the call.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app_state/app_state.h"
#include "lib/invoke.h"
#include "plugins/package.h"
#include "test_packages.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// The commands look up an AppState and a PluginManager in the app, so both are registered before a
// test body runs.
struct PluginCommandsTest : ::testing::Test {
  PluginCommandsTest() {
    auto state = std::make_shared<AppState>();
    state->user_data_dir = store.user_data_dir;
    app.manage(state);
    app.manage(std::make_shared<PluginManager>(store.manager));
  }
  // A rejection is folded into an object with the single key rejected, so a test can tell it from
  // a command that ran and answered success false.
  shell::Json answer(const std::string& command, shell::Json args = shell::Json::object()) {
    auto outcome = invoke(app, command, std::move(args));
    EXPECT_TRUE(outcome.dispatched) << command;
    if (!outcome.answer) return shell::Json{{"rejected", outcome.answer.error()}};
    return *outcome.answer;
  }
  // The path is the same on each call, so a second package overwrites the first; install one
  // before writing the next.
  fs::path write_package(const Json& package) {
    const fs::path path = store.dir.path() / "demo.morvek-plugin";
    test::write_text(path, package.dump());
    return path;
  }
  test::TestStore store;
  FakeApp app;
};

TEST_F(PluginCommandsTest, InstallPluginFileAsksForAPackageAndInstallsIt) {
  // Without a path_answer the dialog counts as canceled, which is told apart from a failure by
  // carrying no error text.
  EXPECT_EQ(answer("install_plugin_file"), Json({{"success", false}, {"canceled", true}}));
  ASSERT_EQ(app.path_dialogs.size(), 1u);
  EXPECT_EQ(app.path_dialogs[0].kind, shell::PathDialogKind::open_file);
  EXPECT_EQ(app.path_dialogs[0].title, "安装墨维克插件");
  ASSERT_EQ(app.path_dialogs[0].filters.size(), 1u);
  EXPECT_EQ(app.path_dialogs[0].filters[0].name, "Morvek Plugin");
  EXPECT_EQ(app.path_dialogs[0].filters[0].extensions, std::vector<std::string>{"morvek-plugin"});

  app.path_answer = (store.dir.path() / "missing.morvek-plugin").string();
  EXPECT_EQ(answer("install_plugin_file"), Json({{"success", false}, {"error", "插件包文件不存在"}}));
  // An existing directory gets the same answer as a path that does not exist.
  app.path_answer = store.dir.path().string();
  EXPECT_EQ(answer("install_plugin_file"), Json({{"success", false}, {"error", "插件包文件不存在"}}));

  const fs::path path = write_package(store.package("demo", "1.0.0"));
  app.path_answer = path.string();
  const Json installed = answer("install_plugin_file");
  EXPECT_EQ(installed["success"], true) << installed.dump();
  EXPECT_EQ(installed["plugin"]["currentVersion"], "1.0.0");
  // The install record inside the version folder keeps the chosen path as the origin of the
  // package.
  const Json record = Json::parse(test::read_text(store.version_dir("demo", "1.0.0") / ".morvek-install.json"));
  EXPECT_EQ(record["source"], Json({{"sourceFile", path.string()}}));
}

TEST_F(PluginCommandsTest, APackageFileOverTheLimitIsRefusedUnread) {
  // Sparse: the size alone refuses it, before a byte is read.
  const fs::path path = store.dir.path() / "big.morvek-plugin";
  std::ofstream(path).close();
  // One byte over max_package_bytes. The file holds no valid package, so a parse error here would
  // mean the size was checked too late.
  fs::resize_file(path, max_package_bytes + 1);
  app.path_answer = path.string();
  EXPECT_EQ(answer("install_plugin_file"), Json({{"success", false}, {"error", "插件包超过 128 MiB 大小限制"}}));
}

TEST_F(PluginCommandsTest, ChangesAnswerTheViewOrTheirTexts) {
  app.path_answer = write_package(store.package("demo", "1.0.0")).string();
  ASSERT_EQ(answer("install_plugin_file")["success"], true);
  // Installing 1.1.0 over 1.0.0 leaves the older version on disk, which the rollback below depends
  // on.
  app.path_answer = write_package(store.package("demo", "1.1.0")).string();
  ASSERT_EQ(answer("install_plugin_file")["success"], true);

  const Json disabled = answer("set_plugin_enabled", {{"pluginId", "demo"}, {"enabled", false}});
  EXPECT_EQ(disabled["success"], true);
  EXPECT_EQ(disabled["plugin"]["enabled"], false);
  EXPECT_EQ(answer("get_plugin_ui", {{"pluginId", "demo"}, {"entry", "ui/index.html"}}),
            Json({{"success", false}, {"error", "插件未启用：demo"}}));
  // An id with a slash is reported as not installed, like an unknown plugin, rather than as a
  // malformed argument.
  EXPECT_EQ(answer("set_plugin_enabled", {{"pluginId", "a/b"}, {"enabled", true}}),
            Json({{"success", false}, {"error", "插件尚未安装：a/b"}}));

  const Json rolled = answer("rollback_plugin", {{"pluginId", "demo"}});
  EXPECT_EQ(rolled["success"], true);
  EXPECT_EQ(rolled["plugin"]["currentVersion"], "1.0.0");
  // The plugin was disabled before the rollback, so a served page shows that rolling back also
  // enables it again.
  EXPECT_EQ(answer("get_plugin_ui", {{"pluginId", "demo"}, {"entry", "ui/index.html"}}),
            Json({{"success", true}, {"html", "<!doctype html><title>1</title>"}}));

  EXPECT_EQ(answer("uninstall_plugin", {{"pluginId", "demo"}, {"clearData", true}}),
            Json({{"success", true}, {"removed", true}, {"dataRemoved", true}}));
  // Uninstalling twice still succeeds, with removed false the second time. Leaving out clearData
  // is accepted and removes no data.
  EXPECT_EQ(answer("uninstall_plugin", {{"pluginId", "demo"}}),
            Json({{"success", true}, {"removed", false}, {"dataRemoved", false}}));
}

TEST_F(PluginCommandsTest, UndecodableArgumentsAndMissingStatesReject) {
  // The wording names both the argument and the command and is compared exactly, so a change to
  // the decoder's texts shows up here.
  EXPECT_EQ(answer("set_plugin_enabled", {{"pluginId", "demo"}})["rejected"],
            "invalid args `enabled` for command `set_plugin_enabled`: command set_plugin_enabled missing required key enabled");
  EXPECT_EQ(answer("rollback_plugin", {{"pluginId", 5}})["rejected"],
            "invalid args `pluginId` for command `rollback_plugin`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(answer("uninstall_plugin", {{"pluginId", "demo"}, {"clearData", "yes"}})["rejected"],
            "invalid args `clearData` for command `uninstall_plugin`: invalid type: string \"yes\", expected a boolean");
  EXPECT_TRUE(answer("get_plugin_ui", {{"pluginId", "demo"}}).contains("rejected"));

  FakeApp bare;
  auto outcome = invoke(bare, "install_plugin_file");
  ASSERT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.answer.error(), "state not managed for field `manager` on command `install_plugin_file`");
  // The missing manager is noticed before the dialog opens, so the user is not asked for a file
  // that could not be installed.
  EXPECT_TRUE(bare.path_dialogs.empty());
}

}  // namespace
}  // namespace morvek
