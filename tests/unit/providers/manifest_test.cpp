/*
 * Feeds JSON definitions and real temporary folders to parse_provider_manifest, then compares
 * either the exact refusal text or the members of the manifest that comes back. A test starts from
 * a ready-made definition, changes a few members and hands it over with a folder, so the
 * definition comes from memory while scripts, guides and pages must exist on disk. The base
 * fixture lays out providers that stand alone; the derived one adds a plugin tree and the entry
 * that describes it. Tests may add or remove files as they go, so the order of statements inside a
 * test matters. The expected texts are compared whole, so rewording a parser message means
 * changing it here as well.
 */
#include "providers/provider_manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "provider_test_support.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

using test::automation_definition;
using test::guide_definition;
using test::write_text;

// Every test gets its own temporary tree, so a file written or removed by one test is not seen by
// another.
class ManifestTest : public ::testing::Test {
 protected:
  // The parser compares the folder name with the provider id, so the folder is called demo like
  // the id the tests pass to automation_definition.
  ManifestTest() {
    dir_ = root_.mkdir("demo");
    // The script must exist, because a definition naming an absent one is refused.
    write_text(dir_ / "main.py", "print('demo')\n");
    write_text(dir_ / "guide.md", "# 教程\n");
    // The README differs from guide.md in its text, which lets a test tell which of the two
    // documents was read.
    write_text(dir_ / "README.md", "# 说明\n");
    // An existing folder, so that naming "images" as the guide fails for not being a file rather
    // than for being absent.
    root_.mkdir("demo/images");
    // This file lies beside demo, so "../outside.md" names something that exists and is refused
    // for its place alone.
    write_text(root_.path() / "outside.md", "# 外面\n");
    // A second folder is needed because the pinned image URLs are accepted for the id
    // feishu-import, and that id has to match its folder name.
    feishu_ = root_.mkdir("feishu-import");
  }

  // A null entry stands for a provider that belongs to no plugin. The kind comes back in the
  // manifest as sourceKind.
  Result<Json> parse(const Json& definition, const std::filesystem::path& dir, const PluginProviderEntry* entry = nullptr,
                     std::string_view kind = "user") const {
    return parse_provider_manifest(definition, dir, kind, entry, test::test_repository());
  }
  // This form always uses the demo folder, so a definition with another id ends in the folder name
  // error unless an earlier check refuses it.
  Result<Json> parse(const Json& definition) const { return parse(definition, dir_); }

  TempDir root_;
  std::filesystem::path dir_;
  std::filesystem::path feishu_;
};

// One definition made faulty by a change, with the complete message that the change must lead to.
struct Refusal {
  const char* name;
  // Some changes capture locals of the test by reference, so they may only run while those locals
  // are alive.
  std::function<void(Json&)> change;
  std::string error;
};

