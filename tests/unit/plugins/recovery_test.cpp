/*
 * Drives the recovery of a plugin store through the leftovers that an interrupted install,
 * replacement or uninstall can leave. The fixture installs demo 1.0.0 and keeps an untouched copy
 * of the installed tree and of the state file. Each case starts from that copy, rearranges folders
 * or the state, runs the recovery, and compares its result, the names left on disk and the README,
 * whose text tells the old copy from the new one.
 */
#include "plugins/recovery.h"

#include <gtest/gtest.h>

#include <functional>

#include "plugins/installed_verify.h"
#include "plugins/store_files.h"
#include "test_packages.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// Backup and uninstall folders carry the version or plugin id in hexadecimal, so 1.0.0 becomes
// 312e302e30 and demo becomes 64656d6f.
std::string hex_of(std::string_view text) { return hex_text(text); }

struct RecoveryTest : ::testing::Test {
  RecoveryTest() {
    if (auto installed = store.install(store.package("demo", "1.0.0", "old")); !installed) ADD_FAILURE() << installed.error();
    plugin = store.manager.installed_dir / "demo";
    version = plugin / "1.0.0";
    const fs::path pristine = store.dir.path() / "pristine";
    // Taken before a test can touch the store; reset copies this tree back, so nothing may write
    // into it.
    fs::copy(store.manager.installed_dir, pristine, fs::copy_options::recursive);
    state_text = read_text(store.manager.state_file);
  }
  // A second copy of demo 1.0.0, as a replacing install would have committed it.
  fs::path other_copy() {
    test::TestStore other;
    // The second store must trust the key of the first, because the package is signed with
    // store.key.
    other.manager.trust_store = store.manager.trust_store;
    Json package = test::make_package(test::test_manifest("demo", "1.0.0"), test::default_files("new"), store.key);
    if (auto installed = other.install(package); !installed) ADD_FAILURE() << installed.error();
    const fs::path copy = store.dir.path() / "new-copy";
    // The copy goes under this fixture's directory, as the second store lives no longer than this
    // function.
    fs::copy(other.version_dir("demo", "1.0.0"), copy, fs::copy_options::recursive);
    return copy;
  }
  void reset() {
    // The tree has to go first: fs::copy without an overwrite option fails on files that already
    // exist, and leftovers of the previous case would remain.
    fs::remove_all(store.manager.installed_dir);
    fs::copy(store.dir.path() / "pristine", store.manager.installed_dir, fs::copy_options::recursive);
    test::write_text(store.manager.state_file, state_text);
  }
  // Success becomes the text ok, so a case can state success or the exact error in one field.
  std::string recover() {
    auto recovered = recover_plugin_store(store.manager);
    return recovered ? std::string("ok") : recovered.error();
  }
  test::TestStore store;
  fs::path plugin;
  fs::path version;
  std::string state_text;
};

