/*
 * Checks how settings.json is read, normalised and saved, using real files in a temporary folder.
 * Normalising reduces whatever was read to three members with defaults. Saving builds on what the
 * file already holds: it resolves the given browser to a file, keeps members it does not know, and
 * leaves the file alone when it refuses.
 */
#include "tasks/app_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_support/env_guard.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

class AppSettingsTest : public ::testing::Test {
 protected:
  // PATH holds just this one folder, so "chromium" resolves to the script written here and not to
  // a browser installed on the machine.
  void SetUp() override {
    browser = dir.write("bin/chromium", "#!/bin/sh\n");
    fs::permissions(browser, fs::perms::owner_all);
    env.set("PATH", (dir.path() / "bin").string());
  }

  // Reads the disk on each call, so assertions see what was stored and not only what the save
  // returned.
  Json file() const {
    std::ifstream in(dir.path() / "settings.json");
    return Json::parse(in);
  }

  void write_file(const std::string& text) const { dir.write("settings.json", text); }

  TempDir dir;
  EnvGuard env;
  fs::path browser;
};

TEST_F(AppSettingsTest, ReadingNormalisesWhatTheFileHolds) {
  // No file has been written yet, so a missing one gives the defaults.
  EXPECT_EQ(normalize_app_settings(read_app_settings(dir.path())),
            (Json{{"schemaVersion", 1}, {"browserPath", ""}, {"updatedAt", ""}}));

  struct Case {
    const char* file;
    Json normalised;
  };
  // Text that is not a JSON object gives the defaults. A schemaVersion counts only as a positive
  // integer, so 0 and 2.0 become 1 while 2 stays. browser_path is used only when browserPath is
  // absent: with browserPath set to 5, "/old" is ignored and the path is empty.
  const std::vector<Case> cases = {
      {"not json", {{"schemaVersion", 1}, {"browserPath", ""}, {"updatedAt", ""}}},
      {"[1, 2]", {{"schemaVersion", 1}, {"browserPath", ""}, {"updatedAt", ""}}},
      {R"({"schemaVersion": 0})", {{"schemaVersion", 1}, {"browserPath", ""}, {"updatedAt", ""}}},
      {R"({"schemaVersion": 2.0})", {{"schemaVersion", 1}, {"browserPath", ""}, {"updatedAt", ""}}},
      {R"({"schemaVersion": 2})", {{"schemaVersion", 2}, {"browserPath", ""}, {"updatedAt", ""}}},
      {R"({"browser_path": "/old", "updated_at": "then"})",
       {{"schemaVersion", 1}, {"browserPath", "/old"}, {"updatedAt", "then"}}},
      {R"({"browserPath": 5, "browser_path": "/old"})", {{"schemaVersion", 1}, {"browserPath", ""}, {"updatedAt", ""}}},
      {R"({"browserPath": "/new", "browser_path": "/old"})",
       {{"schemaVersion", 1}, {"browserPath", "/new"}, {"updatedAt", ""}}},
  };
  for (const auto& c : cases) {
    write_file(c.file);
    EXPECT_EQ(normalize_app_settings(read_app_settings(dir.path())), c.normalised) << c.file;
  }
  EXPECT_EQ(normalize_app_settings(Json{{"schemaVersion", -3}})["schemaVersion"], 1);
}

TEST_F(AppSettingsTest, SavingResolvesTheBrowserAndKeepsUnknownMembers) {
  write_file(R"({"schemaVersion": 2, "theme": "dark"})");
  // The spaces around the name are trimmed before it is looked up.
  auto saved = save_app_settings(dir.path(), Json{{"browserPath", "  chromium "}});
  ASSERT_TRUE(saved) << saved.error();
  const Json stored = file();
  EXPECT_EQ(stored["browserPath"], browser.string()) << "a bare name is stored as the file found on PATH";
  // The 2 in the file is overwritten, as a save writes version 1 whatever was there.
  EXPECT_EQ(stored["schemaVersion"], 1);
  EXPECT_EQ(stored["theme"], "dark");
  EXPECT_TRUE(stored["updatedAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(*saved, stored);

  // Both names given: the snake_case one counts.
  const fs::path other = dir.write("other-browser", "x");
  // The preference is the reverse of reading, where browserPath wins over browser_path.
  ASSERT_TRUE(save_app_settings(dir.path(), Json{{"browser_path", other.string()}, {"browserPath", "chromium"}}));
  EXPECT_EQ(file()["browserPath"], other.string());

  // An empty object, or no object, only refreshes the version and the time.
  write_file(R"({"schemaVersion": 7, "browserPath": "/kept", "updatedAt": "old"})");
  // With no browser member given the stored path is kept, unlike a blank member, which clears it.
  for (const Json& settings : {Json::object(), Json::array(), Json("x")}) {
    ASSERT_TRUE(save_app_settings(dir.path(), settings));
    EXPECT_EQ(file()["browserPath"], "/kept");
    EXPECT_EQ(file()["schemaVersion"], 1);
    EXPECT_NE(file()["updatedAt"], "old");
  }
}

TEST_F(AppSettingsTest, ClearingRemovesBothNamesSoDetectionComesBack) {
  // Blank text, null and a value that is no string all clear the setting. Both names have to go:
  // if browser_path stayed, reading would fall back to "/old".
  for (const Json& cleared : {Json("   "), Json(nullptr), Json(""), Json(42)}) {
    write_file(R"({"browserPath": "/new", "browser_path": "/old", "x": 1})");
    auto saved = save_app_settings(dir.path(), Json{{"browserPath", cleared}});
    ASSERT_TRUE(saved) << cleared.dump();
    const Json stored = file();
    EXPECT_FALSE(stored.contains("browserPath")) << cleared.dump();
    EXPECT_FALSE(stored.contains("browser_path")) << cleared.dump();
    EXPECT_EQ(stored["x"], 1);
    EXPECT_EQ(normalize_app_settings(read_app_settings(dir.path()))["browserPath"], "");
  }
}

TEST_F(AppSettingsTest, ARefusedOrFailedSaveLeavesTheFileAsItWas) {
  const std::string before = R"({"browserPath": "/kept"})";
  write_file(before);
  // One missing file for each way of writing it: a full path, a bare name and a path under the
  // home folder.
  for (const char* missing : {"/no/such/browser", "no-such-browser-name", "~/no-such-file"}) {
    const auto saved = save_app_settings(dir.path(), Json{{"browserPath", missing}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "没有找到这个浏览器文件，请选择 Chrome、Edge 或 Chromium 的可执行文件。");
    std::ifstream in(dir.path() / "settings.json");
    // Compared as raw text, since a rewrite with equal members could still change the bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  }
  // A folder is no browser file.
  EXPECT_FALSE(save_app_settings(dir.path(), Json{{"browserPath", (dir.path() / "bin").string()}}));

  const fs::path locked = dir.mkdir("locked");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write whatever the permission bits say, so the failure cannot be provoked when the
  // tests run as root.
  if (::geteuid() != 0) {
    const auto saved = save_app_settings(locked, Json::object());
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_FALSE(fs::exists(locked / "settings.json"));
  }
}

}  // namespace
}  // namespace morvek