// Every check in the order the parser runs them, each with the message the page shows.
TEST_F(ManifestTest, RefusesEachFaultWithItsMessage) {
  // A SHA-256 digest takes 64 hex characters, so 64 equal letters have the right form without
  // belonging to a real image.
  const std::string asset_digest(64, 'b');
  // A complete entry, so the cases that use it can fail on the URL and not on the entry itself.
  const Json good_asset = Json{{"mime", "image/png"}, {"bytes", 10}, {"sha256", asset_digest}};
  // Only the first failing check is reported, so a case with two faults also fixes the order. With
  // status missing and type set to "bad", the answer names status, which shows that required
  // members are looked at before type values. Likewise the non-boolean capabilities zeta and alpha
  // are given in that order, yet alpha is reported because the names are checked sorted.
  const std::vector<Refusal> cases = {
      {"root array", [](Json& d) { d = Json::array(); }, "provider.json 根节点必须是对象"},
      {"schema 1.0", [](Json& d) { d["schemaVersion"] = 1.0; }, "只支持 schemaVersion=1"},
      {"schema text", [](Json& d) { d["schemaVersion"] = "1"; }, "只支持 schemaVersion=1"},
      {"schema 2", [](Json& d) { d["schemaVersion"] = 2; }, "只支持 schemaVersion=1"},
      {"schema missing", [](Json& d) { d.erase("schemaVersion"); }, "只支持 schemaVersion=1"},
      {"id one character", [](Json& d) { d["id"] = "d"; }, "Provider ID 不合法：d"},
      {"id hyphen first", [](Json& d) { d["id"] = "-demo"; }, "Provider ID 不合法：-demo"},
      {"id dot", [](Json& d) { d["id"] = "de.mo"; }, "Provider ID 不合法：de.mo"},
      {"id 65 bytes", [](Json& d) { d["id"] = std::string(65, 'd'); }, "Provider ID 不合法：" + std::string(65, 'd')},
      {"id number", [](Json& d) { d["id"] = 12; }, "Provider ID 不合法："},
      {"id other case", [](Json& d) { d["id"] = "Demo"; }, "Provider 目录名必须和 ID 一致：demo != Demo"},
      {"id other folder", [](Json& d) { d["id"] = "other"; }, "Provider 目录名必须和 ID 一致：demo != other"},
      {"name blank", [](Json& d) { d["name"] = "   "; }, "缺少必填字段：name"},
      {"name ideographic blank", [](Json& d) { d["name"] = "\u3000"; }, "缺少必填字段：name"},
      {"title missing", [](Json& d) { d.erase("title"); }, "缺少必填字段：title"},
      {"description number", [](Json& d) { d["description"] = 1; }, "缺少必填字段：description"},
      {"status missing first", [](Json& d) { d.erase("status"); d["type"] = "bad"; }, "缺少必填字段：status"},
      {"type leading space", [](Json& d) { d["type"] = " automation"; }, "type 不支持： automation"},
      {"group case", [](Json& d) { d["group"] = "Export"; }, "group 不支持：Export"},
      {"trust level", [](Json& d) { d["trustLevel"] = "trusted"; }, "trustLevel 不支持：trusted"},
      {"status", [](Json& d) { d["status"] = "alpha"; }, "status 不支持：alpha"},
      {"capabilities missing", [](Json& d) { d.erase("capabilities"); }, "capabilities 必须是对象"},
      {"capabilities array", [](Json& d) { d["capabilities"] = Json::array(); }, "capabilities 必须是对象"},
      {"capability not boolean, sorted",
       [](Json& d) { d["capabilities"] = Json{{"zeta", 1}, {"alpha", "yes"}}; },
       "capabilities.alpha 必须是布尔值"},
      {"retry without arg",
       [](Json& d) { d["capabilities"]["retryFailures"] = true; },
       "capabilities.retryFailures=true 时必须声明 retryFailures.arg"},
      {"retry single hyphen",
       [](Json& d) {
         // The capability has to be on for this check to matter. "-r" begins with a single hyphen
         // and is treated like a missing argument, with the same message.
         d["capabilities"]["retryFailures"] = true;
         d["retryFailures"] = Json{{"arg", "-r"}};
       },
       "capabilities.retryFailures=true 时必须声明 retryFailures.arg"},
      {"guide missing", [](Json& d) { d["type"] = "hybrid"; }, "guide 文件不存在或路径越界："},
      {"guide number beside a valid guidePath",
       [](Json& d) {
         // A guide of the wrong type is not skipped in favour of guidePath, although guide.md
         // exists. The number yields no text, so nothing follows the colon in the message.
         d["type"] = "guide";
         d["guide"] = 3;
         d["guidePath"] = "guide.md";
       },
       "guide 文件不存在或路径越界："},
      {"guide outside", [](Json& d) { d["type"] = "guide"; d["guide"] = "../outside.md"; },
       "guide 文件不存在或路径越界：../outside.md"},
      {"guide absent file", [](Json& d) { d["type"] = "guide"; d["guide"] = "nothing.md"; },
       "guide 文件不存在或路径越界：nothing.md"},
      {"guide folder", [](Json& d) { d["type"] = "guide"; d["guide"] = "images"; }, "guide 文件不存在或路径越界：images"},
      {"guide assets empty", [](Json& d) { d["guideAssets"] = Json::object(); }, "guideAssets 必须是非空对象"},
      {"guide assets array", [](Json& d) { d["guideAssets"] = Json::array({1}); }, "guideAssets 必须是非空对象"},
      {"guide asset name no URL", [&](Json& d) { d["guideAssets"] = Json{{"images/1.png", good_asset}}; },
       "guideAssets URL 无效：images/1.png"},
      {"guide asset not pinned for this provider",
       [&](Json& d) { d["guideAssets"] = Json{{test::pinned_image_url("1.png"), good_asset}}; },
       "guideAssets URL 不在允许的不可变仓库范围：" + test::pinned_image_url("1.png")},
      {"fields object", [](Json& d) { d["fields"] = Json::object(); }, "fields 必须是数组"},
      {"field not object", [](Json& d) { d["fields"] = Json::array({"url"}); }, "fields[0] 必须是对象"},
      {"field name digit", [](Json& d) { d["fields"] = Json::array({Json{{"name", "1url"}}}); }, "fields[0].name 不合法"},
      {"field name missing", [](Json& d) { d["fields"] = Json::array({Json{{"arg", "--x"}}}); }, "fields[0].name 不合法"},
      {"field name repeated",
       [](Json& d) { d["fields"] = Json::array({Json{{"name", "url"}}, Json{{"name", "url"}}}); },
       "字段名重复：url"},
      {"field type",
       [](Json& d) { d["fields"] = Json::array({Json{{"name", "a"}, {"type", 5}}, Json{{"name", "b"}, {"type", "date"}}}); },
       "fields[1].type 不支持：date"},
      {"actions object", [](Json& d) { d["actions"] = Json::object(); }, "actions 必须是数组"},
      {"actions empty", [](Json& d) { d["actions"] = Json::array(); }, "非教程型 Provider 至少需要一个 action"},
      {"actions null, hybrid",
       [](Json& d) {
         // The guide is valid here so that parsing gets past the guide check. Null actions then
         // count as none, and a hybrid provider needs at least one just as an automation provider
         // does.
         d["type"] = "hybrid";
         d["guide"] = "guide.md";
         d["actions"] = nullptr;
       },
       "非教程型 Provider 至少需要一个 action"},
      {"action not object", [](Json& d) { d["actions"] = Json::array({"export"}); }, "actions[0] 必须是对象"},
      {"action id digit", [](Json& d) { d["actions"][0]["id"] = "9"; }, "actions[0].id 不合法"},
      {"action id repeated", [](Json& d) { d["actions"].push_back(d["actions"][0]); }, "动作 ID 重复：export"},
      {"action label blank",
       [](Json& d) { d["actions"].push_back(Json{{"id", "b"}, {"label", " \t"}}); },
       "actions[1].label 不能为空"},
      {"action kind", [](Json& d) { d["actions"][0]["kind"] = "delete"; }, "actions[0].kind 不支持：delete"},
      {"action args null", [](Json& d) { d["actions"][0]["args"] = nullptr; }, "actions[0].args 必须是字符串数组"},
      {"action args mixed", [](Json& d) { d["actions"][0]["args"] = Json::array({"--a", 1}); },
       "actions[0].args 必须是字符串数组"},
      {"no script anywhere", [](Json& d) { d.erase("script"); }, "actions[0].script 不能为空"},
      {"scan capability without scan action",
       [](Json& d) { d["capabilities"]["scanToc"] = true; },
       "capabilities.scanToc=true 时必须提供 scan action"},
      {"provider script missing", [](Json& d) { d["script"] = "missing.py"; }, "Provider 脚本不存在或越界：missing.py"},
      {"action falls back to a script that is no text",
       [](Json& d) { d["script"] = 7; },
       "actions[0].script 不能为空"},
  };
  // Each case changes a fresh definition, so no fault carries over into the next one.
  for (const auto& c : cases) {
    Json definition = automation_definition("demo");
    c.change(definition);
    const auto result = parse(definition);
    // The error may be read only after a refusal is certain, so a definition that is wrongly
    // accepted ends the test here. A wrong message only marks a failure and lets the remaining
    // cases run.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// The counterpart of the refusals: values close to a limit, or of an unexpected type, that must
// still parse. A numeric action kind passes, for example, while the unknown text "delete" is
// refused.
TEST_F(ManifestTest, AcceptsWhatTheRulesAllow) {
  const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
      {"action kind number", [](Json& d) { d["actions"][0]["kind"] = 4; }},
      {"field type number counts as text", [](Json& d) { d["fields"] = Json::array({Json{{"name", "a"}, {"type", 4}}}); }},
      {"single-character field and action", [](Json& d) {
         // One character is enough for a field name and an action id, whereas a provider id of one
         // character is refused.
         d["fields"] = Json::array({Json{{"name", "u"}}});
         d["actions"][0]["id"] = "e";
       }},
      {"fields null", [](Json& d) { d["fields"] = nullptr; }},
      {"retry arg of two hyphens", [](Json& d) {
         // Two hyphens with nothing after them already satisfy the check that "-r" fails.
         d["capabilities"]["retryFailures"] = true;
         d["retryFailures"] = Json{{"arg", "--"}};
       }},
      {"scan action by id", [](Json& d) {
         // The id alone makes this a scan action, since no kind is given. It also names no script
         // and relies on the one of the provider.
         d["capabilities"]["scanToc"] = true;
         d["actions"].push_back(Json{{"id", "scan"}, {"label", "扫描"}});
       }},
      {"scan action by kind", [](Json& d) {
         // The action keeps its id "export" and counts as the scan action through its kind.
         d["capabilities"]["scanToc"] = true;
         d["actions"][0]["kind"] = "scan";
       }},
      {"guide with guidePath", [](Json& d) {
         // With guide erased, guidePath is the one member left that can name the document a guide
         // provider must have.
         d = guide_definition("demo");
         d.erase("guide");
         d["guidePath"] = "guide.md";
       }},
      {"guide needs no action and no scan", [](Json& d) {
         // The same capability is refused in an automation provider that has no scan action.
         d = guide_definition("demo");
         d["capabilities"]["scanToc"] = true;
       }},
  };
  for (const auto& [name, change] : cases) {
    // The changes for guide providers throw this definition away and put their own in its place.
    Json definition = automation_definition("demo");
    change(definition);
    const auto result = parse(definition);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(result) << name << ": " << result.error();
  }

  // A provider id may begin with a digit, unlike a field name.
  const auto numbered = root_.mkdir("0demo");
  test::write_provider(numbered, automation_definition("0demo"));
  EXPECT_TRUE(parse(automation_definition("0demo"), numbered));
}

// The first parse leaves most optional members out to show the defaults and derived values. The
// second states two of them to show that given values win.
TEST_F(ManifestTest, FillsTheHostMembersAndPassesTheRestThrough) {
  Json definition = automation_definition("demo");
  definition["platform"] = "demo-platform";
  definition["trustLevel"] = "community";
  definition["status"] = "beta";
  // Each flag has exactly one candidate here: doc_url offers "--url" for the address and output
  // offers "--out" for the folder. That is why both can be inferred further down.
  definition["fields"] = Json::array({Json{{"name", "doc_url"}, {"arg", "--url"}},
                                      Json{{"name", "output"}, {"type", "directory"}, {"arg", "--out"}}});
  // This action names its own script while the first one names none, so the result shows both ways
  // an action gets its script.
  definition["actions"].push_back(Json{{"id", "scan"}, {"label", "扫描"}, {"script", "scan.py"}});
  // An empty file will do, since the script is looked up and not read for its content.
  write_text(dir_ / "scan.py", "");

  // The kind is "bundled" but the entry stays null, so only sourceKind changes; script texts keep
  // the "provider:" prefix.
  const auto manifest = parse(definition, dir_, nullptr, "bundled");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ((*manifest)["id"], "demo");
  EXPECT_EQ((*manifest)["sourceKind"], "bundled");
  EXPECT_EQ((*manifest)["trustLevel"], "community");
  EXPECT_EQ((*manifest)["status"], "beta");
  // An absent templateId becomes an empty text instead of staying absent.
  EXPECT_EQ((*manifest)["templateId"], "");
  EXPECT_EQ((*manifest)["platform"], "demo-platform");
  // The definition names no guide, so the text comes from README.md.
  EXPECT_EQ((*manifest)["guideMarkdown"], "# 说明\n");
  // The plugin members are present even without a plugin, with empty values and false, so a reader
  // of the manifest finds them in either case.
  EXPECT_EQ((*manifest)["pluginId"], "");
  EXPECT_EQ((*manifest)["pluginVersion"], "");
  EXPECT_EQ((*manifest)["pluginPermissions"], Json::array());
  EXPECT_EQ((*manifest)["pluginVerified"], false);
  // The text is built from the prefix, the provider id and the path inside the folder: provider,
  // demo, main.py.
  EXPECT_EQ((*manifest)["script"], "provider:demo:main.py");
  // The first action has no script of its own and receives the resolved script of the provider.
  EXPECT_EQ((*manifest)["actions"][0]["script"], "provider:demo:main.py");
  EXPECT_EQ((*manifest)["actions"][1]["script"], "provider:demo:scan.py");
  EXPECT_EQ((*manifest)["urlParam"], "--url");
  EXPECT_EQ((*manifest)["outputParam"], "--out");
  // With noUrl left out, it follows from urlParam: a flag was found, so the provider does take a
  // URL.
  EXPECT_EQ((*manifest)["noUrl"], false);
  // Unlike the members above, ui gets no default when the definition has none.
  EXPECT_FALSE(manifest->contains("ui"));

  // An object is returned as it is, not turned into text or replaced by the empty default.
  definition["templateId"] = Json{{"kind", "export"}};
  // The stated value stands even though the fields still offer "--url" as a candidate.
  definition["noUrl"] = true;
  const auto stated = parse(definition);
  ASSERT_TRUE(stated);
  EXPECT_EQ((*stated)["templateId"], Json({{"kind", "export"}}));
  EXPECT_EQ((*stated)["noUrl"], true);
}

// These are automation providers, for which the guide is optional. A guide that cannot be read
// leaves the text empty here, while the same fault makes a guide provider invalid.
TEST_F(ManifestTest, ReadsTheGuideDocumentOnlyWhenItCanBeShown) {
  // A failed parse returns "?", which matches none of the expected texts. ASSERT_TRUE is not
  // possible in here because it returns without a value and this lambda must return a string.
  const auto markdown_of = [&](const std::function<void(Json&)>& change) {
    Json definition = automation_definition("demo");
    change(definition);
    const auto manifest = parse(definition);
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest ? (*manifest)["guideMarkdown"].get<std::string>() : "?";
  };
  EXPECT_EQ(markdown_of([](Json&) {}), "# 说明\n");
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = "guide.md"; }), "# 教程\n");
  EXPECT_EQ(markdown_of([](Json& d) { d["guidePath"] = "guide.md"; }), "# 教程\n");
  // A guide of the wrong type hides a valid guidePath here too, and the README is used instead.
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = 5; d["guidePath"] = "guide.md"; }), "# 说明\n");
  // A guide that is named but unusable gives an empty text. The README is not used in its place,
  // although it exists.
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = "../outside.md"; }), "");
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = "nothing.md"; }), "");

  // 524'288 bytes is 512 * 1024 and is still read in full, whereas the larger file below yields
  // nothing rather than a shortened text.
  write_text(dir_ / "exact.md", std::string(524'288, 'x'));
  write_text(dir_ / "large.md", std::string(600'000, 'x'));
  // The byte e9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte sequence that
  // is missing here, so the file is not valid UTF-8.
  write_text(dir_ / "latin1.md", "caf\xe9");
  // The link points to a readable guide in the same folder, so an empty answer can only come from
  // its being a link.
  std::filesystem::create_symlink(dir_ / "guide.md", dir_ / "linked.md");
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = "exact.md"; }).size(), 524'288u);
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = "large.md"; }), "");
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = "latin1.md"; }), "");
  EXPECT_EQ(markdown_of([](Json& d) { d["guide"] = "linked.md"; }), "");

  // The README goes last because the checks above depend on it. Without it, a definition that
  // names no guide still parses.
  std::filesystem::remove(dir_ / "README.md");
  EXPECT_EQ(markdown_of([](Json&) {}), "");
}

