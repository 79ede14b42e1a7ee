// The plugin catalogue: registry, installed-only, built-in and merged records, their order,
// and the answer with and without the registries.
#include "plugins/catalog.h"

#include <gtest/gtest.h>

#include <deque>

#include "registry_fixture.h"
#include "security/sha256.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::registry_entry;
using test::signed_registry;

// Has the 64 digits of a SHA-256, which is enough here because no test installs a package from a
// registry entry.
const std::string any_digest(64, 'a');

// A built-in plugins folder with a digest table made from what the test writes into it.
class BuiltinPlugins {
 public:
  // The folder exists from the start, so a test that adds nothing sees an empty plugins folder and
  // not a missing one.
  explicit BuiltinPlugins(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

  const fs::path& root() const { return root_; }

  // Writes the two files that make up a small plugin. The rows are listed under the folder name,
  // so a manifest with another id still passes the digest comparison and meets the id check.
  void add(const std::string& folder, const Json& manifest) {
    write(folder, "plugin.json", manifest.dump(2));
    write(folder, "providers/demo/provider.json", R"({"id": "demo"})");
  }
  // Written and listed in the table like add's files.
  void write(const std::string& folder, const std::string& path, const std::string& bytes) {
    test::write_text(root_ / folder / path, bytes);
    // The strings live in a deque because emplace_back leaves references to earlier elements
    // valid. A vector would move them as it grows, which would break rows that merely refer to the
    // text.
    const std::string& id = texts_.emplace_back(folder);
    const std::string& relative = texts_.emplace_back(path);
    const std::string& digest = texts_.emplace_back(sha256_hex(bytes));
    rows_.push_back(BuiltinFileDigest{id, relative, digest});
  }
  // Fetch the table again after each write: adding a row can move the rows, and an earlier table
  // need not know of the new one.
  BuiltinDigestTable table() const { return rows_; }

 private:
  fs::path root_;
  std::deque<std::string> texts_;
  std::vector<BuiltinFileDigest> rows_;
};

// The ui entry point is removed because add writes just a manifest and a provider. The name begins
// with 内置, which sorts after ASCII names and before the 测试插件 of the installed test packages.
Json builtin_manifest(const std::string& id, const std::string& version) {
  Json manifest = test::test_manifest(id, version);
  manifest["entrypoints"].erase("ui");
  manifest["name"] = "内置 " + id;
  return manifest;
}

// The address contains the id, so a test can tell whose packageUrl ended up in a record.
Json entry_of(const std::string& id, const std::string& version) {
  return registry_entry(id, version, "https://example.com/" + id, any_digest);
}

// An unsigned document, for the tests that pass a registry straight to catalog_record or
// merge_plugin_catalog. Those going through load_plugin_catalog publish a signed one.
Json registry_of(Json entries) { return Json{{"plugins", std::move(entries)}}; }

// Returns the nth record with this id, counted from zero, or null when there are not that many.
// nth goes down only on a matching id, because && skips the decrement otherwise. The pointer leads
// into `records`, so it is valid only as long as that vector is.
const Json* find(const std::vector<Json>& records, const std::string& id, std::size_t nth = 0) {
  for (const Json& record : records)
    if (record.value("id", Json()) == id && nth-- == 0) return &record;
  return nullptr;
}

std::vector<std::string> ids_of(const std::vector<Json>& records) {
  std::vector<std::string> ids;
  // A record without an id shows as "?", which keeps the list as long as the records and makes the
  // gap visible in a failure.
  for (const Json& record : records) ids.push_back(record.value("id", std::string("?")));
  return ids;
}

// Combines the registry fixture with a folder of built-in plugins, so one test can set up
// installed, built-in and published plugins and look at the joined result. `merged` takes the
// registry as an argument, while `catalog` goes through the fetching and caching of
// load_plugin_catalog. Both refresh the digest table first, so plugins added since the last call
// count.
class CatalogTest : public test::RegistryTest {
 protected:
  // The folder lies inside the store's temporary folder, and the state is pointed at it so
  // load_plugin_catalog finds the same plugins as merged.
  CatalogTest() : builtins(store.dir.path() / "resources" / "plugins") {
    state.resource_plugins_dir = builtins.root();
  }
  void SetUp() override {
    // The base class sets up first; the digest table is then replaced by the still empty one of
    // this test.
    test::RegistryTest::SetUp();
    store.manager.builtin_digests = builtins.table();
  }
  void use_builtins() { store.manager.builtin_digests = builtins.table(); }
  void install(const std::string& id, const std::string& version) {
    const auto installed = store.install(store.package(id, version));
    // A failed assertion here leaves only this helper; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(installed.has_value()) << installed.error();
  }
  // A null registry stands for having no registry at all. On an error the failure is recorded and
  // an empty list returned, so the caller can go on without touching a missing value.
  std::vector<Json> merged(const Json* registry) {
    use_builtins();
    auto records = merge_plugin_catalog(builtins.root(), store.manager, registry);
    EXPECT_TRUE(records.has_value()) << records.error();
    return records ? *records : std::vector<Json>{};
  }
  // `refresh` asks for the registries anew even when a cached answer is still good. On an error
  // the result is a null value and the failure is already recorded.
  Json catalog(bool refresh = false) {
    use_builtins();
    auto answer = load_plugin_catalog(state, store.manager, refresh, source);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? *answer : Json();
  }

