/*
 * Checks how the script named by a provider becomes the command text that identifies it, and how
 * command-line flags are inferred from form fields. Tables of script names go through
 * resolve_provider_script for standalone, installed and built-in plugin providers, with real files
 * behind them because existence and location are part of the answer. The path arithmetic and the
 * two inference functions are tested directly. The last fixture sends fields through the whole
 * manifest parser to show how stated values and inferred candidates combine.
 */
#include "providers/provider_script.h"

#include <gtest/gtest.h>

#include "provider_test_support.h"
#include "providers/provider_manifest.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

using test::write_text;

// Holds two providers named demo: one in a plain providers folder and one inside a plugin.
class ProviderScriptTest : public ::testing::Test {
 protected:
  ProviderScriptTest() {
    folder_dir_ = root_.mkdir("providers/demo");
    write_text(folder_dir_ / "main.py", "");
    write_text(folder_dir_ / "sub" / "run.py", "");
    // This name and the next test the extension: upper.PY counts as a Python script despite its
    // capitals, while main.py.txt does not, since .py is not at its end.
    write_text(folder_dir_ / "upper.PY", "");
    write_text(folder_dir_ / "main.py.txt", "");
    // A real script one level above the provider folder, so "../shared.py" is refused for where it
    // is.
    write_text(root_.path() / "providers" / "shared.py", "");

    plugin_root_ = root_.mkdir("plugin");
    plugin_dir_ = plugin_root_ / "providers" / "demo";
    write_text(plugin_dir_ / "main.py", "");
    write_text(plugin_root_ / "shared" / "run.py", "");
    // Lies outside both the providers folder and the plugin.
    write_text(root_.path() / "outside.py", "");
    installed_.plugin_id = "demo-plugin";
    installed_.plugin_root = plugin_root_;
    // Copied after the id and the root are set, so the two entries differ in the builtin flag
    // alone.
    builtin_ = installed_;
    builtin_.builtin = true;
  }

  // The null entry selects the rules for providers outside a plugin.
  Result<std::string> folder(std::string_view script) const {
    return resolve_provider_script("demo", script, folder_dir_, nullptr);
  }
  Result<std::string> plugin(std::string_view script, const PluginProviderEntry& entry) const {
    return resolve_provider_script("demo", script, plugin_dir_, &entry);
  }

  TempDir root_;
  std::filesystem::path folder_dir_;
  std::filesystem::path plugin_root_;
  std::filesystem::path plugin_dir_;
  PluginProviderEntry installed_;
  PluginProviderEntry builtin_;
};

struct Expectation {
  std::string script;
  std::string expected;  // the command text, or the error
  // Tells whether expected is a command text or an error, so that an error cannot pass for a
  // result with the same text.
  bool ok;
};

// The ASSERT leaves only this helper, not the test that called it, so a second table in the same
// test still runs.
void expect_all(const std::vector<Expectation>& cases, const std::function<Result<std::string>(std::string_view)>& resolve) {
  for (const auto& c : cases) {
    const auto result = resolve(c.script);
    ASSERT_EQ(result.has_value(), c.ok) << c.script << ": " << (result ? *result : result.error());
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.script;
  }
}

// Backslashes are turned into slashes, but the path is otherwise kept as written. That is why
// "./main.py" is refused although the file exists. An absolute path gets one of two messages:
// outside the folder it is out of bounds, inside it is refused for not being relative.
TEST_F(ProviderScriptTest, FolderProvidersNameScriptsOfTheirOwnFolderAsTheRunWillFindThem) {
  expect_all(
      {
          {"", "", true},
          {"main.py", "provider:demo:main.py", true},
          {"sub\\run.py", "provider:demo:sub/run.py", true},
          {"upper.PY", "provider:demo:upper.PY", true},
          {"main.py.txt", "Provider 脚本不存在或越界：main.py.txt", false},
          {"missing.py", "Provider 脚本不存在或越界：missing.py", false},
          {"sub", "Provider 脚本不存在或越界：sub", false},
          {"../shared.py", "Provider 脚本不存在或越界：../shared.py", false},
          {(root_.path() / "outside.py").string(), "Provider 脚本不存在或越界：" + (root_.path() / "outside.py").string(),
           false},
          // Files of the folder that the run would refuse by their written form.
          {"./main.py", "Provider 脚本包含非法路径段：./main.py", false},
          {"sub/../main.py", "Provider 脚本包含非法路径段：sub/../main.py", false},
          {(folder_dir_ / "main.py").string(), "Provider 脚本必须是 POSIX 相对路径：" + (folder_dir_ / "main.py").string(),
           false},
          // A command text is kept as written, without looking for the file.
          {"provider:other:x.py", "provider:other:x.py", true},
          {"provider:other:./x.py", "Provider 脚本包含非法路径段：./x.py", false},
          {"provider:other", "Provider 脚本不存在或越界：provider:other", false},
          {"provider:a.b:x.py", "Provider 脚本不存在或越界：provider:a.b:x.py", false},
          {"Provider:demo:main.py", "Provider 脚本不存在或越界：Provider:demo:main.py", false},
          {"plugin:demo-plugin:main.py", "Provider 脚本不存在或越界：plugin:demo-plugin:main.py", false},
      },
      [&](std::string_view script) { return folder(script); });
}