// When the provider names no script, its own script member is derived from the actions, but only
// if they all agree on one.
TEST_F(ManifestTest, GivesTheProviderTheOneCommonScriptOfItsActions) {
  write_text(dir_ / "other.py", "");
  Json same = automation_definition("demo");
  // Without this the script of the provider would be used, and the actions would not decide
  // anything.
  same.erase("script");
  same["actions"][0]["script"] = "main.py";
  same["actions"].push_back(Json{{"id", "again"}, {"label", "再次导出"}, {"script", "main.py"}});
  const auto common = parse(same);
  ASSERT_TRUE(common) << common.error();
  EXPECT_EQ((*common)["script"], "provider:demo:main.py");

  // Two existing but different scripts are no error: the actions stay valid and the provider just
  // has no script in common.
  same["actions"][1]["script"] = "other.py";
  const auto differing = parse(same);
  ASSERT_TRUE(differing) << differing.error();
  EXPECT_EQ((*differing)["script"], "");

  // With no actions there is nothing to agree on, so the script is empty, and no empty actions
  // member is added either.
  const auto guide = parse(guide_definition("demo"));
  ASSERT_TRUE(guide) << guide.error();
  EXPECT_EQ((*guide)["script"], "");
  EXPECT_FALSE(guide->contains("actions"));
}

