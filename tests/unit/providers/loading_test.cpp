/*
 * Checks which providers load_provider_manifests returns, in what order, and what it reports for
 * those it leaves out. Providers come from installed plugins, built-in plugins, the resource and
 * python folders and the user's folder, in that order, and the first to claim an id keeps it. The
 * fixture writes plugins and folders through a test catalogue, loads them, and compares the
 * manifests, the error texts and the map from id to folder. A bad entry costs its own provider or
 * plugin, while the rest still load. The last test covers the list of folders searched for
 * providers outside plugins.
 */
#include "providers/provider_loading.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "plugins/plugin_changes.h"
#include "provider_test_support.h"
#include "security/path_rules.h"
#include "util/path_fold.h"

namespace morvek {
namespace {

using test::automation_definition;
using test::ids_of;
using test::plugin_manifest;
using test::write_provider;
using test::write_text;

// The files of a plugin holding these providers, each under providers/{id}/.
std::map<std::string, std::string> provider_files(const std::vector<std::string>& ids) {
  std::map<std::string, std::string> files;
  for (const auto& id : ids) {
    // The keys are relative to the plugin's root and must match the paths from entries_of, or the
    // manifest would name entries that the package does not hold.
    files["providers/" + id + "/provider.json"] = automation_definition(id).dump(2);
    files["providers/" + id + "/main.py"] = "print('" + id + "')\n";
  }
  return files;
}

std::vector<std::string> entries_of(const std::vector<std::string>& ids) {
  std::vector<std::string> entries;
  for (const auto& id : ids) entries.push_back("providers/" + id + "/provider.json");
  return entries;
}

// Returns a pointer into the vector, valid only while the vector lives unchanged, or null when no
// manifest has the id. Each manifest must have an id, since [] on a const object cannot add a
// missing key.
const Json* find(const std::vector<Json>& manifests, const std::string& id) {
  for (const Json& manifest : manifests)
    if (manifest["id"] == id) return &manifest;
  return nullptr;
}

class LoadingTest : public ::testing::Test {
 protected:
  test::Catalogue catalogue_;

