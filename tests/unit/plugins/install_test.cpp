/*
 * Installs signed packages into a temporary store and checks what reaches the disk: the version
 * folder, its install record and the entry in the state file. A package is built as JSON, changed,
 * signed again where the case needs it, and installed; the outcome is read back from the returned
 * view, from the files and by verifying the installed version. The failure tests put their own
 * file operations into the store's manager, so a chosen step can fail or write other bytes, and
 * then check that the previous version and state are still there or that a first install left no
 * version behind.
 */
#include "plugins/install.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "test_support/failing_file_ops.h"
#include "plugins/installed_verify.h"
#include "plugins/recovery.h"
#include "security/base64.h"
#include "test_packages.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// Tells whether a file was left alone: writing a new file and renaming it over the old one would
// normally change the number, even with equal content. The struct starts zeroed, so a path that
// cannot be read gives 0.
std::uint64_t inode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

// The manager is a reference into the store, so the store has to be declared first, and a change
// made through store.manager, such as other file operations, is seen here too.
struct InstallTest : ::testing::Test {
  test::TestStore store;
  const PluginManager& manager = store.manager;

  // Returns a copy of the entry as it is at the time of the call; fetch it again after another
  // install.
  Json entry(const std::string& id) { return store.state()["plugins"][id]; }
};