  BuiltinPlugins builtins;
};

TEST_F(CatalogTest, RegistryRecordsCarryTheInstalledState) {
  install("older", "1.0.0");
  install("same", "1.0.0");
  install("newer", "1.0.0");
  // Installing a second version over the first moves 1.0.0 into the previous versions and leaves
  // 2.0.0 as the installed one.
  install("newer", "2.0.0");
  Json strict = entry_of("strict", "1.0.0");
  strict["minCoreVersion"] = "9.0.0";
  Json mac = entry_of("mac", "1.0.0");
  mac["platforms"] = {"darwin"};
  Json bare = entry_of("bare", "1.0.0");
  // Without platforms and minCoreVersion the entry makes no demands, so it must count as
  // compatible.
  bare.erase("platforms");
  bare.erase("minCoreVersion");
  const Json registry = registry_of({entry_of("older", "1.1.0"), entry_of("same", "1.0.0"), entry_of("newer", "1.1.0"),
                                     strict, mac, bare});
  const auto records = catalog_record(store.manager, &registry);
  ASSERT_TRUE(records.has_value()) << records.error();

  const Json& older = *find(*records, "older");
  EXPECT_EQ(older["installed"], true);
  EXPECT_EQ(older["enabled"], true);
  EXPECT_EQ(older["installedVersion"], "1.0.0");
  // `version` is what the registry offers, while `installedVersion` is what the store holds. 1.1.0
  // against 1.0.0 is therefore an update.
  EXPECT_EQ(older["version"], "1.1.0");
  EXPECT_EQ(older["updateAvailable"], true);
  EXPECT_EQ(older["previousVersions"], Json::array());
  EXPECT_EQ(older["packageUrl"], "https://example.com/older");
  EXPECT_EQ(older["compatibility"], Json({{"compatible", true}, {"reason", ""}}));
  EXPECT_EQ((*find(*records, "same"))["updateAvailable"], false);
  const Json& newer = *find(*records, "newer");
  // The registry's 1.1.0 differs from the installed 2.0.0 but is older, so being different is not
  // enough for an update.
  EXPECT_EQ(newer["updateAvailable"], false);
  EXPECT_EQ(newer["previousVersions"], Json({"1.0.0"}));

  // Not installed, so the state members are still there but hold false and the empty text, and no
  // update is offered.
  const Json& absent = *find(*records, "strict");
  EXPECT_EQ(absent["installed"], false);
  EXPECT_EQ(absent["enabled"], false);
  EXPECT_EQ(absent["installedVersion"], "");
  EXPECT_EQ(absent["updateAvailable"], false);
  EXPECT_EQ(absent["compatibility"], Json({{"compatible", false}, {"reason", "需要墨维克 9.0.0 或更高版本"}}));
  // The reason names the running system, so this expectation holds on Linux.
  EXPECT_EQ((*find(*records, "mac"))["compatibility"],
            Json({{"compatible", false}, {"reason", "插件不支持当前系统 linux"}}));
  EXPECT_EQ((*find(*records, "bare"))["compatibility"], Json({{"compatible", true}, {"reason", ""}}));
  // Six entries give six records: the three installed plugins are joined to their entries and not
  // listed again on their own.
  EXPECT_EQ(records->size(), 6u);
}

TEST_F(CatalogTest, AnInstalledPluginNoRegistryListsIsAnInstalledOnlyRecord) {
  install("solo", "1.0.0");
  const auto records = catalog_record(store.manager, nullptr);
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(records->size(), 1u);
  // The whole record is compared, so an unexpected extra member fails the test too. Name,
  // description, publisher and permissions come from the installed manifest, `version` equals the
  // installed version, and the channel is "local".
  const Json expected{{"id", "solo"},
                      {"name", "测试插件"},
                      {"description", "A plugin made by the tests"},
                      {"publisher", "Test Publisher"},
                      {"version", "1.0.0"},
                      {"permissions", {"process", "network"}},
                      {"installed", true},
                      {"enabled", true},
                      {"installedVersion", "1.0.0"},
                      {"updateAvailable", false},
                      {"previousVersions", Json::array()},
                      {"channel", "local"},
                      {"compatibility", {{"compatible", true}, {"reason", ""}}},
                      {"unavailableFromRegistry", true}};
  EXPECT_EQ((*records)[0], expected);
}

TEST_F(CatalogTest, BuiltInPluginsAloneAndMergedWithTheirRecords) {
  builtins.add("bundled", builtin_manifest("bundled", "1.0.0"));
  builtins.add("gdocs", builtin_manifest("gdocs", "1.1.0"));
  builtins.add("level", builtin_manifest("level", "1.1.0"));
  builtins.add("kept-local", builtin_manifest("kept-local", "1.0.0"));
  install("kept-local", "2.0.0");
  // bundled and kept-local are missing here on purpose: the first is known just from its folder,
  // the second from its folder and the store.
  const Json registry = registry_of({entry_of("gdocs", "1.2.0"), entry_of("level", "1.1.0")});
  const auto records = merged(&registry);
  // By name: 内置 bundled, 测试插件 (the installed manifest's), 测试插件 gdocs, 测试插件 level.
  EXPECT_EQ(ids_of(records), (std::vector<std::string>{"bundled", "kept-local", "gdocs", "level"}));

  Json bundled = builtin_manifest("bundled", "1.0.0");
  // A built-in plugin alone keeps its full manifest with the state laid over it. It counts as
  // enabled although nothing is installed, and its version appears again as bundledVersion.
  bundled.update(Json{{"bundled", true},
                      {"channel", "stable"},
                      {"bundledVersion", "1.0.0"},
                      {"installed", false},
                      {"enabled", true},
                      {"installedVersion", ""},
                      {"updateAvailable", false},
                      {"previousVersions", Json::array()},
                      {"compatibility", {{"compatible", true}, {"reason", ""}}}});
  EXPECT_EQ(*find(records, "bundled"), bundled);

  // The registry's description wins; only the built-in side's version and flag are added.
  const Json& gdocs = *find(records, "gdocs");
  EXPECT_EQ(gdocs["bundled"], true);
  EXPECT_EQ(gdocs["bundledVersion"], "1.1.0");
  EXPECT_EQ(gdocs["version"], "1.2.0");
  EXPECT_EQ(gdocs["name"], "测试插件 gdocs");
  EXPECT_EQ(gdocs["installed"], false);
  // Nothing is installed, so the built-in version is the one compared: 1.1.0 is older than the
  // registry's 1.2.0. For level both sides are 1.1.0 and there is no update.
  EXPECT_EQ(gdocs["updateAvailable"], true);
  EXPECT_EQ(gdocs["packageUrl"], "https://example.com/gdocs");
  // The entry points expected here are those of the built-in manifest, without ui.
  EXPECT_EQ(gdocs["entrypoints"], builtin_manifest("gdocs", "1.1.0")["entrypoints"]);
  EXPECT_EQ((*find(records, "level"))["updateAvailable"], false);

  // Installed from a package and gone from the registry, it is still one built-in plugin.
  const Json& kept = *find(records, "kept-local");
  EXPECT_EQ(kept["bundled"], true);
  EXPECT_EQ(kept["bundledVersion"], "1.0.0");
  EXPECT_EQ(kept["installed"], true);
  EXPECT_EQ(kept["installedVersion"], "2.0.0");
  // The installed 2.0.0 is shown, not the built-in 1.0.0, and the older built-in copy does not
  // count as an update.
  EXPECT_EQ(kept["version"], "2.0.0");
  EXPECT_EQ(kept["channel"], "local");
  EXPECT_EQ(kept["unavailableFromRegistry"], true);
  EXPECT_EQ(kept["updateAvailable"], false);
}

TEST_F(CatalogTest, BuiltInFoldersThatFailAnyCheckAreLeftOut) {
  builtins.add("good", builtin_manifest("good", "1.0.0"));
  // These two are complete and correctly listed in the table, yet folders whose names begin with
  // an underscore or a dot must not appear.
  builtins.add("_shared", builtin_manifest("shared", "1.0.0"));
  builtins.add(".cache", builtin_manifest("cache", "1.0.0"));
  Json mac = builtin_manifest("mac-only", "1.0.0");
  mac["platforms"] = {"darwin"};
  builtins.add("mac-only", mac);
  builtins.add("changed", builtin_manifest("changed", "1.0.0"));
  // Written past the helper on purpose: the table keeps the digest of the first bytes, so the file
  // no longer matches. The extra.py below is likewise on disk without a row.
  test::write_text(builtins.root() / "changed" / "providers/demo/provider.json", R"({"id": "evil"})");
  builtins.add("unlisted", builtin_manifest("unlisted", "1.0.0"));
  test::write_text(builtins.root() / "unlisted" / "extra.py", "print(1)");
  test::write_text(builtins.root() / "loose-file", "not a folder");
  // The files match their rows, which are listed under "wrong", but the manifest calls itself
  // "other".
  builtins.add("wrong", builtin_manifest("other", "1.0.0"));
  Json anywhere = builtin_manifest("anywhere", "1.0.0");
  // A manifest without platforms fits any system, so this folder stays in the list.
  anywhere.erase("platforms");
  builtins.add("anywhere", anywhere);

  EXPECT_EQ(ids_of(merged(nullptr)), (std::vector<std::string>{"anywhere", "good"}));
  // The table still has its rows, but a missing plugins folder gives an empty list and no error.
  fs::remove_all(builtins.root());
  EXPECT_TRUE(merged(nullptr).empty());
}

TEST_F(CatalogTest, APluginInBothChannelsIsListedTwiceWithItsStateOnTheFirst) {
  install("twice", "1.0.0");
  builtins.add("twice", builtin_manifest("twice", "0.9.0"));
  Json experimental = entry_of("twice", "2.0.0-beta.1");
  experimental["channel"] = "experimental";
  Json stable = entry_of("twice", "1.1.0");
  stable["channel"] = "stable";
  // Both entries have the same id, and the stable one comes first. The installed and built-in
  // state goes to the first entry with that id.
  const Json registry = registry_of({stable, experimental});
  const auto records = merged(&registry);
  ASSERT_EQ(records.size(), 2u);
  const Json& first = *find(records, "twice", 0);
  const Json& second = *find(records, "twice", 1);
  EXPECT_EQ(first["channel"], "stable");
  EXPECT_EQ(first["installed"], true);
  EXPECT_EQ(first["bundled"], true);
  // 1.1.0 is newer than the installed 1.0.0. The built-in 0.9.0 plays no part once a package is
  // installed.
  EXPECT_EQ(first["updateAvailable"], true);
  EXPECT_EQ(second["channel"], "experimental");
  // The second record stays without the state although the id is installed, so one installation is
  // not shown twice.
  EXPECT_EQ(second["installed"], false);
  EXPECT_FALSE(second.contains("bundled"));
}

TEST_F(CatalogTest, SortedByLowerCaseNameThenId) {
  Json zhihu = entry_of("zhihu", "1.0.0");
  zhihu["name"] = "Zhihu";
  Json feishu = entry_of("feishu", "1.0.0");
  feishu["name"] = "feishu";
  Json accented = entry_of("accented", "1.0.0");
  accented["name"] = "\u00C9criture";  // É lowers to é, which sorts after every ASCII letter
  Json unnamed = entry_of("gamma", "1.0.0");
  unnamed.erase("name");
  Json numbered = entry_of("numbered", "1.0.0");
  numbered["name"] = 7;  // not a text: sorts as the empty text, first
  Json prefix = entry_of("prefix", "1.0.0");
  prefix["name"] = "feishu";  // equal keys keep the registry's order
  // Given in an order that differs from the result. The sort key of gamma is its id, because it
  // has no name. For numbered the id is not used: as "numbered" it would land between gamma and
  // zhihu instead of first.
  const Json registry = registry_of({zhihu, feishu, accented, unnamed, numbered, prefix});
  const auto records = catalog_record(store.manager, &registry);
  ASSERT_TRUE(records.has_value()) << records.error();
  EXPECT_EQ(ids_of(*records),
            (std::vector<std::string>{"numbered", "feishu", "prefix", "gamma", "zhihu", "accented"}));

  // Lower-casing reaches beyond ASCII, and the id stays out of the key when there is a name. With
  // neither, the key is empty.
  EXPECT_EQ(catalog_sort_key(Json{{"name", "ÉCOLE"}, {"id", "a"}}), "école");
  EXPECT_EQ(catalog_sort_key(Json{{"id", "Only-Id"}}), "only-id");
  EXPECT_EQ(catalog_sort_key(Json::object()), "");
}

TEST_F(CatalogTest, AnUnreadableStoreFailsTheWholeCatalogue) {
  // Half a JSON object, so the state file exists but cannot be parsed.
  test::write_text(store.manager.state_file, "{");
  const auto offline = load_plugin_catalog(state, store.manager, false, source);
  ASSERT_FALSE(offline.has_value());
  // Only the start is fixed here; the full text is then used as the expectation for the second
  // call.
  EXPECT_TRUE(offline.error().starts_with("插件状态文件 ")) << offline.error();
  publish("stable", signed_registry(Json::array(), store.key));
  const auto online = load_plugin_catalog(state, store.manager, false, source);
  ASSERT_FALSE(online.has_value());
  // A working registry must not hide the broken store, and the first call must not have answered
  // with an offline catalogue.
  EXPECT_EQ(online.error(), offline.error());
}

TEST_F(CatalogTest, OfflineWhenTheStableRegistryFails) {
  install("solo", "1.0.0");
  builtins.add("bundled", builtin_manifest("bundled", "1.0.0"));
  // Only the experimental registry is published, so the request for the stable one gets the 404.
  publish("experimental", signed_registry(Json::array(), store.key));
  const Json answer = catalog();
  EXPECT_EQ(answer["offline"], true);
  EXPECT_EQ(answer["registryError"], "GitHub 返回 HTTP 404");
  EXPECT_FALSE(answer.contains("experimentalError"));
  EXPECT_FALSE(answer.contains("registryUpdatedAt"));
  EXPECT_EQ(ids_of(answer["plugins"].get<std::vector<Json>>()), (std::vector<std::string>{"bundled", "solo"}));
  // Experimental is not even asked once stable has failed, which is also why experimentalError is
  // absent above.
  EXPECT_EQ(registry_requests("experimental"), 0u);

  // A signed document with one bad entry is refused as a whole: still offline.
  Json bad = entry_of("bad", "1.0.0");
  bad["sha256"] = "short";
  publish("stable", signed_registry(Json::array({entry_of("fine", "1.0.0"), bad}), store.key));
  // Refreshed so that the newly published document is read. It still lists two plugins, the
  // built-in and the installed one: the valid entry "fine" is dropped along with the bad one.
  const Json refused = catalog(true);
  EXPECT_EQ(refused["offline"], true);
  EXPECT_EQ(refused["registryError"], "插件缺少 SHA-256：bad");
  EXPECT_EQ(refused["plugins"].size(), 2u);
}

TEST_F(CatalogTest, OnlyTheExperimentalRegistryFailing) {
  install("demo", "1.0.0");
  publish("stable", signed_registry(Json::array({entry_of("demo", "1.1.0")}), store.key));
  // Not JSON at all, so it fails in parsing before a signature could matter.
  publish_text("experimental", "[[[");
  const Json answer = catalog();
  // A failure of the experimental registry alone does not count as offline: it has its own member,
  // and the stable plugins are listed with their state.
  EXPECT_FALSE(answer.contains("offline"));
  EXPECT_FALSE(answer.contains("registryError"));
  EXPECT_TRUE(answer["experimentalError"].get<std::string>().starts_with("插件注册表不是有效 JSON："));
  EXPECT_EQ(answer["registryUpdatedAt"], "2026-03-01T08:00:00+00:00");
  ASSERT_EQ(answer["plugins"].size(), 1u);
  EXPECT_EQ(answer["plugins"][0]["installed"], true);
  EXPECT_EQ(answer["plugins"][0]["updateAvailable"], true);
  EXPECT_EQ(answer["plugins"][0]["channel"], "stable");
}

TEST_F(CatalogTest, BothRegistriesListedWithTheirGenerationTime) {
  Json trial = entry_of("trial", "0.1.0");
  // The experimental registry's own time must not reach the answer; registryUpdatedAt comes from
  // the stable one.
  publish("experimental", signed_registry(Json::array({trial}), store.key, {{"generatedAt", "ignored"}}));
  Json stable = signed_registry(Json::array({entry_of("demo", "1.0.0")}), store.key, {{"generatedAt", 1772352000}});
  publish("stable", stable);
  Json answer = catalog();
  // An empty text means the experimental registry was read without trouble; the member is present
  // either way once stable has succeeded.
  EXPECT_EQ(answer["experimentalError"], "");
  // The same instant as the text form in the test above, given as a number and passed on
  // unchanged.
  EXPECT_EQ(answer["registryUpdatedAt"], 1772352000);
  EXPECT_EQ(ids_of(answer["plugins"].get<std::vector<Json>>()), (std::vector<std::string>{"demo", "trial"}));
  // The temporary vector lives until the end of this statement, so the pointer may be used here
  // but not kept.
  EXPECT_EQ((*find(answer["plugins"].get<std::vector<Json>>(), "trial"))["channel"], "experimental");

  Json without = Json{{"formatVersion", 1}, {"plugins", Json::array()}};
  // Signed again with the store's key because this document is built by hand, to leave out
  // generatedAt.
  test::resign(without, store.key);
  publish("stable", without);
  // The refresh is needed, as the clock has not moved and the earlier answer is still cached. A
  // missing time becomes the empty text.
  EXPECT_EQ(catalog(true)["registryUpdatedAt"], "");
}

TEST_F(CatalogTest, TheCacheAnswersUntilItExpiresOnTheTestClock) {
  publish("stable", signed_registry(Json::array({entry_of("demo", "1.0.0")}), store.key));
  publish("experimental", signed_registry(Json::array(), store.key));
  // Fills the cache with one request to each registry. What is published next stays unseen until
  // the cache runs out.
  catalog();
  publish("stable", signed_registry(Json::array({entry_of("demo", "1.0.0"), entry_of("later", "1.0.0")}), store.key));
  now += 299s;
  // At 299 seconds the old list with one plugin is still given, and neither registry is asked
  // again.
  EXPECT_EQ(catalog()["plugins"].size(), 1u);
  EXPECT_EQ(registry_requests("stable"), 1u);
  EXPECT_EQ(registry_requests("experimental"), 1u);
  // Exactly 300 seconds after the first answer the cache no longer counts, so both registries are
  // fetched and "later" appears.
  now += 1s;
  EXPECT_EQ(catalog()["plugins"].size(), 2u);
  EXPECT_EQ(registry_requests("stable"), 2u);
  EXPECT_EQ(registry_requests("experimental"), 2u);
  // The cache is fresh at this moment, so the third request to each registry comes from the
  // refresh alone.
  EXPECT_EQ(catalog(true)["plugins"].size(), 2u);
  EXPECT_EQ(registry_requests("stable"), 3u);
  EXPECT_EQ(registry_requests("experimental"), 3u);
}

}  // namespace
}  // namespace morvek