// Here the path is recomputed from the plugin root, so forms such as "./main.py" are accepted and
// come out normalised. "../../shared/run.py" starts in providers/demo, climbs two levels to the
// plugin root and becomes shared/run.py.
TEST_F(ProviderScriptTest, PluginProvidersNameScriptsAnywhereInTheirPluginByTheirPathInIt) {
  expect_all(
      {
          {"", "", true},
          {"main.py", "plugin:demo-plugin:providers/demo/main.py", true},
          {"../../shared/run.py", "plugin:demo-plugin:shared/run.py", true},
          {"..\\..\\shared\\run.py", "plugin:demo-plugin:shared/run.py", true},
          {"./main.py", "plugin:demo-plugin:providers/demo/main.py", true},
          {"../../../outside.py", "Provider 脚本不存在或越界：../../../outside.py", false},
          {"missing.py", "Provider 脚本不存在或越界：missing.py", false},
          {"provider:demo:main.py", "Provider 脚本不存在或越界：provider:demo:main.py", false},
          // Only the plugin's own scripts may be named by a command text.
          {"plugin:demo-plugin:anything.py", "plugin:demo-plugin:anything.py", true},
          {"plugin:other:main.py", "Provider 脚本不存在或越界：plugin:other:main.py", false},
          {"plugin:demo-plugin-x:main.py", "Provider 脚本不存在或越界：plugin:demo-plugin-x:main.py", false},
          {"plugin:demo-plugin:", "Provider 脚本不存在或越界：plugin:demo-plugin:", false},
          {"bundled-plugin:demo-plugin:main.py", "Provider 脚本不存在或越界：bundled-plugin:demo-plugin:main.py", false},
      },
      [&](std::string_view script) { return plugin(script, installed_); });

  // A built-in plugin has its own prefix, both in the texts it gets and in those it may name; the
  // plain "plugin:" prefix is refused even with the right id.
  expect_all(
      {
          {"main.py", "bundled-plugin:demo-plugin:providers/demo/main.py", true},
          {"bundled-plugin:demo-plugin:x.py", "bundled-plugin:demo-plugin:x.py", true},
          {"plugin:demo-plugin:x.py", "Provider 脚本不存在或越界：plugin:demo-plugin:x.py", false},
      },
      [&](std::string_view script) { return plugin(script, builtin_); });
}