TEST_F(InstallTest, AValidPackageBecomesAVersionFolderAnInstallRecordAndAStateEntry) {
  const Json package = store.package("demo", "1.0.0");
  auto view = store.install(package);
  ASSERT_TRUE(view) << view.error();

  const fs::path version = store.version_dir("demo", "1.0.0");
  EXPECT_EQ(read_text(version / "providers/demo/main.py"), "print('hello 1')\n");
  // Compared as parsed JSON, so the spacing and layout of the written manifest are not fixed by
  // this test.
  EXPECT_EQ(Json::parse(read_text(version / "plugin.json")), package["manifest"]);
  EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{"1.0.0"});

  const Json record = Json::parse(read_text(version / ".morvek-install.json"));
  // The list is sorted and names the package's own files only: plugin.json and the install record
  // lie in the same folder but are not in it.
  EXPECT_EQ(record["filePaths"], Json({"README.md", "providers/demo/main.py", "providers/demo/provider.json", "ui/index.html"}));
  EXPECT_EQ(record["integrity"], package["integrity"]["value"]);
  EXPECT_EQ(record["signature"], package["signature"]);
  EXPECT_EQ(record["signer"], Json({{"keyId", "test-key"}, {"publisher", "Test Publisher"}}));
  EXPECT_EQ(record["source"], Json({{"sourceFile", "/tmp/test.morvek-plugin"}}));
  EXPECT_TRUE(record["installedAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_FALSE(record.contains("packageExtras")) << "a package of the core members alone records none";

  const Json state = store.state();
  EXPECT_EQ(state["schemaVersion"], 1);
  const Json stored = state["plugins"]["demo"];
  EXPECT_EQ(stored["id"], "demo");
  EXPECT_EQ(stored["enabled"], true);
  EXPECT_EQ(stored["currentVersion"], "1.0.0");
  EXPECT_EQ(stored["previousVersions"], Json::array());
  EXPECT_EQ(stored["channel"], "local");
  // A first install sets both times to the same value; a later one moves only updatedAt, as the
  // reinstall test below shows.
  EXPECT_EQ(stored["installedAt"], stored["updatedAt"]);

  EXPECT_EQ((*view)["manifest"], package["manifest"]);
  EXPECT_EQ((*view)["compatibility"], Json({{"compatible", true}, {"reason", ""}}));
  EXPECT_EQ((*view)["currentVersion"], "1.0.0");
  // The line break and two spaces before the key prove that the state file is written indented by
  // two, not on one line.
  EXPECT_TRUE(read_text(manager.state_file).find("\n  \"plugins\": {") != std::string::npos);
}

TEST_F(InstallTest, ExtraTopLevelMembersAreKeptSoTheInstalledVersionStillVerifies) {
  Json package = store.package("demo", "1.0.0");
  package["releaseNotes"] = {{"zh", "修复"}, {"n", -0}};
  package["channelHint"] = "beta";
  // A new signature is enough here, without a new digest: the integrity value does not cover extra
  // top-level members, but the signature does.
  test::resign(package, store.key);
  auto view = store.install(package);
  ASSERT_TRUE(view) << view.error();

  const fs::path version = store.version_dir("demo", "1.0.0");
  const fs::path record_path = version / ".morvek-install.json";
  Json record = Json::parse(read_text(record_path));
  EXPECT_EQ(record["packageExtras"], Json({{"channelHint", "beta"}, {"releaseNotes", {{"zh", "修复"}, {"n", -0}}}}));
  // The signature covers the extras, so this only succeeds because the record kept them; erasing
  // them below makes the same check fail.
  EXPECT_TRUE(verify_installed_plugin_version(manager, "demo", "1.0.0"));
  EXPECT_TRUE(store.install(package)) << "the same package again is recognised as installed";

  // The extras are signed like everything else, and may not stand in for a core member.
  const auto error_with = [&](const std::function<void(Json&)>& change) {
    // Every edit starts from a copy of the good record, so the cases do not add up and their order
    // does not matter.
    Json edited = record;
    change(edited);
    test::write_text(record_path, edited.dump(2));
    auto verified = verify_installed_plugin_version(manager, "demo", "1.0.0");
    return verified ? std::string("ok") : verified.error();
  };
  const std::string invalid = "插件安装记录无效：demo@1.0.0";
  const std::string tampered = "插件签名校验失败，文件可能已被篡改";
  EXPECT_EQ(error_with([](Json& r) { r["packageExtras"]["channelHint"] = "stable"; }), tampered);
  EXPECT_EQ(error_with([](Json& r) { r.erase("packageExtras"); }), tampered);
  EXPECT_EQ(error_with([](Json& r) { r["packageExtras"] = Json::array(); }), invalid);
  for (const char* core : {"formatVersion", "manifest", "files", "integrity", "signature"}) {
    SCOPED_TRACE(core);
    // The value is the record's real signature. For the name "signature" it even equals the true
    // member, so it is the name alone that gets the record refused.
    EXPECT_EQ(error_with([&](Json& r) { r["packageExtras"][core] = record["signature"]; }), invalid);
  }
  // Writes the record back unchanged and verifies it, which shows that the refusals above came
  // from the edits and not from rewriting the file.
  EXPECT_EQ(error_with([](Json&) {}), "ok");
}

TEST_F(InstallTest, ReinstallingTheSamePackageWritesNoPluginFile) {
  const Json package = store.package("demo", "1.0.0");
  ASSERT_TRUE(store.install(package));
  const fs::path version = store.version_dir("demo", "1.0.0");
  const auto record_before = read_text(version / ".morvek-install.json");
  const auto inode_before = inode_of(version / "README.md");
  Json state = store.state();
  // The entry is given values an install would not produce by itself, so that what the reinstall
  // overwrites can be told from what it keeps.
  state["plugins"]["demo"]["enabled"] = false;
  state["plugins"]["demo"]["updatedAt"] = "2000-01-01T00:00:00+00:00";
  state["plugins"]["demo"]["installedAt"] = "1999-01-01T00:00:00+00:00";
  test::write_text(manager.state_file, state.dump(2));

  auto view = store.install(package);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(read_text(version / ".morvek-install.json"), record_before);
  EXPECT_EQ(inode_of(version / "README.md"), inode_before);
  EXPECT_EQ(inode_of(version), inode_of(store.version_dir("demo", "1.0.0")));
  const Json stored = entry("demo");
  // Reinstalling enables the plugin again and renews updatedAt, but keeps the time of the first
  // install.
  EXPECT_EQ(stored["enabled"], true);
  EXPECT_EQ(stored["installedAt"], "1999-01-01T00:00:00+00:00");
  EXPECT_NE(stored["updatedAt"], "2000-01-01T00:00:00+00:00");
  EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{"1.0.0"});
}

TEST_F(InstallTest, ADifferentPackageOfAnInstalledVersionReplacesTheFolder) {
  ASSERT_TRUE(store.install(store.package("demo", "1.0.0", "first")));
  auto view = store.install(store.package("demo", "1.0.0", "second"));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(read_text(store.version_dir("demo", "1.0.0") / "README.md"), "# demo second\n");
  EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{"1.0.0"});
  // The replaced folder had the same version number, so there is no earlier version to list, and
  // the check above shows that no backup folder stays behind.
  EXPECT_EQ(entry("demo")["previousVersions"], Json::array());
  EXPECT_TRUE(verify_installed_plugin_version(manager, "demo", "1.0.0"));
}

