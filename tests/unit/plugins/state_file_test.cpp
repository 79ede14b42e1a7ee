/*
 * Tests reading and writing the plugin state file, and the views of installed plugins derived from
 * it. Most tests put a state on disk, by hand or by installing packages into a temporary store,
 * then load it and compare the outcome or the exact error. The last two need no files: they check
 * the compatibility verdict and the removal of repeated versions.
 */
#include "plugins/state_file.h"

#include <gtest/gtest.h>

#include "plugins/installed_view.h"
#include "test_packages.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

struct StateFileTest : ::testing::Test {
  test::TestStore store;
  // Refers into store, so it must be declared after it.
  const fs::path& path = store.manager.state_file;
  void write_state(const std::string& text) { test::write_text(path, text); }
  std::string load_error() {
    auto state = load_plugin_state(path);
    return state ? std::string("ok") : state.error();
  }
};

// Loading, listing and looking up one plugin all succeed without a file. Its absence is checked
// last, so it covers all three calls: reading must not create the state.
TEST_F(StateFileTest, AMissingFileIsAFreshStateAndNothingIsWritten) {
  auto state = load_plugin_state(path);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["schemaVersion"], 1);
  EXPECT_EQ((*state)["plugins"], Json::object());
  EXPECT_TRUE((*state)["updatedAt"].is_string());
  auto listed = list_installed_plugins(store.manager);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto view = load_installed_plugin(store.manager, "demo");
  ASSERT_TRUE(view);
  EXPECT_FALSE(*view);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StateFileTest, ShapeAndVersionAreChecked) {
  const std::string shown = path.string();
  // The message contains the file's path, so the expected texts are put together at run time. The
  // last row holds a lone 0xff, which is never valid in UTF-8; it is reported as a failed read,
  // not as damaged JSON.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"schemaVersion": 1, "plugins": {}})", "ok"},
      {R"({"schemaVersion": 1.0, "plugins": {}})", "插件状态文件 " + shown + " 的结构或版本无效"},
      {R"({"schemaVersion": "1", "plugins": {}})", "插件状态文件 " + shown + " 的结构或版本无效"},
      {R"({"schemaVersion": 1, "plugins": []})", "插件状态文件 " + shown + " 的结构或版本无效"},
      {R"([])", "插件状态文件 " + shown + " 的结构或版本无效"},
      {"{", "插件状态文件 " + shown + " 已损坏：[json.exception.parse_error.101] parse error at line 1, column 2: "
            "syntax error while parsing object key - unexpected end of input; expected string literal"},
      {"{\"schemaVersion\": 1, \"plugins\": {}, \"x\": \"\xff\"}",
       "读取插件状态 " + shown + " 失败：stream did not contain valid UTF-8"},
  };
  for (const auto& [text, expected] : cases) {
    write_state(text);
    EXPECT_EQ(load_error(), expected) << text;
  }
}

// The caller's 7 is written as 1 and the old time is replaced, while the unknown member survives.
// The file is exactly the dump with an indent of two, with no line break at the end.
TEST_F(StateFileTest, SavingSetsVersionAndTimeAndKeepsUnknownMembers) {
  write_state(R"({"schemaVersion": 1, "plugins": {}, "extra": {"kept": true}, "updatedAt": "old"})");
  auto state = load_plugin_state(path);
  ASSERT_TRUE(state);
  (*state)["schemaVersion"] = 7;
  ASSERT_TRUE(save_plugin_state(path, *state));
  const Json saved = Json::parse(test::read_text(path));
  EXPECT_EQ(saved["extra"], Json({{"kept", true}}));
  EXPECT_EQ(saved["schemaVersion"], 1);
  EXPECT_NE(saved["updatedAt"], "old");
  EXPECT_EQ(test::read_text(path), saved.dump(2));
  auto refused = save_plugin_state(path, Json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "插件状态必须是对象");
}