TEST_F(RecoveryTest, EveryLeftoverIsFinishedOrUndone) {
  // The shape is a prefix, the hexadecimal version, a dash and a uuid:
  // .replace-312e302e30-4b8f0c1e and so on.
  const std::string replace_name = ".replace-" + hex_of("1.0.0") + "-4b8f0c1e-0000-4000-8000-000000000000";
  const fs::path new_copy = other_copy();
  const std::string uninstall_name = ".uninstall-" + hex_of("demo") + "-4b8f0c1e-0000-4000-8000-000000000001";
  // The expectations describe the disk after recovery, not the steps taken, so a case passes
  // however the recovery reached that state.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
    std::vector<std::string> plugin_names;     // inside installed/demo afterwards
    std::vector<std::string> installed_names;  // inside installed afterwards
    std::string readme;                         // of the version afterwards; "" when none
  };
  // The outcomes follow a few rules. Staging folders are deleted. A backup is moved back when the
  // version is missing or fails its check, and is dropped when the new copy verifies. An uninstall
  // folder is restored or deleted according to whether the state still lists the plugin. Names
  // that do not decode to a version are left in place.
  const Case cases[] = {
      {"staging folder", [&] { test::write_text(plugin / ".staging-1.1.0-12-34/README.md", "x"); }, "ok",
       {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"a download's staging folder",
       [&] {
         // This staging folder lies directly in the installed directory, not inside a plugin's
         // folder, so both levels have to be searched.
         test::write_text(store.manager.installed_dir / ".staging-4b8f0c1e-0000-4000-8000-000000000002/data/a.bin", "x");
       },
       "ok", {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"interrupted between the two moves", [&] { fs::rename(version, plugin / replace_name); }, "ok",
       {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"backup name without a uuid", [&] { fs::rename(version, plugin / (".replace-" + hex_of("1.0.0"))); }, "ok",
       {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"backup in upper-case hexadecimal", [&] { fs::rename(version, plugin / ".replace-312E302E30-x"); }, "ok",
       {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"new copy committed, backup left",
       [&] {
         // The rename must come before the copy, both to create the backup and because copying
         // onto the existing version would fail.
         fs::rename(version, plugin / replace_name);
         fs::copy(new_copy, version, fs::copy_options::recursive);
       },
       "ok", {"1.0.0"}, {"demo"}, "# demo new\n"},
      {"new copy in place but damaged",
       [&] {
         fs::rename(version, plugin / replace_name);
         fs::copy(new_copy, version, fs::copy_options::recursive);
         // Changing one signed file is enough to fail verification, so the old copy replaces the
         // new one.
         test::write_text(version / "README.md", "damaged");
       },
       "ok", {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"damaged copy and a damaged backup",
       [&] {
         // The backup is damaged before it is moved aside. Recovery still puts it back, as the
         // README shows, but reports that the restored version does not verify.
         test::write_text(version / "README.md", "old damaged");
         fs::rename(version, plugin / replace_name);
         fs::copy(new_copy, version, fs::copy_options::recursive);
         test::write_text(version / "README.md", "damaged");
       },
       "恢复的插件版本校验失败：插件完整性校验失败", {"1.0.0"}, {"demo"}, "old damaged"},
      {"backup of a version that is no semantic version",
       [&] { fs::create_directories(plugin / (".replace-" + hex_of("1.0") + "-x")); }, "ok",
       {".replace-312e30-x", "1.0.0"}, {"demo"}, "# demo old\n"},
      {"backup with an odd hexadecimal part", [&] { fs::create_directories(plugin / ".replace-312-x"); }, "ok",
       {".replace-312-x", "1.0.0"}, {"demo"}, "# demo old\n"},
      {"uninstall cut short while the entry stays",
       [&] { fs::rename(plugin, store.manager.installed_dir / uninstall_name); }, "ok",
       {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"uninstall recorded, folder left",
       [&] {
         fs::rename(plugin, store.manager.installed_dir / uninstall_name);
         // With the entry gone from the state the uninstall counts as decided, so recovery
         // finishes it by deleting the folder.
         Json state = Json::parse(state_text);
         state["plugins"].erase("demo");
         test::write_text(store.manager.state_file, state.dump());
       },
       "ok", {}, {}, ""},
      {"uninstall folder while the plugin folder exists again",
       [&] { fs::copy(plugin, store.manager.installed_dir / uninstall_name, fs::copy_options::recursive); }, "ok",
       {"1.0.0"}, {"demo"}, "# demo old\n"},
      {"damaged state file skips the second pass",
       [&] {
         fs::rename(plugin, store.manager.installed_dir / uninstall_name);
         // Without a readable state there is no telling whether the uninstall was recorded, so the
         // folder keeps its name and recovery still answers ok.
         test::write_text(store.manager.state_file, "{");
       },
       "ok", {}, {uninstall_name}, ""},
      {"files and links named like leftovers are left alone",
       [&] {
         // Leftovers are real directories. A plain file or a symbolic link with such a name stays,
         // and the README check shows that the link's target was not emptied either.
         test::write_text(plugin / ".staging-file", "x");
         test::write_text(store.manager.installed_dir / (".uninstall-" + hex_of("demo")), "x");
         fs::create_directory_symlink(version, plugin / ".staging-link");
         test::write_text(store.manager.installed_dir / ".staging-file", "x");
         fs::create_directory_symlink(plugin, store.manager.installed_dir / ".staging-link");
       },
       "ok", {".staging-file", ".staging-link", "1.0.0"},
       {".staging-file", ".staging-link", ".uninstall-64656d6f", "demo"}, "# demo old\n"},
  };
  // The case name is attached to each expectation, since the cases share one test and a failure
  // would otherwise not say which one broke.
  for (const auto& c : cases) {
    reset();
    c.arrange();
    EXPECT_EQ(recover(), c.expected) << c.name;
    EXPECT_EQ(store.names_in("demo"), c.plugin_names) << c.name;
    EXPECT_EQ(store.names_in(), c.installed_names) << c.name;
    if (c.readme.empty()) {
      EXPECT_FALSE(fs::exists(version)) << c.name;
    } else {
      EXPECT_EQ(read_text(version / "README.md"), c.readme) << c.name;
    }
  }
}

TEST_F(RecoveryTest, NothingToListIsNothingToDo) {
  // The state file still lists demo here, yet a missing installed directory is no error.
  fs::remove_all(store.manager.installed_dir);
  EXPECT_EQ(recover(), "ok");
  reset();
  EXPECT_EQ(recover(), "ok");
  EXPECT_TRUE(verify_installed_plugin_version(store.manager, "demo", "1.0.0"));
  // On an intact store recovery must not rewrite the state, not even with equal content in another
  // layout.
  EXPECT_EQ(read_text(store.manager.state_file), state_text);
}

}  // namespace
}  // namespace morvek
