// The two commands of the provider catalogue through the dispatcher.
#include <gtest/gtest.h>

#include "app_state/app_config.h"
#include "lib/invoke.h"
#include "provider_test_support.h"
#include "security/base64.h"

namespace morvek {
namespace {

using test::automation_definition;
using test::write_provider;
using test::write_text;

// Runs commands by name against a catalogue in temporary storage, with the state, the manager and
// the configuration registered the way the commands look them up.
class ProviderCommandsTest : public ::testing::Test {
 protected:
  ProviderCommandsTest() {
    // Both objects are members of catalogue_, so the shared pointers get a deleter that does
    // nothing; a normal one would destroy them a second time.
    state_ = std::shared_ptr<AppState>(&catalogue_.state, [](AppState*) {});
    manager_ = std::shared_ptr<PluginManager>(&catalogue_.store.manager, [](PluginManager*) {});
    AppConfig config = default_app_config();
    // The repository must be set before the next line, because the app receives a copy of this
    // configuration.
    config.repository = test::test_repository();
    app_.manage(std::make_shared<AppConfig>(config));
    app_.manage(state_);
    app_.manage(manager_);
  }

  // Checks that the call was accepted, not that it succeeded: an answer with success set to false
  // passes too. A rejected call yields a null value, so the comparison in the test fails as well.
  Json ok(const std::string& command, const Json& args = Json::object()) {
    const Outcome outcome = invoke(app_, command, args);
    EXPECT_TRUE(outcome.dispatched) << command;
    EXPECT_TRUE(outcome.answer) << command << ": " << (outcome.answer ? "" : outcome.answer.error());
    return outcome.answer ? *outcome.answer : Json();
  }

  // Declared first and therefore destroyed last, after the app and the pointers that refer into
  // it.
  test::Catalogue catalogue_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<PluginManager> manager_;
  FakeApp app_;
};

TEST_F(ProviderCommandsTest, ManifestsAnswerTheProvidersAndTheErrorsAndReplaceTheIndex) {
  EXPECT_EQ(ok("get_provider_manifests"), Json({{"success", true}, {"providers", Json::array()}, {"errors", Json::array()}}));

  write_provider(catalogue_.user_provider_dir("user-export"), automation_definition("user-export"));
  Json bad = automation_definition("bad");
  // One faulty provider ends up among the errors and does not keep the valid one from being
  // listed.
  bad.erase("capabilities");
  write_provider(catalogue_.user_provider_dir("bad"), bad);
  const Json answer = ok("get_provider_manifests");
  EXPECT_EQ(answer["success"], true);
  ASSERT_EQ(answer["providers"].size(), 1u);
  EXPECT_EQ(answer["providers"][0]["id"], "user-export");
  EXPECT_EQ(answer["errors"],
            Json::array({(catalogue_.user_provider_dir("bad") / "provider.json").string() + "：capabilities 必须是对象"}));
  // Listing the manifests also fills the index that find_provider_dir reads, so the lookup works
  // only after the command has run.
  EXPECT_EQ(find_provider_dir(catalogue_.state, "user-export"), catalogue_.user_provider_dir("user-export"));

  // A provider that is gone is gone from the index too: it is replaced, never merged.
  std::filesystem::remove_all(catalogue_.user_provider_dir("user-export"));
  // The answer is ignored; the call is made for its effect on the index.
  ok("get_provider_manifests");
  EXPECT_FALSE(find_provider_dir(catalogue_.state, "user-export"));
}

TEST_F(ProviderCommandsTest, GuideImagesAnswerADataUrlOrTheErrorWithTheFallback) {
  write_provider(catalogue_.user_provider_dir("demo"), automation_definition("demo"));
  // The content is just three letters, so the image/png in the answer cannot come from looking at
  // the bytes.
  write_text(catalogue_.user_provider_dir("demo") / "1.png", "png");

  // The page has not asked for the manifests yet: the command loads them itself.
  EXPECT_EQ(ok("read_provider_guide_image", {{"providerId", "demo"}, {"relativePath", "1.png"}}),
            Json({{"success", true}, {"dataUrl", "data:image/png;base64," + encode_base64("png")}}));
  // The file exists in the demo folder, but the path climbs out of it. This is a regular answer
  // with success false, and a relative path offers no fallback.
  EXPECT_EQ(ok("read_provider_guide_image", {{"providerId", "demo"}, {"relativePath", "../1.png"}}),
            Json({{"success", false}, {"error", "教程图片路径不能超出 Provider 目录"}, {"fallbackUrl", nullptr}}));
  const std::string pinned = test::pinned_image_url("3.png");
  EXPECT_EQ(ok("read_provider_guide_image", {{"providerId", ""}, {"relativePath", pinned}}),
            Json({{"success", false}, {"error", "Provider ID 不能为空"}, {"fallbackUrl", nullptr}}));
  // No provider of this id was written, so there is no folder to read from. The pinned URL still
  // comes back as the fallback, unlike with the empty id above.
  EXPECT_EQ(ok("read_provider_guide_image", {{"providerId", "feishu-import"}, {"relativePath", pinned}}),
            Json({{"success", false}, {"error", "没有找到这个 Provider 的教程目录"}, {"fallbackUrl", pinned}}));
}

TEST_F(ProviderCommandsTest, UndecodableArgumentsAndMissingStatesRejectTheCall) {
  // The command is found and dispatched; it is the decoding of its arguments that rejects the
  // call.
  const Outcome missing = invoke(app_, "read_provider_guide_image", {{"providerId", "demo"}});
  ASSERT_TRUE(missing.dispatched);
  ASSERT_FALSE(missing.answer);
  EXPECT_EQ(missing.answer.error(),
            "invalid args `relativePath` for command `read_provider_guide_image`: command read_provider_guide_image "
            "missing required key relativePath");
  const Outcome typed = invoke(app_, "read_provider_guide_image", {{"providerId", 5}, {"relativePath", "1.png"}});
  ASSERT_FALSE(typed.answer);
  EXPECT_TRUE(typed.answer.error().find("invalid type: integer `5`, expected a string") != std::string::npos)
      << typed.answer.error();

  // This app knows the state but not the manager, so the error has to name manager as the missing
  // field.
  FakeApp bare;
  bare.manage(state_);
  const Outcome no_manager = invoke(bare, "get_provider_manifests");
  ASSERT_FALSE(no_manager.answer);
  EXPECT_EQ(no_manager.answer.error(), "state not managed for field `manager` on command `get_provider_manifests`");
}

}  // namespace
}  // namespace morvek