// The same URL for 1.png is refused for the provider demo, so the permitted range depends on the
// provider id.
TEST_F(ManifestTest, AcceptsPinnedGuideAssetsOfFeishuImport) {
  Json definition = guide_definition("feishu-import");
  // A guide provider needs its document on disk, and the one written by the fixture lies in the
  // demo folder.
  write_text(feishu_ / "guide.md", "![](" + test::pinned_image_url("1.png") + ")");
  definition["guideAssets"] = Json{{test::pinned_image_url("1.png"),
                                    Json{{"mime", "image/png"}, {"bytes", 10}, {"sha256", std::string(64, 'c')}}}};
  EXPECT_TRUE(parse(definition, feishu_));

  // This entry lacks sha256 and declares zero bytes. One such entry is enough to refuse the
  // definition, even with a correct one beside it.
  definition["guideAssets"][test::pinned_image_url("2.png")] = Json{{"mime", "image/png"}, {"bytes", 0}};
  const auto refused = parse(definition, feishu_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "guideAssets 条目必须精确声明 mime/bytes/sha256");

  // The incomplete entry has to go first, otherwise its error could be reported in place of the
  // URL error expected next.
  definition["guideAssets"].erase(test::pinned_image_url("2.png"));
  // The copied entry is known to be accepted, which leaves the image name 21.png as the only
  // fault.
  definition["guideAssets"][test::pinned_image_url("21.png")] = definition["guideAssets"][test::pinned_image_url("1.png")];
  EXPECT_EQ(parse(definition, feishu_).error(),
            "guideAssets URL 不在允许的不可变仓库范围：" + test::pinned_image_url("21.png"));
}