TEST_F(StateFileTest, InstalledViewsFollowTheEntries) {
  ASSERT_TRUE(store.install(store.package("demo", "1.0.0")));
  ASSERT_TRUE(store.install(store.package("other", "1.0.0")));
  // Taken while both plugins are intact. The broken states further down are built from this copy
  // and written over the file.
  Json state = store.state();
  auto listed = list_installed_plugins(store.manager);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], "demo");
  EXPECT_EQ((*listed)[1]["id"], "other");

  // A version folder without its manifest counts as not installed; the entry stays.
  fs::remove(store.version_dir("other", "1.0.0") / "plugin.json");
  listed = list_installed_plugins(store.manager);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_TRUE(store.state()["plugins"].contains("other"));

  // An entry that is text has no version to read. Unlike a missing manifest, which just drops its
  // plugin from the list, this makes the whole listing fail.
  state["plugins"]["broken"] = "1.0.0";
  test::write_text(store.manager.state_file, state.dump());
  auto failed = list_installed_plugins(store.manager);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "插件状态缺少版本：broken");

  state["plugins"].erase("broken");
  state["plugins"]["demo"]["currentVersion"] = "1.0";
  test::write_text(store.manager.state_file, state.dump());
  auto bad_version = load_installed_plugin(store.manager, "demo");
  ASSERT_FALSE(bad_version);
  EXPECT_EQ(bad_version.error(), "插件版本不合法：1.0");
}

// These ids would mean something else as JSON Pointers: "a/b" would reach the nested member that
// has a version, and "~0" would stand for "~". As plain names they match nothing and give an empty
// view. Only "~" exists, and its value 1 has no version.
TEST_F(StateFileTest, IdsAreLookedUpAsPlainMembers) {
  write_state(R"({"schemaVersion": 1, "plugins": {"a": {"b": {"currentVersion": "1.0.0"}}, "~": 1}})");
  for (const std::string id : {"a/b", "~0", "~1", "~", "/", ""}) {
    auto view = load_installed_plugin(store.manager, id);
    if (id == "~") {
      ASSERT_FALSE(view) << id;
      EXPECT_EQ(view.error(), "插件状态缺少版本：~");
    } else {
      ASSERT_TRUE(view) << id << ": " << view.error();
      EXPECT_FALSE(*view) << id;
    }
  }
}

// An equal version is enough, and an empty minimum sets no limit. A platforms value that is empty
// or not a list allows every system, and a number in the list is passed over. When both version
// and platform fail, the version is the reason given.
TEST(Compatibility, VersionFirstThenPlatform) {
  PluginManager manager;
  manager.app_version = "1.5.1";
  manager.platform = "linux";
  const auto reason = [&](const Json& manifest) { return plugin_compatibility(manager, manifest)["reason"].get<std::string>(); };
  EXPECT_EQ(reason({{"core", {{"minVersion", "2.0.0"}}}}), "需要墨维克 2.0.0 或更高版本");
  EXPECT_EQ(reason({{"core", {{"minVersion", "1.5.1"}}}}), "");
  EXPECT_EQ(reason({{"core", {{"minVersion", ""}}}}), "");
  EXPECT_EQ(reason({{"platforms", {"darwin", "win32"}}}), "插件不支持当前系统 linux");
  EXPECT_EQ(reason({{"platforms", Json::array()}}), "");
  EXPECT_EQ(reason({{"platforms", "darwin"}}), "");
  EXPECT_EQ(reason({{"platforms", {1, "linux"}}}), "");
  EXPECT_EQ(reason({{"core", {{"minVersion", "3.0.0"}}}, {"platforms", {"darwin"}}}), "需要墨维克 3.0.0 或更高版本");
  EXPECT_EQ(plugin_compatibility(manager, Json::object())["compatible"], true);
  EXPECT_EQ(plugin_compatibility(manager, {{"platforms", {"darwin"}}})["compatible"], false);
}

// The repeats are not next to each other, so dropping only adjacent duplicates would not be
// enough.
TEST(DedupeVersions, KeepsFirstOccurrences) {
  std::vector<std::string> versions{"1.0.0", "1.1.0", "1.0.0", "1.1.0", "2.0.0"};
  dedupe_versions(versions);
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0.0", "1.1.0", "2.0.0"}));
}

}  // namespace
}  // namespace morvek