// Shared leading parts are dropped, then each remaining part of the root costs one "..". From /a/b
// to /a/x/y.py, b is left over, giving ../x/y.py. Dots and a trailing slash in the root cost
// nothing. A ".." left in the root gives no result, as the names alone do not tell which folder to
// climb back into.
TEST(RelativePathTest, ClimbsOutOfWhatTheRootHasLeft) {
  const struct {
    const char* root;
    const char* target;
    std::optional<std::string> relative;
  } cases[] = {
      {"/a/b", "/a/b/c/d.py", "c/d.py"},
      {"/a/b", "/a/x/y.py", "../x/y.py"},
      {"/a/./b", "/a/x.py", "../x.py"},
      {"/a/b/", "/a/b/c.py", "c.py"},
      {"/a/../b", "/a/c.py", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto relative = relative_path_from(c.root, c.target);
    ASSERT_EQ(relative.has_value(), c.relative.has_value()) << c.root << " " << c.target;
    if (relative) {
      // generic_string writes forward slashes on every platform, which keeps the expected texts
      // the same.
      EXPECT_EQ(relative->generic_string(), *c.relative) << c.root << " " << c.target;
    }
  }
}

TEST(InferenceTest, FindsTheFieldsThatLookLikeTheUrlAndTheOutputFolder) {
  // A field qualifies by its name or by its flag. "-u" and "-o" are left out because a flag needs
  // two hyphens, and "--urls" because the match is not a mere prefix. The select field is left out
  // by its type, while a missing or numeric type is no obstacle. Output_Dir matches despite its
  // capitals, but the flag "--Output" does not.
  const Json fields = Json::array({
      "not an object",
      Json{{"name", "doc_url"}, {"arg", "--doc"}},
      Json{{"name", "share-link"}, {"type", "URL"}, {"arg", "--share"}},
      Json{{"name", "link"}, {"type", "select"}, {"arg", "--pick"}},
      Json{{"name", "source"}, {"arg", "----page-url"}},
      Json{{"name", "source2"}, {"type", 4}, {"arg", "--src-url"}},
      Json{{"name", "url"}, {"type", ""}, {"arg", "-u"}},
      Json{{"name", "urls"}, {"arg", "--urls"}},
      Json{{"name", "output"}, {"type", "directory"}, {"arg", "-o"}},
      Json{{"name", "Output_Dir"}, {"type", "directory"}, {"arg", "--dest"}},
      Json{{"name", "target"}, {"type", "checkbox"}, {"arg", "--output"}},
      Json{{"name", "target2"}, {"arg", "--Output"}},
  });
  // The candidates keep the order of the fields.
  EXPECT_EQ(infer_url_param(fields), (std::vector<std::string>{"--doc", "--share", "----page-url", "--src-url"}));
  EXPECT_EQ(infer_output_param(fields), (std::vector<std::string>{"--dest", "--output"}));
  // Anything but an array simply has no candidates.
  EXPECT_TRUE(infer_url_param(Json::object()).empty());
  EXPECT_TRUE(infer_output_param(nullptr).empty());
}

class ManifestParamTest : public ::testing::Test {
 protected:
  ManifestParamTest() {
    dir_ = root_.mkdir("demo");
    // The parser refuses a definition whose script is absent, so the file must exist before any
    // fields can be tested.
    write_text(dir_ / "main.py", "");
  }
  Json manifest(const Json& fields, const Json& extra = Json::object()) const {
    Json definition = test::automation_definition("demo");
    definition["fields"] = fields;
    // The extra members are merged last and win over members of the same name.
    definition.update(extra);
    auto parsed = parse_provider_manifest(definition, dir_, "user", nullptr, test::test_repository());
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Json();
  }
  TempDir root_;
  std::filesystem::path dir_;
};

TEST_F(ManifestParamTest, TakesAStatedFlagOrTheOneInferredCandidate) {
  const Json one_url = Json::array({Json{{"name", "url"}, {"arg", "--url"}}});
  // Both fields carry the same flag on purpose: candidates are counted per field, so two equal
  // flags are still ambiguous.
  const Json two_urls = Json::array({Json{{"name", "url"}, {"arg", "--url"}}, Json{{"name", "doc_url"}, {"arg", "--url"}}});
  const Json output = Json::array({Json{{"name", "output"}, {"arg", "--output"}}});

  Json m = manifest(one_url);
  EXPECT_EQ(m["urlParam"], "--url");
  EXPECT_EQ(m["noUrl"], false);
  EXPECT_EQ(m["outputParam"], "");

  // With two candidates none is chosen, and since no URL flag results, noUrl becomes true.
  m = manifest(two_urls);
  EXPECT_EQ(m["urlParam"], "");
  EXPECT_EQ(m["noUrl"], true);

  // A stated flag settles the ambiguity, and noUrl follows it back to false.
  m = manifest(two_urls, Json{{"urlParam", "--link"}, {"outputParam", "--dir"}});
  EXPECT_EQ(m["urlParam"], "--link");
  EXPECT_EQ(m["outputParam"], "--dir");
  EXPECT_EQ(m["noUrl"], false);

  // A flag without leading hyphens and one that is no text are ignored, not refused. The URL flag
  // is then inferred as usual, while the output flag stays empty because no field offers one.
  m = manifest(one_url, Json{{"urlParam", "url"}, {"outputParam", 5}});
  EXPECT_EQ(m["urlParam"], "--url");
  EXPECT_EQ(m["outputParam"], "");

  // There is no URL flag, so noUrl would be derived as true; the stated false takes precedence.
  m = manifest(output, Json{{"noUrl", false}});
  EXPECT_EQ(m["urlParam"], "");
  EXPECT_EQ(m["outputParam"], "--output");
  EXPECT_EQ(m["noUrl"], false);

  // Only a boolean counts as stated. The text "yes" is ignored, and the value follows from the
  // inferred "--url".
  m = manifest(one_url, Json{{"noUrl", "yes"}});
  EXPECT_EQ(m["noUrl"], false);
}

}  // namespace
}  // namespace morvek
