// get_plugin_catalog and install_plugin through the dispatcher: arguments, answers and the
// progress events the page draws.
#include <gtest/gtest.h>

#include "lib/invoke.h"
#include "registry_fixture.h"

namespace morvek {
namespace {

using test::registry_entry;
using test::signed_registry;

// The commands use the AppState registered here, not the state member inherited from the fixture.
// Their registry addresses come from the environment variables that SetUp sets before the test
// body runs.
class PluginRegistryCommandsTest : public test::RegistryTest {
 protected:
  PluginRegistryCommandsTest() {
    auto shared = std::make_shared<AppState>();
    shared->user_data_dir = store.user_data_dir;
    // The fixture does not create this folder, so the catalogue lists no bundled plugins beside
    // those of the registries.
    shared->resource_plugins_dir = store.dir.path() / "no-builtins";
    app.manage(shared);
    app.manage(std::make_shared<PluginManager>(store.manager));
  }
  // Rejected calls become an object with the key rejected, which keeps them apart from answers
  // with success false.
  Json answer(const std::string& command, Json args = Json::object()) {
    auto outcome = invoke(app, command, std::move(args));
    EXPECT_TRUE(outcome.dispatched) << command;
    if (!outcome.answer) return Json{{"rejected", outcome.answer.error()}};
    return *outcome.answer;
  }
  FakeApp app;
};

TEST_F(PluginRegistryCommandsTest, InstallPluginAnswersTheViewAfterItsProgressEvents) {
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  publish("stable", signed_registry(Json::array({entry}), store.key));

  // A null channel is accepted like a missing one and means stable.
  const Json installed = answer("install_plugin", {{"pluginId", "demo"}, {"channel", nullptr}});
  ASSERT_EQ(installed["success"], true) << installed.dump();
  EXPECT_EQ(installed["plugin"]["currentVersion"], "1.0.0");
  EXPECT_EQ(installed["plugin"]["channel"], "stable");

  ASSERT_GE(app.events.size(), 2u);
  // The total is the length of the serialized package, since that text is the body the server
  // sends.
  const Json total = package_text.size();
  // The first event reports zero bytes, so the page can draw an empty bar before data arrives; the
  // last one reports the full size.
  EXPECT_EQ(app.events.front().second,
            Json({{"pluginId", "demo"}, {"phase", "downloading"}, {"receivedBytes", 0}, {"totalBytes", total}}));
  EXPECT_EQ(app.events.back().second,
            Json({{"pluginId", "demo"}, {"phase", "downloading"}, {"receivedBytes", total}, {"totalBytes", total}}));
  for (const auto& [name, payload] : app.events) EXPECT_EQ(name, "plugin-download-progress");

  // A page that cannot receive events changes nothing of the install.
  app.events.clear();
  app.emit_works = false;
  EXPECT_EQ(answer("install_plugin", {{"pluginId", "demo"}})["success"], true);
  // Channel names are matched by exact case, so Experimental falls back to stable and installs.
  // The lower-case name in the next call reaches the experimental registry, where this test
  // published nothing, hence the 404.
  EXPECT_EQ(answer("install_plugin", {{"pluginId", "demo"}, {"channel", "Experimental"}})["success"], true);
  EXPECT_EQ(answer("install_plugin", {{"pluginId", "demo"}, {"channel", "experimental"}}),
            Json({{"success", false}, {"error", "GitHub 返回 HTTP 404"}}));
}

TEST_F(PluginRegistryCommandsTest, UndecodableInstallArgumentsRejectTheCall) {
  // The plugin id must be a string and may not be null, whereas the channel may be null but not a
  // number or a boolean.
  for (const Json& args : {Json::object(), Json{{"pluginId", 5}}, Json{{"pluginId", nullptr}},
                           Json{{"pluginId", "demo"}, {"channel", 1}}, Json{{"pluginId", "demo"}, {"channel", true}}})
    EXPECT_TRUE(answer("install_plugin", args).contains("rejected")) << args.dump();
  // Rejection comes before any request for the registry.
  EXPECT_EQ(registry_requests("stable"), 0u);
}

TEST_F(PluginRegistryCommandsTest, OnlyARefreshOfTrueBypassesTheCache) {
  // The package address and digest are placeholders, because listing the catalogue does not
  // download the package.
  publish("stable", signed_registry(Json::array({registry_entry("demo", "1.0.0", "https://example.com/d",
                                                                std::string(64, 'a'))}),
                                    store.key));
  // An empty but signed experimental registry is no failure, which is why experimentalError is
  // empty below.
  publish("experimental", signed_registry(Json::array(), store.key));
  const Json first = answer("get_plugin_catalog");
  ASSERT_EQ(first["success"], true) << first.dump();
  EXPECT_EQ(first["plugins"].size(), 1u);
  EXPECT_EQ(first["experimentalError"], "");

  // Odd shapes of options are not rejected here, unlike bad install arguments: a string in place
  // of the object, or the text true in place of the boolean, simply counts as no refresh.
  for (const Json& args : {Json::object(), Json{{"options", nullptr}}, Json{{"options", "refresh"}},
                           Json{{"options", {{"refresh", "true"}}}}, Json{{"options", {{"refresh", false}}}}})
    EXPECT_EQ(answer("get_plugin_catalog", args), first) << args.dump();
  // Still one request per channel after six calls, so the five repeats were answered from the
  // cache.
  EXPECT_EQ(registry_requests("stable"), 1u);
  EXPECT_EQ(registry_requests("experimental"), 1u);

  EXPECT_EQ(answer("get_plugin_catalog", {{"options", {{"refresh", true}}}}), first);
  // One refresh asks both registries again, taking the count of each from 1 to 2.
  EXPECT_EQ(registry_requests("stable"), 2u);
  EXPECT_EQ(registry_requests("experimental"), 2u);
}

TEST_F(PluginRegistryCommandsTest, TheCatalogueAnswersOfflineAndFails) {
  // With no registry published the call still succeeds, with an empty list, the reason and the
  // offline mark. The whole object is compared, so an additional key would fail the test.
  EXPECT_EQ(answer("get_plugin_catalog"), Json({{"success", true},
                                                {"plugins", Json::array()},
                                                {"registryError", "GitHub 返回 HTTP 404"},
                                                {"offline", true}}));
  // The file is valid JSON, but plugins is an array where the store keeps an object keyed by id. A
  // damaged local state makes the catalogue fail, while an unreachable registry does not.
  test::write_text(store.manager.state_file, R"({"schemaVersion": 1, "plugins": []})");
  const Json broken = answer("get_plugin_catalog");
  EXPECT_EQ(broken["success"], false);
  EXPECT_TRUE(broken["error"].get<std::string>().ends_with("的结构或版本无效")) << broken.dump();
}

}  // namespace
}  // namespace morvek
