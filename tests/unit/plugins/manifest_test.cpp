/*
 * Checks the rules for plugin ids, versions and whole manifests, together with the exact error
 * texts. Ids and versions are tried as lists of accepted and refused strings. For manifests, each
 * case changes one valid manifest from test_manifest and passes it to validate_plugin_manifest.
 * Everything happens in memory, without files or signatures.
 */
#include "plugins/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_packages.h"

namespace morvek {
namespace {

// Gives success a text of its own, so accepted and refused input can share one table and a
// mismatch prints the actual message.
std::string error_of(const Status& status) { return status ? std::string("ok") : status.error(); }

TEST(PluginId, FollowsTheIdRule) {
  // The shortest and longest accepted ids have 2 and 64 characters; the list below refuses 1 and
  // 65. A digit may come first, while a hyphen or underscore may only follow.
  for (const std::string& id : std::vector<std::string>{"ab", "0x", "a-", "a_b", std::string(64, 'a')})
    EXPECT_TRUE(validate_plugin_id(id)) << id;
  // The message must end with the id exactly as given, even for the last entry, which stops in the
  // middle of a UTF-8 sequence.
  for (const std::string& id : std::vector<std::string>{"a", std::string(65, 'a'), "_ab", "-ab", "Ab", "a.b", "a b", "飞书", "", "a\xC3"})
    EXPECT_EQ(error_of(validate_plugin_id(id)), "插件 ID 不合法：" + id) << id;
}

TEST(PluginVersion, IsASemanticVersion) {
  // Each number has to fit 64 unsigned bits: 18446744073709551615 is 2^64 - 1 and passes, and one
  // more is refused below.
  for (const char* version : {"1.2.3", "1.2.3-beta.1", "1.2.3+build.5", "0.0.0", "1.0.0-rc.1+meta",
                              "18446744073709551615.0.0"})
    EXPECT_TRUE(validate_plugin_version(version)) << version;
  // Spaces around a version are not trimmed away but make it invalid. A leading zero is refused
  // both in the main numbers (01.2.3) and in a numeric pre-release part (1.2.3-01).
  for (const char* version : {"1.2", "01.2.3", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3-01", "1.2.3+",
                              "18446744073709551616.0.0", "1.2.3.4", ""})
    EXPECT_EQ(error_of(validate_plugin_version(version)), std::string("插件版本不合法：") + version) << version;
}

// Checks stop at the first broken rule, so the order of the rules is part of what is tested. With
// id "A" and no entrypoints the id is reported; with name and publisher both missing, only name
// is.
TEST(Manifest, EveryRuleHasItsMessageAndTheFirstFailureDecides) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;
  };
  // schemaVersion must be the integer 1, so 1.0 and "1" fail just like 2. Optional members are
  // more lenient: null counts as absent for ui, permissions and core.minVersion, and a core that
  // is not an object is accepted. Required texts must hold more than white space, and the
  // ideographic space U+3000 counts as such.
  const Case cases[] = {
      {"valid with members of its own", [](Json& m) { m["homepage"] = "https://example.org"; }, "ok"},
      {"not an object", [](Json& m) { m = Json::array(); }, "plugin.json 必须是对象"},
      {"schema 1.0", [](Json& m) { m["schemaVersion"] = 1.0; }, "只支持 plugin schemaVersion=1"},
      {"schema text", [](Json& m) { m["schemaVersion"] = "1"; }, "只支持 plugin schemaVersion=1"},
      {"schema 2", [](Json& m) { m["schemaVersion"] = 2; }, "只支持 plugin schemaVersion=1"},
      {"schema missing", [](Json& m) { m.erase("schemaVersion"); }, "只支持 plugin schemaVersion=1"},
      {"numeric id", [](Json& m) { m["id"] = 12; }, "插件 ID 不合法："},
      {"bad id before missing entrypoints", [](Json& m) { m["id"] = "A"; m.erase("entrypoints"); }, "插件 ID 不合法：A"},
      {"missing version", [](Json& m) { m.erase("version"); }, "插件版本不合法："},
      {"blank name", [](Json& m) { m["name"] = "   "; }, "插件缺少字段：name"},
      {"ideographic space name", [](Json& m) { m["name"] = "\u3000\t"; }, "插件缺少字段：name"},
      {"name and publisher missing", [](Json& m) { m.erase("name"); m.erase("publisher"); }, "插件缺少字段：name"},
      {"description a number", [](Json& m) { m["description"] = 1; }, "插件缺少字段：description"},
      {"entrypoints missing", [](Json& m) { m.erase("entrypoints"); }, "插件缺少 entrypoints"},
      {"entrypoints array", [](Json& m) { m["entrypoints"] = Json::array(); }, "插件缺少 entrypoints"},
      {"providers empty", [](Json& m) { m["entrypoints"]["providers"] = Json::array(); }, "插件至少需要声明一个 Provider 入口"},
      {"providers a string", [](Json& m) { m["entrypoints"]["providers"] = "p.json"; }, "插件至少需要声明一个 Provider 入口"},
      {"provider a number", [](Json& m) { m["entrypoints"]["providers"] = {"a.json", 5}; }, "Provider 入口必须是字符串"},
      {"provider climbing out", [](Json& m) { m["entrypoints"]["providers"] = {"../x/provider.json"}; },
       "Provider 入口包含非法路径段：../x/provider.json"},
      {"ui null", [](Json& m) { m["entrypoints"]["ui"] = nullptr; }, "ok"},
      {"ui a number", [](Json& m) { m["entrypoints"]["ui"] = 5; }, "自定义 UI 入口必须是字符串"},
      {"ui with a backslash", [](Json& m) { m["entrypoints"]["ui"] = "ui\\a.html"; },
       "自定义 UI 入口必须是 POSIX 相对路径：ui\\a.html"},
      {"permissions empty", [](Json& m) { m["permissions"] = Json::array(); }, "ok"},
      {"permissions null", [](Json& m) { m["permissions"] = nullptr; }, "ok"},
      {"permission as a string", [](Json& m) { m["permissions"] = "network"; }, "插件声明了不支持的权限"},
      {"permission with capital", [](Json& m) { m["permissions"] = {"Network"}; }, "插件声明了不支持的权限"},
      {"permission and a number", [](Json& m) { m["permissions"] = {"network", 1}; }, "插件声明了不支持的权限"},
      {"core a string", [](Json& m) { m["core"] = "x"; }, "ok"},
      {"core empty", [](Json& m) { m["core"] = Json::object(); }, "ok"},
      {"minVersion null", [](Json& m) { m["core"] = {{"minVersion", nullptr}}; }, "ok"},
      {"minVersion 1.0", [](Json& m) { m["core"] = {{"minVersion", "1.0"}}; }, "core.minVersion 必须是语义化版本号"},
      {"minVersion number", [](Json& m) { m["core"] = {{"minVersion", 1}}; }, "core.minVersion 必须是语义化版本号"},
      {"platforms repeated", [](Json& m) { m["platforms"] = {"win32", "win32"}; }, "ok"},
      {"platforms empty", [](Json& m) { m["platforms"] = Json::array(); }, "ok"},
      {"platform windows", [](Json& m) { m["platforms"] = {"windows"}; }, "platforms 包含不支持的系统"},
      {"platform Win32", [](Json& m) { m["platforms"] = {"Win32"}; }, "platforms 包含不支持的系统"},
  };
  for (const auto& c : cases) {
    // Built anew for every case, since a change may erase members or even replace the whole value
    // with an array.
    Json manifest = test::test_manifest("demo", "1.0.0");
    c.change(manifest);
    EXPECT_EQ(error_of(validate_plugin_manifest(manifest)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace morvek