TEST_F(InstallTest, PreviousVersionsKeepTheLastThreeWhoseFoldersExist) {
  for (const char* version : {"0.7.0", "0.8.0", "0.9.0", "1.0.0"}) ASSERT_TRUE(store.install(store.package("demo", version)));
  // The fourth install makes 1.0.0 current and leaves the three before it in the list, oldest
  // first. Installing 1.1.0 then appends 1.0.0 and drops 0.7.0 to stay at three.
  EXPECT_EQ(entry("demo")["previousVersions"], Json({"0.7.0", "0.8.0", "0.9.0"}));
  ASSERT_TRUE(store.install(store.package("demo", "1.1.0")));
  EXPECT_EQ(entry("demo")["previousVersions"], Json({"0.8.0", "0.9.0", "1.0.0"}));

  fs::remove_all(store.version_dir("demo", "0.9.0"));
  ASSERT_TRUE(store.install(store.package("demo", "1.2.0")));
  // The candidates are 0.8.0, 0.9.0, 1.0.0 and 1.1.0. The missing 0.9.0 is dropped before the list
  // is cut to three, so 0.8.0 stays; cutting first would have left only 1.0.0 and 1.1.0.
  EXPECT_EQ(entry("demo")["previousVersions"], Json({"0.8.0", "1.0.0", "1.1.0"}));

  // Reinstalling a listed version leaves it listed while it becomes current.
  ASSERT_TRUE(store.install(store.package("demo", "1.0.0")));
  EXPECT_EQ(entry("demo")["currentVersion"], "1.0.0");
  // The list was 0.8.0, 1.0.0, 1.1.0 and the version being left is 1.2.0. Appending it and keeping
  // the last three drops 0.8.0, while 1.0.0 is both current and listed.
  EXPECT_EQ(entry("demo")["previousVersions"], Json({"1.0.0", "1.1.0", "1.2.0"}));
}

TEST_F(InstallTest, ChannelComesFromTheRegistryEntryElseStays) {
  const Json package = store.package("demo", "1.0.0");
  const Json source{{"registryEntry", {{"id", "demo"}, {"version", "1.0.0"}, {"channel", "experimental"}}}};
  ASSERT_TRUE(install_plugin_package(manager, package.dump(), source));
  EXPECT_EQ(entry("demo")["channel"], "experimental");
  ASSERT_TRUE(store.install(store.package("demo", "1.1.0")));
  // This install came from a local file without a registry entry, so the stored channel is kept
  // and does not fall back to "local".
  EXPECT_EQ(entry("demo")["channel"], "experimental");

  const Json mismatched{{"registryEntry", {{"id", "demo"}, {"version", "9.9.9"}}}};
  auto refused = install_plugin_package(manager, store.package("demo", "1.2.0").dump(), mismatched);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "插件包身份与注册表不一致");
  // An entry that names no version counts as a mismatch; the absent member is not skipped in the
  // comparison.
  const Json no_version{{"registryEntry", {{"id", "demo"}}}};
  refused = install_plugin_package(manager, store.package("demo", "1.2.0").dump(), no_version);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "插件包身份与注册表不一致");
}