  // Puts a plugin into the store with a manifest entry for each provider, so the package is
  // consistent until a test changes a file on disk.
  void install(const std::string& id, const std::string& version, const std::vector<std::string>& providers) {
    catalogue_.install(plugin_manifest(id, version, entries_of(providers)), provider_files(providers));
  }
  void write_builtin(const std::string& id, const std::string& version, const std::vector<std::string>& providers,
                     const Json& extra = Json::object()) {
    Json manifest = plugin_manifest(id, version, entries_of(providers));
    // update replaces whole top-level keys, so a platforms list in extra takes the place of one
    // already in the manifest instead of being joined to it.
    manifest.update(extra);
    catalogue_.write_builtin(manifest, provider_files(providers));
  }
  // Error messages contain paths in the form path_text gives, so expected messages must be built
  // from the same form.
  std::string path_of(const std::filesystem::path& path) const { return path_text(path); }
};

// Absent origins count as empty, not as failures.
TEST_F(LoadingTest, AnEmptyApplicationHasNoProvidersAndNoErrors) {
  const auto loaded = catalogue_.load();
  EXPECT_TRUE(loaded.providers.empty());
  EXPECT_TRUE(loaded.errors.empty());
  EXPECT_TRUE(loaded.dirs.empty());
}

TEST_F(LoadingTest, LoadsEachOriginWithItsSourceKindAndFolder) {
  install("store-plugin", "1.0.0", {"store-export"});
  write_builtin("shipped", "1.0.0", {"shipped-export"});
  write_provider(catalogue_.resource_provider_dir("resource-export"), automation_definition("resource-export"));
  write_provider(catalogue_.state.python_dir / "providers" / "python-export", automation_definition("python-export"));
  write_provider(catalogue_.user_provider_dir("user-export"), automation_definition("user-export"));

  const auto loaded = catalogue_.load();
  EXPECT_EQ(loaded.errors, std::vector<std::string>{});
  // This order decides who wins an id claimed twice, so changing it would change which provider is
  // kept.
  EXPECT_EQ(ids_of(loaded.providers),
            (std::vector<std::string>{"store-export", "shipped-export", "resource-export", "python-export", "user-export"}));

  const Json& store = *find(loaded.providers, "store-export");
  EXPECT_EQ(store["sourceKind"], "plugin");
  EXPECT_EQ(store["pluginId"], "store-plugin");
  EXPECT_EQ(store["pluginVersion"], "1.0.0");
  EXPECT_EQ(store["pluginVerified"], true);
  EXPECT_EQ(store["pluginPermissions"], Json::array({"process", "network"}));
  // The loader rewrites script with its origin: source kind, plugin id, then the path from the
  // plugin's root. For a user provider below, the middle part is the provider id and the path
  // starts at the provider's own folder.
  EXPECT_EQ(store["script"], "plugin:store-plugin:providers/store-export/main.py");

  const Json& shipped = *find(loaded.providers, "shipped-export");
  EXPECT_EQ(shipped["sourceKind"], "bundled-plugin");
  EXPECT_EQ(shipped["script"], "bundled-plugin:shipped:providers/shipped-export/main.py");
  // The resource and python folders share one kind, so sourceKind alone cannot tell them apart.
  EXPECT_EQ(find(loaded.providers, "resource-export")->at("sourceKind"), "bundled");
  EXPECT_EQ(find(loaded.providers, "python-export")->at("sourceKind"), "bundled");
  EXPECT_EQ(find(loaded.providers, "user-export")->at("sourceKind"), "user");
  EXPECT_EQ(find(loaded.providers, "user-export")->at("script"), "provider:user-export:main.py");

  // The folder of a plugin's provider is expected in normalised form, while the user's folder is
  // compared just as the catalogue spells it.
  EXPECT_EQ(loaded.dirs.at("store-export"),
            normalize_path(catalogue_.store.version_dir("store-plugin", "1.0.0") / "providers" / "store-export"));
  EXPECT_EQ(loaded.dirs.at("user-export"), catalogue_.user_provider_dir("user-export"));
}

TEST_F(LoadingTest, OneCopyOfEachPluginSuppliesItsProviders) {
  // Installed newer than built-in: the installed copy.
  install("newer", "2.0.0", {"newer-export"});
  write_builtin("newer", "1.0.0", {"newer-export"});
  // Equal versions: the built-in copy.
  install("equal", "1.0.0", {"equal-export"});
  write_builtin("equal", "1.0.0", {"equal-export"});
  // Installed older: the built-in copy.
  install("older", "0.9.0", {"older-export"});
  write_builtin("older", "1.0.0", {"older-export"});
  // Installed copy switched off: neither, and nothing to report.
  install("off", "2.0.0", {"off-export"});
  write_builtin("off", "1.0.0", {"off-export"});
  ASSERT_TRUE(set_plugin_enabled(catalogue_.store.manager, "off", false));
  // A built-in plugin for other systems only is left out without a message.
  write_builtin("elsewhere", "1.0.0", {"elsewhere-export"}, Json{{"platforms", {"win32", "darwin"}}});

  const auto loaded = catalogue_.load();
  // No message about elsewhere holds only where the tests run on neither win32 nor darwin.
  EXPECT_EQ(loaded.errors, std::vector<std::string>{});
  // newer comes first although equal sorts before it, because installed copies are listed ahead of
  // all built-in ones.
  EXPECT_EQ(ids_of(loaded.providers), (std::vector<std::string>{"newer-export", "equal-export", "older-export"}));
  EXPECT_EQ(find(loaded.providers, "newer-export")->at("sourceKind"), "plugin");
  EXPECT_EQ(find(loaded.providers, "newer-export")->at("pluginVersion"), "2.0.0");
  EXPECT_EQ(find(loaded.providers, "equal-export")->at("sourceKind"), "bundled-plugin");
  EXPECT_EQ(find(loaded.providers, "older-export")->at("sourceKind"), "bundled-plugin");
}

TEST_F(LoadingTest, LeavesOutInstalledPluginsThatAreOffIncompatibleOrChanged) {
  install("kept", "1.0.0", {"kept-export"});
  install("off", "1.0.0", {"off-export"});
  ASSERT_TRUE(set_plugin_enabled(catalogue_.store.manager, "off", false));
  Json needs_newer = plugin_manifest("future", "1.0.0", entries_of({"future-export"}));
  // One patch step above the application version set below, so this plugin is incompatible by the
  // smallest margin.
  needs_newer["core"] = Json{{"minVersion", "1.5.1"}};
  catalogue_.install(needs_newer, provider_files({"future-export"}));
  install("changed", "1.0.0", {"changed-export"});
  // Editing after the install leaves a file that no longer agrees with what was installed.
  write_text(catalogue_.store.version_dir("changed", "1.0.0") / "providers" / "changed-export" / "main.py", "import os\n");

  // Set after the installs, so it is loading that meets the version mismatch, with 1.5.0 below the
  // required 1.5.1.
  catalogue_.store.manager.app_version = "1.5.0";
  const auto loaded = catalogue_.load();
  EXPECT_EQ(ids_of(loaded.providers), std::vector<std::string>{"kept-export"});
  // Being switched off or incompatible is a normal state and stays silent; only the changed plugin
  // is reported.
  ASSERT_EQ(loaded.errors.size(), 1u);
  EXPECT_TRUE(loaded.errors[0].starts_with("插件校验失败：changed@1.0.0：")) << loaded.errors[0];
}

TEST_F(LoadingTest, ReportsBrokenBuiltInPluginsAndKeepsTheirEarlierEntries) {
  write_builtin("partial", "1.0.0", {"first-export"});
  // Replaces the manifest written just above. The second entry has no file, and third does have
  // its files, so its absence from the result shows that reading stops at the first broken entry.
  Json manifest = plugin_manifest("partial", "1.0.0",
                                  {"providers/first-export/provider.json", "providers/missing/provider.json",
                                   "providers/third/provider.json"});
  catalogue_.write_builtin(manifest, provider_files({"first-export", "third"}));
  write_builtin("listed-later", "1.0.0", {"later-export"});
  const auto loaded_with_table = catalogue_.load();
  // Built-in plugins are read in name order, so listed-later comes before partial although it was
  // written second.
  EXPECT_EQ(ids_of(loaded_with_table.providers), (std::vector<std::string>{"later-export", "first-export"}));
  ASSERT_EQ(loaded_with_table.errors.size(), 1u);
  EXPECT_EQ(loaded_with_table.errors[0], "内置插件校验失败：" + path_of(catalogue_.builtin_dir("partial") / "plugin.json") +
                                              "：Provider 入口不存在或越界：providers/missing/provider.json");


  // A file changed after the build's table was made fails the whole plugin.
  const test::DigestTable built(catalogue_.state.resource_plugins_dir);
  // The table must be taken before this edit; taken afterwards, it would hold the digest of the
  // changed file and nothing would be refused.
  write_text(catalogue_.builtin_dir("listed-later") / "providers" / "later-export" / "main.py", "changed\n");
  catalogue_.store.manager.builtin_digests = built.rows();
  // Called directly with the table set above, so the digests stay those from before the edit.
  const auto loaded = load_provider_manifests(catalogue_.state, catalogue_.store.manager, catalogue_.repository);
  // A changed file rejects every provider of its plugin, unlike a missing entry, which keeps those
  // before it.
  EXPECT_EQ(ids_of(loaded.providers), std::vector<std::string>{"first-export"});
  ASSERT_EQ(loaded.errors.size(), 2u);
  EXPECT_EQ(loaded.errors[0], "内置插件校验失败：" + path_of(catalogue_.builtin_dir("listed-later") / "plugin.json") +
                                  "：内置插件文件在构建后被修改：listed-later/providers/later-export/main.py");
  // The fault in partial is reported again in the same words, now second because its folder sorts
  // after listed-later.
  EXPECT_EQ(loaded.errors[1], loaded_with_table.errors[0]);
}

TEST_F(LoadingTest, KeepsTheFirstProviderOfAnIdAndReportsTheOthers) {
  write_builtin("alpha", "1.0.0", {"shared"});
  write_builtin("beta", "1.0.0", {"shared", "beta-only"});
  write_provider(catalogue_.resource_provider_dir("shared"), automation_definition("shared"));
  write_provider(catalogue_.user_provider_dir("shared"), automation_definition("shared"));
  write_provider(catalogue_.user_provider_dir("user-only"), automation_definition("user-only"));

  const auto loaded = catalogue_.load();
  // beta loses only the shared id and keeps beta-only, so a conflict is settled per provider and
  // not per plugin.
  EXPECT_EQ(ids_of(loaded.providers), (std::vector<std::string>{"shared", "beta-only", "user-only"}));
  EXPECT_EQ(find(loaded.providers, "shared")->at("pluginId"), "alpha");
  // The message names the definition that was ignored, not the one that was kept.
  const auto conflict = [&](const std::filesystem::path& provider_json) {
    return path_of(provider_json) + "：Provider ID 冲突，已忽略 shared";
  };
  // The messages follow the search order: the plugin beta, then the resource folder, then the
  // user's folder. Each loser is reported, so four claims on one id give three messages.
  EXPECT_EQ(loaded.errors,
            (std::vector<std::string>{
                conflict(normalize_path(catalogue_.builtin_dir("beta")) / "providers" / "shared" / "provider.json"),
                conflict(catalogue_.resource_provider_dir("shared") / "provider.json"),
                conflict(catalogue_.user_provider_dir("shared") / "provider.json")}));
}

TEST_F(LoadingTest, ReadsFoldersInNameOrderAndSkipsHiddenOnes) {
  // Written out of order on purpose, so that creation order cannot pass for name order.
  for (const char* id : {"zeta", "alpha", "mid"}) write_provider(catalogue_.user_provider_dir(id), automation_definition(id));
  // Both hidden folders hold complete definitions, so only the leading underscore or dot can keep
  // them out.
  write_provider(catalogue_.user_provider_dir("_draft"), automation_definition("_draft"));
  write_provider(catalogue_.user_provider_dir(".git"), automation_definition(".git"));
  // A folder without provider.json and a plain file among the folders are passed over without a
  // message.
  catalogue_.store.dir.mkdir("data/providers/no-manifest");
  write_text(catalogue_.user_provider_dir("not-a-folder"), "x");

  const auto loaded = catalogue_.load();
  EXPECT_EQ(loaded.errors, std::vector<std::string>{});
  EXPECT_EQ(ids_of(loaded.providers), (std::vector<std::string>{"alpha", "mid", "zeta"}));
}

TEST_F(LoadingTest, ReportsEachBadProviderWithThePathOfItsDefinition) {
  write_provider(catalogue_.user_provider_dir("good"), automation_definition("good"));
  const auto bad = catalogue_.user_provider_dir("bad");
  Json wrong = automation_definition("bad");
  // Valid JSON with an unsupported value, whereas broken below fails earlier, in the parser.
  wrong["type"] = "script";
  write_provider(bad, wrong);
  const auto broken = catalogue_.user_provider_dir("broken");
  write_text(broken / "provider.json", "{\"id\": ");

  const auto loaded = catalogue_.load();
  EXPECT_EQ(ids_of(loaded.providers), std::vector<std::string>{"good"});
  ASSERT_EQ(loaded.errors.size(), 2u);
  EXPECT_EQ(loaded.errors[0], path_of(bad / "provider.json") + "：type 不支持：script");
  const std::string broken_json = path_of(broken / "provider.json");
  // The path appears twice: once as the loader's prefix and once inside the parser's own message.
  // What follows is the parser's wording and is not compared.
  EXPECT_TRUE(loaded.errors[1].starts_with(broken_json + "：解析 " + broken_json + " 失败：")) << loaded.errors[1];
}

TEST_F(LoadingTest, AHostileDefinitionCostsOnlyItsOwnProvider) {
  write_provider(catalogue_.user_provider_dir("good"), automation_definition("good"));
  const auto deep = catalogue_.user_provider_dir("deep");
  // Well-formed but 200'000 levels deep, so the limit of 256 is what stops it and not a syntax
  // error.
  write_text(deep / "provider.json", std::string(200'000, '[') + std::string(200'000, ']'));
  const auto large = catalogue_.user_provider_dir("large");
  Json padded = automation_definition("large");
  // The 2 MiB of spaces sit inside a string value, so the file is valid in all but size and
  // exceeds the 1 MiB limit.
  padded["padding"] = std::string(2 * 1024 * 1024, ' ');
  write_provider(large, padded);
  const auto linked = catalogue_.user_provider_dir("linked");
  // The target is a valid definition with the matching id, so loading would succeed if the link
  // were followed.
  write_provider(catalogue_.store.dir.path() / "elsewhere", automation_definition("linked"));
  std::filesystem::create_directories(linked);
  std::filesystem::create_symlink(catalogue_.store.dir.path() / "elsewhere" / "provider.json", linked / "provider.json");
  // A FIFO would block a reader that opened it; it is no regular file and is passed over.
  const auto fifo = catalogue_.user_provider_dir("fifo");
  std::filesystem::create_directories(fifo);
  // The mode 0600 lets the test's own user open the FIFO, so missing permission is not what keeps
  // it from being read.
  ASSERT_EQ(::mkfifo((fifo / "provider.json").c_str(), 0600), 0);

  const auto loaded = catalogue_.load();
  EXPECT_EQ(ids_of(loaded.providers), std::vector<std::string>{"good"});
  // Four bad folders give three messages, in name order: deep, large, linked. The FIFO counts as
  // no definition at all and adds none.
  ASSERT_EQ(loaded.errors.size(), 3u);
  const auto read_error = [&](const std::filesystem::path& dir) { return path_of(dir / "provider.json"); };
  EXPECT_EQ(loaded.errors[0], read_error(deep) + "：解析 " + read_error(deep) + " 失败：JSON 嵌套超过 256 层");
  EXPECT_EQ(loaded.errors[1], read_error(large) + "：读取 " + read_error(large) + " 失败：文件超过 1 MiB 大小限制");
  EXPECT_TRUE(loaded.errors[2].starts_with(read_error(linked) + "：读取 " + read_error(linked) +
                                           " 失败：Provider 配置文件不得包含符号链接"))
      << loaded.errors[2];
}

TEST_F(LoadingTest, AStoreStateThatCannotBeReadIsReportedOncePerPluginOrigin) {
  write_builtin("shipped", "1.0.0", {"shipped-export"});
  write_provider(catalogue_.user_provider_dir("user-export"), automation_definition("user-export"));
  // Both plugin listings need this state, the built-in one because an installed copy may replace
  // or switch off a built-in plugin.
  write_text(catalogue_.store.manager.state_file, "{broken");

  const auto loaded = catalogue_.load();
  // The built-in plugin still loads despite the unreadable state, and the user's folder does not
  // depend on it.
  EXPECT_EQ(ids_of(loaded.providers), (std::vector<std::string>{"shipped-export", "user-export"}));
  ASSERT_EQ(loaded.errors.size(), 2u);
  EXPECT_TRUE(loaded.errors[0].starts_with("插件校验失败：插件状态文件 ")) << loaded.errors[0];
  // Strips the first prefix and puts the built-in one before the same reason, so both messages
  // must agree word for word after it.
  EXPECT_EQ(loaded.errors[1], "内置插件校验失败：" + loaded.errors[0].substr(std::string("插件校验失败：").size()));

  // Without a built-in plugins folder the second listing is not made.
  std::filesystem::remove_all(catalogue_.state.resource_plugins_dir);
  // Only the installed listing is left to report the broken state.
  EXPECT_EQ(catalogue_.load().errors.size(), 1u);
}

TEST(ProviderSearchDirsTest, ListsEachFolderOnceAndTellsUserFoldersApart) {
  TempDir root;
  AppState state;
  // user_data_dir gains /providers in the search, so it meets providers_dir at the same path and
  // the two count as one.
  state.user_data_dir = root.path() / "same";
  state.providers_dir = root.path() / "same" / "providers";
  state.python_dir = root.path() / "resources" / "python";
  // The shared folder keeps the earlier place, ahead of the python one. None of these folders
  // exists, so the list does not depend on what is on disk.
  EXPECT_EQ(provider_search_dirs(state),
            (std::vector<std::filesystem::path>{root.path() / "same" / "providers",
                                                root.path() / "resources" / "python" / "providers"}));

  // Spelled differently, the same folder on a case-sensitive file system is another folder.
  state.providers_dir = root.path() / "Same" / "providers";
  // Same and same now count separately, which with the python folder makes three.
  EXPECT_EQ(provider_search_dirs(state).size(), 3u);

  // A providers folder inside the user's providers folder counts as the user's.
  test::Catalogue catalogue;
  // Must be set before the provider is written, because the next line builds its path from it.
  catalogue.state.providers_dir = catalogue.state.user_data_dir / "providers" / "nested";
  write_provider(catalogue.state.providers_dir / "nested-export", automation_definition("nested-export"));
  const auto loaded = catalogue.load();
  // The provider appears once: the scan of the outer folder sees nested, which has no
  // provider.json of its own, and does not look deeper.
  ASSERT_EQ(ids_of(loaded.providers), std::vector<std::string>{"nested-export"});
  // Without the check for nesting, a provider found through providers_dir would be marked bundled
  // like the resource ones.
  EXPECT_EQ(loaded.providers[0]["sourceKind"], "user");
}

}  // namespace
}  // namespace morvek