// Adds a plugin tree to the temporary folder of the base fixture, whose constructor has already
// run when this one starts.
class PluginManifestTest : public ManifestTest {
 protected:
  PluginManifestTest() {
    plugin_root_ = root_.mkdir("plugin");
    // The last part is still demo, as the folder name check applies to plugin providers too. No
    // mkdir is called for the nested folders, so write_text has to create missing parents.
    provider_dir_ = plugin_root_ / "providers" / "demo";
    write_text(provider_dir_ / "main.py", "");
    // All the pages exist, so each refusal has another cause: other.html is not the declared page,
    // page.htm has the wrong extension and stray.html lies outside the plugin.
    write_text(plugin_root_ / "ui" / "index.html", "<!doctype html>");
    write_text(plugin_root_ / "ui" / "other.html", "<!doctype html>");
    write_text(plugin_root_ / "ui" / "page.htm", "<!doctype html>");
    write_text(root_.path() / "stray.html", "<!doctype html>");
    entry_.plugin_id = "demo-plugin";
    entry_.plugin_version = "1.2.0";
    entry_.plugin_root = plugin_root_;
    entry_.permissions = {"process", "network"};
    // This path counts from the plugin root, whereas the entry in a definition counts from the
    // provider folder.
    entry_.ui_entry = "ui/index.html";
  }