TEST_F(InstallTest, HostilePackagesAreRefusedAndLeaveTheStoreUnchanged) {
  test::TestKey stranger;
  // The bytes come from a function, so a package is built only when its case runs. The expected
  // text is matched as the beginning of the error.
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    std::string expected;
  };
  // Digest and signature are made anew after the change, so the package is correctly signed and
  // the refusal must come from the change itself. The change is captured by value because the
  // inner function runs later, in the loop.
  const auto sealed = [this](std::function<void(Json&)> change) {
    return [this, change] {
      Json package = store.package("demo", "1.0.0");
      change(package);
      test::reseal(package, store.key);
      return package.dump();
    };
  };
  const auto with_file = [&](std::string path) {
    // The content is valid Base64, which leaves the path as the only thing to refuse.
    return sealed([path](Json& p) { p["files"][path] = encode_base64("x"); });
  };
  const Case cases[] = {
      {"traversal", with_file("providers/../../escape.py"), "插件文件包含非法路径段：providers/../../escape.py"},
      {"absolute", with_file("/tmp/escape.py"), "插件文件必须是 POSIX 相对路径：/tmp/escape.py"},
      {"drive letter", with_file("C:/escape.py"), "插件文件必须是 POSIX 相对路径：C:/escape.py"},
      {"backslash", with_file("providers\\escape.py"), "插件文件必须是 POSIX 相对路径：providers\\escape.py"},
      {"device name", with_file("aux.py"), "插件文件包含非法路径段：aux.py"},
      {"case collision", with_file("Readme.md"), "插件文件路径在当前系统会发生冲突：Readme.md"},
      {"management file", with_file(".morvek-install.json"), "插件包不得写入管理文件：.morvek-install.json"},
      {"manifest file", with_file("PLUGIN.json"), "插件包不得写入管理文件：PLUGIN.json"},
      {"python cache", with_file("providers/demo/__pycache__/main.cpython-312.pyc"),
       "插件包不得包含 Python 缓存文件或目录：providers/demo/__pycache__/main.cpython-312.pyc"},
      {"bad base64", sealed([](Json& p) { p["files"]["README.md"] = "IyBkZW1v\n"; }), "插件文件内容不是 Base64：README.md"},
      {"no files", sealed([](Json& p) { p["files"] = Json::object(); }), "插件文件数量不合法"},
      {"missing entry", sealed([](Json& p) { p["files"].erase("ui/index.html"); }), "自定义 UI 入口不存在：ui/index.html"},
      {"incompatible version", sealed([](Json& p) { p["manifest"]["core"] = {{"minVersion", "9.0.0"}}; }),
       "需要墨维克 9.0.0 或更高版本"},
      {"incompatible platform", sealed([](Json& p) { p["manifest"]["platforms"] = {"darwin", "win32"}; }),
       "插件不支持当前系统 linux"},
      {"bad manifest", sealed([](Json& p) { p["manifest"]["id"] = "Demo"; }), "插件 ID 不合法：Demo"},
      {"wrong digest",
       [this] {
         Json package = store.package("demo", "1.0.0");
         package["files"]["README.md"] = encode_base64("# changed\n");
         // Only the signature is renewed. It matches the package as it now stands, while the
         // digest still belongs to the old README.md, so the digest check is the one that fails.
         test::resign(package, store.key);
         return package.dump();
       },
       "插件完整性校验失败"},
      {"wrong signature",
       [this] {
         // A member is added after signing and nothing is renewed. The files still fit their
         // digest, so it is the signature that no longer holds.
         Json package = store.package("demo", "1.0.0");
         package["publishedAt"] = "later";
         return package.dump();
       },
       "插件签名校验失败，文件可能已被篡改"},
      {"untrusted key", [&] { return test::make_package(test::test_manifest("demo", "1.0.0"), test::default_files(), stranger, "stranger").dump(); },
       "签名密钥不受信任：stranger"},
      {"not JSON", [] { return std::string("{\"formatVersion\": 1,"); }, "插件包不是有效 JSON：[json.exception.parse_error.101] "},
      {"number out of range", [] { return std::string("{\"formatVersion\": 1e999}"); }, "插件包不是有效 JSON：[json.exception.out_of_range.406] "},
      {"nested too deep", [] { return std::string(100000, '['); }, "插件包不是有效 JSON：JSON 嵌套超过 256 层"},
  };
  for (const auto& c : cases) {
    auto installed = install_plugin_package(manager, c.bytes(), Json{{"sourceFile", "x"}});
    ASSERT_FALSE(installed) << c.name;
    // Only the beginning is compared, because the JSON library adds its own details after the
    // exception number.
    EXPECT_EQ(installed.error().substr(0, c.expected.size()), c.expected) << c.name << ": " << installed.error();
    // All cases share one store that starts empty, so anything a refused package left behind would
    // show up here under the name of its case.
    EXPECT_EQ(store.names_in(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(fs::exists(manager.state_file)) << c.name;
  }

  // An incompatible package is refused for that before its registry identity is compared.
  Json incompatible = store.package("demo", "1.0.0");
  // Both things are wrong with this package, the required version and the identity in the registry
  // entry; the version is what the error has to name.
  incompatible["manifest"]["core"] = {{"minVersion", "2.0.0"}};
  test::reseal(incompatible, store.key);
  auto refused = install_plugin_package(manager, incompatible.dump(), Json{{"registryEntry", {{"id", "other"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "需要墨维克 2.0.0 或更高版本");
}

// Routes the store's file operations through a function that a test can swap between installs.
// While decide is empty nothing is made to fail, so a test can first install a version normally.
struct InstallFailureTest : InstallTest {
  std::optional<std::string> fail_when(std::string_view operation, const fs::path& from, const fs::path&) {
    if (decide) return decide(operation, from);
    return std::nullopt;
  }
  InstallFailureTest() {
    failing.emplace([this](std::string_view op, const fs::path& a, const fs::path& b) { return fail_when(op, a, b); });
    // The manager holds a plain pointer to the operations, so they live in the fixture beside the
    // store and not in a test's local scope.
    store.manager.file_ops = &*failing;
  }
  std::function<std::optional<std::string>(std::string_view, const fs::path&)> decide;
  std::optional<test::FailingFileOps> failing;
};

TEST_F(InstallFailureTest, AFailedCommitLeavesTheOldVersionAndTheStateFileAsTheyWere) {
  ASSERT_TRUE(store.install(store.package("demo", "1.0.0", "old")));
  const std::string state_before = read_text(manager.state_file);
  const fs::path version = store.version_dir("demo", "1.0.0");
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(std::string_view, const fs::path&)> decide;
    std::string expected;
  };
  const Case cases[] = {
      {"old version cannot be moved aside",
       [&](std::string_view op, const fs::path& from) {
         // Matching the source path picks out the one rename that moves the installed version
         // away; moving the staged folder in has another source and is not affected.
         return op == "rename_file" && from == version ? std::optional<std::string>("busy") : std::nullopt;
       },
       "无法暂存旧插件版本目录 " + version.string() + "：busy"},
      {"new version cannot be moved in",
       [&](std::string_view op, const fs::path& from) {
         // Only the move out of the staging folder fails. Renaming the backup to its old place
         // starts from a ".replace-" name and still works, so the old version returns within the
         // same install.
         return op == "rename_file" && test::named(from, ".staging-") ? std::optional<std::string>("denied") : std::nullopt;
       },
       "无法提交插件目录 " + version.string() + "：denied"},
      {"new version cannot be moved in nor the old one back",
       [&](std::string_view op, const fs::path& from) {
         return op == "rename_file" && (test::named(from, ".staging-") || test::named(from, ".replace-"))
                    ? std::optional<std::string>("denied")
                    : std::nullopt;
       },
       "无法提交插件目录 " + version.string() + "：denied；恢复旧版本失败：denied"},
      {"state cannot be saved",
       [&](std::string_view op, const fs::path& from) {
         // Fails the creation of the temporary file from which the state is saved. The existing
         // state file stays untouched, and the new version has to give way to the old one again.
         return op == "create_new_file" && test::named(from, ".state.json.") ? std::optional<std::string>("disk full")
                                                                             : std::nullopt;
       },
       "插件最终校验失败：disk full"},
      {"a staged file cannot be flushed",
       [&](std::string_view op, const fs::path&) {
         return op == "sync_file" ? std::optional<std::string>("I/O error") : std::nullopt;
       },
       "I/O error"},
  };
  for (const auto& c : cases) {
    decide = c.decide;
    auto installed = store.install(store.package("demo", "1.0.0", "new"));
    // Cleared before the checks, because the recovery below has to be able to rename the backup
    // that this case refused to move.
    decide = nullptr;
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.expected) << c.name;
    // Reached only when both renames were refused. The single entry left under demo is then the
    // backup, and recovery must bring it back before the common checks that follow.
    if (!fs::exists(version)) {
      // The old version could not be put back: it waits in its backup for the next start.
      EXPECT_EQ(store.names_in("demo").size(), 1u) << c.name;
      EXPECT_TRUE(test::named(manager.installed_dir / "demo" / store.names_in("demo")[0], ".replace-")) << c.name;
      ASSERT_TRUE(recover_plugin_store(manager)) << c.name;
    }
    // Whatever step failed, the same result is required: the old content, a version that verifies,
    // no leftover folders and a state file equal to the byte. This is also what the next case
    // starts from.
    EXPECT_EQ(read_text(version / "README.md"), "# demo old\n") << c.name;
    EXPECT_TRUE(verify_installed_plugin_version(manager, "demo", "1.0.0")) << c.name;
    EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{"1.0.0"}) << c.name;
    EXPECT_EQ(read_text(manager.state_file), state_before) << c.name;
  }
}

TEST_F(InstallFailureTest, ANewVersionThatCannotBeRecordedIsRemoved) {
  decide = [](std::string_view op, const fs::path& from) {
    return op == "create_new_file" && test::named(from, ".state.json.") ? std::optional<std::string>("disk full")
                                                                        : std::nullopt;
  };
  auto installed = store.install(store.package("demo", "2.0.0"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "插件最终校验失败：disk full");
  // There was no earlier version to put back, so undoing the install means removing the new
  // folder, and the state file never comes into being.
  EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(manager.state_file));
}

TEST_F(InstallFailureTest, AStagingFolderThatFailsVerificationIsRemoved) {
  ASSERT_TRUE(store.install(store.package("demo", "1.0.0", "old")));
  const std::string state_before = read_text(manager.state_file);
  // The write itself reports no error although other bytes reach the disk, so only a check of the
  // staged content against the package can notice it.
  failing->rewrite = [](const fs::path& path) -> std::optional<std::string> {
    if (path.filename() == "main.py") return "print('not what was signed')\n";
    return std::nullopt;
  };
  auto installed = store.install(store.package("demo", "1.0.0", "new"));
  failing->rewrite = nullptr;
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "插件完整性校验失败");
  EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(read_text(store.version_dir("demo", "1.0.0") / "README.md"), "# demo old\n");
  EXPECT_EQ(read_text(manager.state_file), state_before);
}

}  // namespace
}  // namespace morvek

