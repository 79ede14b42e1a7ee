/*
 * Checks how a browser file is found: from text the user gave, from a table of known browsers, and
 * from the saved settings. The tests build browser files in a temporary folder, and those that
 * need a search set PATH to it. The test of the built-in table looks at the real system instead,
 * and skips its last part where /usr/bin/chromium is missing.
 */
#include "tasks/browser_detection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/env_guard.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

class BrowserDetectionTest : public ::testing::Test {
 protected:
  fs::path executable(const fs::path& relative) const {
    const fs::path path = dir.write(relative, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  TempDir dir;
  EnvGuard env;
};

TEST_F(BrowserDetectionTest, ResolvingAPathTheUserGave) {
  const fs::path on_path = executable("bin/my-browser");
  const fs::path plain = dir.write("home/apps/browser", "not executable");
  // The first folder on PATH does not exist, so the search has to go past it to find my-browser in
  // the second.
  env.set("PATH", (dir.path() / "empty").string() + ":" + (dir.path() / "bin").string());
  env.set("HOME", (dir.path() / "home").string());

  EXPECT_EQ(resolve_browser_path("  my-browser\n"), on_path);
  EXPECT_EQ(resolve_browser_path("~/apps/browser"), plain);
  EXPECT_EQ(resolve_browser_path("~\\apps/browser"), plain) << "a tilde and a backslash mean the home folder";
  // The result equals the plain path, so the "." and "apps/.." parts have been folded away and not
  // merely accepted.
  EXPECT_EQ(resolve_browser_path((dir.path() / "home" / "." / "apps" / ".." / "apps" / "browser").string()), plain);
  EXPECT_EQ(resolve_browser_path(plain.string()), plain) << "a file named by its path need not be executable";
  // The bare "browser" finds nothing because home/apps is not on PATH, and a folder does not count
  // as a browser even though it exists.
  for (const std::string& none : std::vector<std::string>{"", "   ", "browser", "no-such-name",
                                                           (dir.path() / "bin").string(),
                                                           (dir.path() / "missing").string()})
    EXPECT_EQ(resolve_browser_path(none), std::nullopt) << none;
}

TEST_F(BrowserDetectionTest, DiscoveryListsEachFileOnceInTheOrderFound) {
  const fs::path stable = executable("opt/chrome/chrome");
  fs::create_directories(dir.path() / "usr" / "bin");
  // One file with several routes to it: the fixed locations reach stable through this link and
  // directly, and PATH reaches it again through chrome-link.
  fs::create_symlink(stable, dir.path() / "usr" / "bin" / "google-chrome");
  const fs::path path_chrome = executable("bin/google-chrome");
  fs::create_symlink(stable, dir.path() / "bin" / "chrome-link");
  const fs::path brave = executable("bin/brave");
  env.set("PATH", (dir.path() / "bin").string());

  // For chrome, the usr/bin link is listed, stable is the same file and is dropped, and the third
  // location is missing. On PATH, google-chrome is a separate file and is listed, while
  // chrome-link leads back to stable. Edge has nothing. Brave adds bin/brave, and its
  // google-chrome is already listed under chrome. That leaves three.
  const std::vector<KnownBrowser> browsers = {
      {"chrome", "Google Chrome",
       {dir.path() / "usr/bin/google-chrome", stable, dir.path() / "missing/chrome"},
       {"google-chrome", "chrome-link", "absent"}},
      {"edge", "Microsoft Edge", {dir.path() / "opt/edge"}, {"msedge"}},
      {"brave", "Brave", {}, {"brave", "google-chrome"}},
  };
  const auto found = discover_browsers(browsers);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(detected_browser_json(found[0]),
            (Json{{"id", "chrome"}, {"name", "Google Chrome"}, {"path", (dir.path() / "usr/bin/google-chrome").string()},
                  {"source", "默认安装位置"}}))
      << "the link and its target are one file, listed as first found";
  EXPECT_EQ(found[1].path, path_chrome);
  EXPECT_EQ(found[1].source, "PATH");
  EXPECT_EQ(found[2].id, "brave");
  EXPECT_EQ(found[2].path, brave);

  // A PATH folder and a fixed location that are both missing give an empty list.
  env.set("PATH", (dir.path() / "nothing").string());
  EXPECT_TRUE(discover_browsers({{"edge", "Microsoft Edge", {dir.path() / "opt/edge"}, {"msedge"}}}).empty());
}

TEST_F(BrowserDetectionTest, TheKnownBrowsersAreSearchedInOrder) {
  const auto browsers = known_browsers();
  ASSERT_EQ(browsers.size(), 4u);
  EXPECT_EQ(browsers[0].id, "chrome");
  EXPECT_EQ(browsers[1].id, "edge");
  EXPECT_EQ(browsers[2].id, "chromium");
  EXPECT_EQ(browsers[3].name, "Brave");
  // The machine the tests run on has Debian's Chromium.
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium on this machine";
  bool chromium = false;
  // The source has to be the fixed location even where /usr/bin is on PATH too, because the fixed
  // locations are searched first.
  for (const auto& browser : discover_browsers())
    if (browser.id == "chromium" && browser.path == "/usr/bin/chromium") chromium = browser.source == "默认安装位置";
  EXPECT_TRUE(chromium);
}

TEST_F(BrowserDetectionTest, TheConfiguredBrowserMustStillExist) {
  const fs::path browser = executable("browser");
  EXPECT_EQ(configured_browser_path(dir.path()), std::nullopt);
  dir.write("settings.json", Json{{"browser_path", browser.string()}}.dump());
  EXPECT_EQ(configured_browser_path(dir.path()), browser);
  dir.write("settings.json", Json{{"browserPath", 3}, {"browser_path", browser.string()}}.dump());
  EXPECT_EQ(configured_browser_path(dir.path()), std::nullopt) << "the present member counts, even of another type";
  dir.write("settings.json", Json{{"browserPath", browser.string()}}.dump());
  // The setting still names the file, but once the file is gone the result is the same as with no
  // setting.
  fs::remove(browser);
  EXPECT_EQ(configured_browser_path(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace morvek