  // Puts the given ui into a valid definition, so that a refusal can only come from the ui.
  Result<Json> parse_custom(const Json& ui) const {
    Json definition = automation_definition("demo");
    definition["ui"] = ui;
    return parse(definition, provider_dir_, &entry_, "plugin");
  }

  std::filesystem::path plugin_root_;
  std::filesystem::path provider_dir_;
  PluginProviderEntry entry_;
};

// Passing an entry fills the plugin members that are empty for other providers and sets
// pluginVerified to true.
TEST_F(PluginManifestTest, CarriesThePluginAndItsPathRelativeCommandTexts) {
  const auto manifest = parse(automation_definition("demo"), provider_dir_, &entry_, "plugin");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ((*manifest)["sourceKind"], "plugin");
  EXPECT_EQ((*manifest)["pluginId"], "demo-plugin");
  EXPECT_EQ((*manifest)["pluginVersion"], "1.2.0");
  EXPECT_EQ((*manifest)["pluginPermissions"], Json::array({"process", "network"}));
  EXPECT_EQ((*manifest)["pluginVerified"], true);
  // The path starts at the plugin root and not at the provider folder, which is why
  // providers/demo/ appears in it.
  EXPECT_EQ((*manifest)["script"], "plugin:demo-plugin:providers/demo/main.py");
}

