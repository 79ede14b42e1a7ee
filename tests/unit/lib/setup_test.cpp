/*
 * Runs setup_app() against a temporary folder tree and a fake app, then looks at the folders on
 * disk and the states registered on the app. The fixture lays out a resources folder with a trust
 * store and points two environment variables into the tree; the tests then alter one of these
 * inputs and start the app. Failing starts are judged by their error text and by the absence of
 * registered states. Tests that need several starts make a new FakeApp for each, so that states
 * from an earlier start cannot hide a missing registration.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "tasks/task_runtime.h"
#include "test_support/env_guard.h"
#include "test_support/fake_app.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

// Members are destroyed in reverse order, so the temporary folder outlives both the environment
// guard and the app whose resources path points into it.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    dir.write("resources/assets/plugin-trust.json", "{\"keys\": []}");
    app.resources = dir.path() / "resources";
    env.set("XDG_DATA_HOME", (dir.path() / "xdg").string());
    // Neither data nor nested exists yet, so setup has to create the missing parents as well.
    env.set("MORVEK_USER_DATA_DIR", (dir.path() / "data" / "nested").string());
  }

  Status setup() { return setup_app(app, default_app_config()); }

  // True only if all four states are absent; one state left behind by a failed start makes it
  // false.
  bool nothing_registered() const {
    return !app.state<AppState>() && !app.state<PluginManager>() && !app.state<TaskRuntime>() &&
           !app.state<ExitGuardState>();
  }

  TempDir dir;
  EnvGuard env;
  FakeApp app;
};

TEST_F(SetupTest, CreatesOnlyTheDataFolderAndInstalledPluginsAndRegistersTheStates) {
  ASSERT_TRUE(setup());
  const auto data = dir.path() / "data" / "nested";
  EXPECT_TRUE(std::filesystem::is_directory(data / "plugins" / "installed"));
  std::vector<std::string> top;
  // The iterator does not descend, so the list holds just the direct children of the data folder;
  // a stray file or log folder there would break the comparison.
  for (const auto& entry : std::filesystem::directory_iterator(data)) top.push_back(entry.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{"plugins"});

  const auto state = app.state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->user_data_dir, data);
  EXPECT_EQ(state->python_dir, dir.path() / "resources" / "python");
  EXPECT_EQ(state->resource_plugins_dir, dir.path() / "resources" / "plugins");
  EXPECT_EQ(state->providers_dir, dir.path() / "resources" / "providers");
  EXPECT_EQ(state->python_runtime_dir, dir.path() / "resources" / "python-runtime");
  EXPECT_EQ(state->assets_dir, dir.path() / "resources" / "assets");

  const auto manager = app.state<PluginManager>();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->installed_dir, data / "plugins" / "installed");
  EXPECT_EQ(manager->state_file, data / "plugins" / "state.json");
  EXPECT_EQ(manager->app_version, "1.5.1");
  EXPECT_EQ(manager->platform, "linux");
  EXPECT_EQ(manager->trust_store, (shell::Json{{"keys", shell::Json::array()}}));
  // The manager knows the path of its state file from the start, but a first start must not write
  // it.
  EXPECT_FALSE(std::filesystem::exists(manager->state_file));

  const auto runtime = app.state<TaskRuntime>();
  ASSERT_TRUE(runtime);
  // 33,554,432 is 32 * 1024 * 1024, that is 32 MiB.
  EXPECT_EQ(runtime->max_output_bytes, 33'554'432u);
  EXPECT_EQ(runtime->stop_grace, std::chrono::seconds(8));
  EXPECT_FALSE(runtime->slot->task.current);
  EXPECT_EQ(runtime->slot->task.last_run_id, 0u);
  ASSERT_TRUE(app.state<ExitGuardState>());
  EXPECT_FALSE(app.state<ExitGuardState>()->exit_confirmed);
}

// An empty variable counts as unset, and both fall back to XDG_DATA_HOME plus a morvek subfolder.
// A value that is set is used as it stands, with no subfolder added. In the relative case,
// missing/../x/./y becomes x/y under the working directory; the folder missing does not exist, so
// the path has to be folded as text.
TEST_F(SetupTest, ChoosesTheUserDataFolder) {
  const auto cwd = std::filesystem::current_path();
  const struct {
    const char* name;
    std::optional<std::string> value;
    std::filesystem::path expected;
  } cases[] = {
      {"unset", std::nullopt, dir.path() / "xdg" / "morvek"},
      {"empty", "", dir.path() / "xdg" / "morvek"},
      {"relative, folded without the disk", "missing/../x/./y", dir.path() / "x" / "y"},
  };
  for (const auto& c : cases) {
    FakeApp fresh;
    fresh.resources = dir.path() / "resources";
    if (c.value) env.set("MORVEK_USER_DATA_DIR", *c.value);
    else env.unset("MORVEK_USER_DATA_DIR");
    // The relative value is resolved against the working directory, which therefore has to be the
    // temporary folder during the call. It is put back before the result is asserted, so a failed
    // start does not leave later tests in a folder that gets deleted.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const auto done = setup_app(fresh, default_app_config());
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    EXPECT_EQ(fresh.state<AppState>()->user_data_dir, c.expected) << c.name;
  }
}

// The texts name the stage that failed: the first row stops at the data folder, the others in the
// plugin system. Comparing prefixes leaves the system's or the JSON parser's own wording out of
// the test where a row ends early.
TEST_F(SetupTest, FailsWithTheStartupTexts) {
  const auto trust = dir.path() / "resources" / "assets" / "plugin-trust.json";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error_prefix;
  } cases[] = {
      {"data folder is a file", [&] { dir.write("data/nested", "x"); },
       "初始化应用目录失败：无法创建应用数据目录：File exists"},
      {"installed folder blocked", [&] { dir.write("data/nested/plugins", "x"); },
       "初始化插件系统失败：无法创建插件目录："},
      {"trust store missing", [&] { std::filesystem::remove(trust); },
       "初始化插件系统失败：读取 " + trust.string() + " 失败：No such file or directory"},
      {"trust store not JSON", [&] { dir.write("resources/assets/plugin-trust.json", "{keys"); },
       "初始化插件系统失败：解析 " + trust.string() + " 失败："},
  };
  for (const auto& c : cases) {
    // Each case starts from no data folder and a valid trust store, so the obstacle made by
    // arrange() is the only one. Resetting after arrange() would remove it again.
    std::filesystem::remove_all(dir.path() / "data");
    dir.write("resources/assets/plugin-trust.json", "{}");
    c.arrange();
    FakeApp fresh;
    fresh.resources = dir.path() / "resources";
    const auto done = setup_app(fresh, default_app_config());
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error_prefix)) << c.name << ": " << done.error();
    // The plugin failures come after the data folder was accepted, yet AppState must still be
    // absent: states are registered only when the whole setup has succeeded.
    EXPECT_TRUE(!fresh.state<AppState>() && !fresh.state<PluginManager>()) << c.name;
  }
}

// Setup parses the trust store but does not ask for an object with keys; an empty array is kept as
// it is.
TEST_F(SetupTest, AcceptsAnyJsonDocumentAsTrustStore) {
  dir.write("resources/assets/plugin-trust.json", "[]");
  ASSERT_TRUE(setup());
  EXPECT_EQ(app.state<PluginManager>()->trust_store, shell::Json::array());
}

// A missing resources folder is not an error in itself. The start goes on and fails only when it
// reads the trust store, as the text shows.
TEST_F(SetupTest, FallsBackToTheApplicationFolderWithoutResources) {
  app.resources.reset();
  const auto done = setup();
  ASSERT_FALSE(done);  // the test binary's folder holds no trust store
  EXPECT_TRUE(done.error().starts_with("初始化插件系统失败：读取 ")) << done.error();
  EXPECT_TRUE(nothing_registered());
}

TEST_F(SetupTest, ASecondStartChangesNothing) {
  ASSERT_TRUE(setup());
  // Write times are compared along with paths, so rewriting a file with the same content would
  // show too. The order of a directory walk is unspecified; the comparison relies on an unchanged
  // tree being walked the same way twice.
  const auto listing = [&] {
    std::vector<std::pair<std::string, std::filesystem::file_time_type>> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data"))
      entries.emplace_back(entry.path().string(), entry.last_write_time());
    return entries;
  };
  const auto before = listing();
  FakeApp again;
  again.resources = dir.path() / "resources";
  ASSERT_TRUE(setup_app(again, default_app_config()));
  EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace morvek