namespace morvek {
namespace {

TEST_F(InstallFailureTest, ACopyThatDiffersFromThePackageInItsManifestOrRecordIsProvedAgainAndFails) {
  const std::pair<const char*, std::function<std::optional<std::string>(const Json&)>> cases[] = {
      {"plugin.json", [](const Json& package) {
         // The replacement is still well-formed JSON with just another description, so it is the
         // difference from the signed manifest that has to be noticed, not a parse error.
         Json manifest = package["manifest"];
         manifest["description"] = "not what was signed";
         return std::optional<std::string>(manifest.dump());
       }},
      {".morvek-install.json", [](const Json& package) {
         // The paths and the signature are taken from the package, while the integrity value is
         // replaced by one that does not belong to it.
         Json record{{"filePaths", Json::array()}, {"integrity", std::string(64, '0')}, {"signature", package["signature"]}};
         for (const auto& [path, content] : package["files"].items()) record["filePaths"].push_back(path);
         return std::optional<std::string>(record.dump());
       }},
  };
  // A copy of a file is compared as it is read: one cut short or one with more after the
  // signed bytes differs as well.
  const auto main_py = [](std::string_view change) {
    return [change](const Json& package) {
      const std::string signed_bytes = *decode_base64(package["files"]["providers/demo/main.py"].get<std::string>());
      // "short" keeps the first 3 bytes and "long" appends "more" after the complete content. The
      // long copy agrees with the signed bytes to their end, so a comparison that stopped there
      // would accept it.
      return std::optional<std::string>(change == "short" ? signed_bytes.substr(0, 3) : signed_bytes + "more");
    };
  };
  const std::pair<const char*, std::function<std::optional<std::string>(const Json&)>> file_cases[] = {
      {"main.py", main_py("short")},
      {"main.py", main_py("long")},
  };
  for (const auto& [name, replacement] : file_cases) {
    const Json package = store.package("demo", "1.0.0", "file");
    failing->rewrite = [&](const fs::path& path) -> std::optional<std::string> {
      if (path.filename() == name) return replacement(package);
      return std::nullopt;
    };
    auto installed = store.install(package);
    // The function refers to variables of this loop pass and must not outlive it, so it is removed
    // right after the install.
    failing->rewrite = nullptr;
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error(), "插件完整性校验失败") << name;
  }
  for (const auto& [name, replacement] : cases) {
    const Json package = store.package("demo", "1.0.0", name);
    failing->rewrite = [&](const fs::path& path) -> std::optional<std::string> {
      // Written to a temporary name first: ".{name}.{pid}.{time}.tmp".
      if (path.filename().string().starts_with("." + std::string(name) + ".") || path.filename() == name)
        return replacement(package);
      return std::nullopt;
    };
    auto installed = store.install(package);
    failing->rewrite = nullptr;
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error(), "插件完整性校验失败") << name;
    // Nothing of the refused version stays, so the next pass is again a first install and cannot
    // be taken for a reinstall of the same version.
    EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{}) << name;
  }
}

}  // namespace
}  // namespace morvek