TEST_F(PluginManifestTest, AcceptsOnlyTheDeclaredCustomPageOfThePlugin) {
  // From providers/demo two steps up lead to the plugin root, so the entry means ui/index.html,
  // which equals the declared page.
  const auto custom = parse_custom(Json{{"mode", "custom"}, {"entry", "../../ui/index.html"}, {"title", "页面"}});
  ASSERT_TRUE(custom) << custom.error();
  // The ui is rebuilt rather than copied: the title is dropped and the entry is rewritten relative
  // to the plugin root.
  EXPECT_EQ((*custom)["ui"], Json({{"mode", "custom"}, {"entry", "ui/index.html"}}));

  // Three steps up from providers/demo leave the plugin and reach stray.html in the temporary
  // root. Such a path gets the same message as a missing file, while an existing page that is not
  // declared gets its own.
  const struct {
    Json ui;
    std::string error;
  } cases[] = {
      {Json{{"mode", "custom"}}, "自定义 UI 缺少入口"},
      {Json{{"mode", "custom"}, {"entry", 3}}, "自定义 UI 缺少入口"},
      {Json{{"mode", "custom"}, {"entry", "../../ui/missing.html"}}, "自定义 UI 文件不存在或路径越界：../../ui/missing.html"},
      {Json{{"mode", "custom"}, {"entry", "../../../stray.html"}}, "自定义 UI 文件不存在或路径越界：../../../stray.html"},
      {Json{{"mode", "custom"}, {"entry", "../../ui/page.htm"}}, "自定义 UI 文件不存在或路径越界：../../ui/page.htm"},
      {Json{{"mode", "custom"}, {"entry", "../../ui/other.html"}}, "自定义 UI 必须在 plugin.json 的 entrypoints.ui 中显式声明"},
  };
  for (const auto& c : cases) {
    const auto result = parse_custom(c.ui);
    ASSERT_FALSE(result) << c.ui.dump();
    EXPECT_EQ(result.error(), c.error) << c.ui.dump();
  }

  // Other modes, and custom pages of providers-folder providers, are passed through as given.
  const Json other{{"mode", "form"}, {"entry", "x.html"}};
  // No x.html exists anywhere in the tree, so this would fail if the entry were looked up for this
  // mode.
  const auto form = parse_custom(other);
  ASSERT_TRUE(form);
  EXPECT_EQ((*form)["ui"], other);
  Json folder = automation_definition("demo");
  folder["ui"] = Json{{"mode", "custom"}, {"entry", "nothing.html"}};
  const auto unchanged = parse(folder);
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ((*unchanged)["ui"], folder["ui"]);
}

}  // namespace
}  // namespace morvek
