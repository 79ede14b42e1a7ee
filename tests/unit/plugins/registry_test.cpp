// The registry document's checks, its cache and its fetch from loopback servers.
#include "plugins/registry.h"

#include <gtest/gtest.h>

#include <functional>

#include "registry_fixture.h"

namespace morvek {
namespace {

using namespace std::chrono_literals;
using test::registry_entry;
using test::signed_registry;

// The checks accept 64 hex digits; 63 of them, or 64 with one that isn't hex, are refused in the
// table below.
const std::string digest(64, 'a');

// Valid as it stands, without a channel of its own. Each call returns a new object, so a test can
// spoil its copy without touching another's.
Json demo_entry() { return registry_entry("demo", "1.0.0", "https://example.com/demo.morvek-plugin", digest); }

struct RegistryChecksTest : ::testing::Test {
  // Dumps the document to text, because validation takes the raw text and parses it itself. Number
  // types survive the trip: 1.0 is dumped as 1.0 and is read back as a float, not as the integer
  // 1.
  Result<Json> check(const Json& document, std::string_view channel = "stable") {
    return validate_plugin_registry(document.dump(), trust_store, channel);
  }
  // Signs after the entries have been changed, so the signature is right even for a bad entry and
  // the error that comes back is that of the entry rules.
  Result<Json> check_entries(Json entries, std::string_view channel = "stable") {
    return check(signed_registry(std::move(entries), key), channel);
  }
  test::TestKey key;
  // Must stay below key: members are initialised in the order they are declared, and this one
  // reads the public half of key.
  Json trust_store = test::trust_store_with("test-key", key);
  EnvGuard env;
};

// One row of the table: a change that spoils the first entry, or leaves it acceptable, and the
// exact error it must give. local_http turns on the switch for plain HTTP for that row alone.
struct EntryCase {
  const char* what;
  std::function<void(Json&)> change;  // of the first of two valid entries
  const char* error;                  // nullptr: accepted
  bool local_http = false;
};

// Each row compares the whole error text, so it pins both the rule that fires and the id or
// version the message names. In the repeated id row the first entry becomes "other", the id the
// second already has, so the message names "other" instead of "demo".
TEST_F(RegistryChecksTest, EachEntryRuleInItsOrder) {
  const std::vector<EntryCase> cases = {
      {"no id", [](Json& e) { e.erase("id"); }, "插件 ID 不合法："},
      {"upper-case id", [](Json& e) { e["id"] = "Demo"; }, "插件 ID 不合法：Demo"},
      {"not an object", [](Json& e) { e = 5; }, "插件 ID 不合法："},
      {"repeated id", [](Json& e) { e["id"] = "other"; }, "注册表插件 ID 重复：other"},
      {"short version", [](Json& e) { e["version"] = "1.0"; }, "插件版本不合法：1.0"},
      {"no version", [](Json& e) { e.erase("version"); }, "插件版本不合法："},
      {"no name", [](Json& e) { e.erase("name"); }, "注册表插件 demo 缺少字段：name"},
      {"blank description", [](Json& e) { e["description"] = "   "; }, "注册表插件 demo 缺少字段：description"},
      {"ideographic-space publisher", [](Json& e) { e["publisher"] = "\u3000"; },
       "注册表插件 demo 缺少字段：publisher"},
      {"numeric name", [](Json& e) { e["name"] = 1; }, "注册表插件 demo 缺少字段：name"},
      {"unknown permission", [](Json& e) { e["permissions"] = {"process", "root"}; },
       "注册表插件 demo 声明了不支持的权限"},
      {"permissions as text", [](Json& e) { e["permissions"] = "process"; }, "注册表插件 demo 声明了不支持的权限"},
      {"unknown system", [](Json& e) { e["platforms"] = {"linux", "beos"}; },
       "注册表插件 demo 的 platforms 包含不支持的系统"},
      {"numeric system", [](Json& e) { e["platforms"] = {1}; }, "注册表插件 demo 的 platforms 包含不支持的系统"},
      {"short minCoreVersion", [](Json& e) { e["minCoreVersion"] = "1.5"; }, "注册表插件 demo 的 minCoreVersion 无效"},
      {"numeric minCoreVersion", [](Json& e) { e["minCoreVersion"] = 2; }, "注册表插件 demo 的 minCoreVersion 无效"},
      {"capitalised channel", [](Json& e) { e["channel"] = "Stable"; }, "插件发布等级无效：demo"},
      {"no packageUrl", [](Json& e) { e.erase("packageUrl"); }, "插件下载地址无效：demo"},
      {"relative packageUrl", [](Json& e) { e["packageUrl"] = "/plugins/demo.morvek-plugin"; },
       "插件下载地址无效：demo"},
      {"ftp packageUrl", [](Json& e) { e["packageUrl"] = "ftp://example.com/demo"; }, "插件下载地址不安全：demo"},
      {"local http without the switch", [](Json& e) { e["packageUrl"] = "http://localhost:8080/demo"; },
       "插件下载地址不安全：demo"},
      {"http on 127.0.0.2", [](Json& e) { e["packageUrl"] = "http://127.0.0.2/demo"; }, "插件下载地址不安全：demo",
       true},
      {"http on IPv6 loopback", [](Json& e) { e["packageUrl"] = "http://[::1]/demo"; }, "插件下载地址不安全：demo",
       true},
      {"63 digits", [](Json& e) { e["sha256"] = std::string(63, 'a'); }, "插件缺少 SHA-256：demo"},
      {"a letter after f",
       [](Json& e) {
         // The length stays at 64, so only the check of the digits themselves can refuse this
         // value.
         std::string text(64, 'a');
         text.back() = 'g';
         e["sha256"] = text;
       },
       "插件缺少 SHA-256：demo"},
      {"numeric sha256", [](Json& e) { e["sha256"] = 1; }, "插件缺少 SHA-256：demo"},
      {"bad sha256 before a repeated id", [](Json& e) { e["sha256"] = "x"; }, "插件缺少 SHA-256：demo"},

      {"empty minCoreVersion", [](Json& e) { e["minCoreVersion"] = ""; }, nullptr},
      {"null minCoreVersion, permissions and platforms",
       [](Json& e) { e["minCoreVersion"] = e["permissions"] = e["platforms"] = nullptr; }, nullptr},
      {"empty permissions and no platforms", [](Json& e) { e["permissions"] = Json::array(); e.erase("platforms"); },
       nullptr},
      {"upper-case sha256", [](Json& e) { e["sha256"] = std::string(64, 'F'); }, nullptr},
      {"local http with the switch", [](Json& e) { e["packageUrl"] = "http://localhost:8080/demo"; }, nullptr, true},
      {"LOCALHOST with the switch", [](Json& e) { e["packageUrl"] = "http://LOCALHOST/demo"; }, nullptr, true},
      {"127.0.0.1 with the switch", [](Json& e) { e["packageUrl"] = "http://127.0.0.1/demo"; }, nullptr, true},
  };
  for (const auto& c : cases) {
    // Set or cleared anew for each row, since the environment outlives a row: without the else
    // branch, a row with local_http would leave the switch on for the rows after it.
    if (c.local_http) env.set("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP", "");
    else env.unset("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP");
    // Both entries are built afresh in the loop, so a row's change is gone before the next. Only
    // the first is altered; the second stays valid and serves as the partner for the repeated id.
    Json first = demo_entry();
    Json second = registry_entry("other", "2.0.0", "https://example.com/other", digest);
    c.change(first);
    const auto checked = check_entries(Json::array({first, second}));
    if (c.error) {
      // error() may be read only when there is no value. A document accepted by mistake is
      // compared as "accepted", so the failure shows what happened and the remaining rows still
      // run.
      EXPECT_EQ(checked ? std::string("accepted") : checked.error(), c.error) << c.what;
    } else {
      EXPECT_TRUE(checked.has_value()) << c.what << ": " << (checked ? std::string() : checked.error());
    }
  }
}

// Three entries tell absent, present and null apart. Checked as "experimental", the unmarked entry
// takes that channel, the marked one keeps "stable", and the null stays null because the member
// exists. Unknown members and generatedAt come through as well.
TEST_F(RegistryChecksTest, ChannelsAreFilledInOnlyWhereAbsent) {
  Json unmarked = demo_entry();
  Json marked = registry_entry("marked", "1.0.0", "https://example.com/m", digest);
  marked["channel"] = "stable";
  Json nulled = registry_entry("nulled", "1.0.0", "https://example.com/n", digest);
  nulled["channel"] = nullptr;
  nulled["extra"] = {{"kept", true}};
  const auto checked = check_entries(Json::array({unmarked, marked, nulled}), "experimental");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ((*checked)["plugins"][0]["channel"], "experimental");
  EXPECT_EQ((*checked)["plugins"][1]["channel"], "stable");
  EXPECT_TRUE((*checked)["plugins"][2]["channel"].is_null());
  EXPECT_EQ((*checked)["plugins"][2]["extra"], Json({{"kept", true}}));
  EXPECT_EQ((*checked)["generatedAt"], "2026-03-01T08:00:00+00:00");
}

TEST_F(RegistryChecksTest, DocumentFormatAndSignature) {
  // A registry that lists no plugins is valid.
  EXPECT_TRUE(check_entries(Json::array()).has_value());

  // Signed as it stands, but 1.0 is not the integer 1.
  Json fractional = signed_registry(Json::array(), key, {{"formatVersion", 1.0}});
  EXPECT_EQ(check(fractional).error(), "插件注册表格式无效");
  EXPECT_EQ(check(signed_registry(Json::array(), key, {{"formatVersion", "1"}})).error(), "插件注册表格式无效");
  // The signature is good here, but plugins is an object where a list is needed, so the format
  // error is expected.
  EXPECT_EQ(check(signed_registry(Json::object(), key)).error(), "插件注册表格式无效");
  EXPECT_EQ(check(Json::array()).error(), "插件注册表格式无效");
  // Calls the validation directly, because broken text can't be held in a Json value and passed
  // through check. Only the start is compared; the parser's own message follows it.
  EXPECT_TRUE(validate_plugin_registry("{]", trust_store, "stable").error().starts_with("插件注册表不是有效 JSON："));

  // Has the right format and lacks only the signature, which shows that a missing signature gets
  // its own message and isn't reported as a bad format.
  Json unsigned_document{{"formatVersion", 1}, {"plugins", Json::array()}};
  EXPECT_EQ(check(unsigned_document).error(), "插件内容没有有效的 Ed25519 签名");
  // This key's id is not in the trust store, so verification ends at the key lookup and names the
  // id.
  test::TestKey stranger;
  EXPECT_EQ(check(signed_registry(Json::array({demo_entry()}), stranger, {}, "stranger")).error(),
            "签名密钥不受信任：stranger");

  // The signature covers members the registry rules know nothing of, so even an added note breaks
  // it.
  Json edited = signed_registry(Json::array({demo_entry()}), key);
  edited["note"] = "added after signing";
  EXPECT_EQ(check(edited).error(), "插件签名校验失败，文件可能已被篡改");
  Json moved = signed_registry(Json::array({demo_entry()}), key);
  moved["plugins"][0]["packageUrl"] = "https://elsewhere.example/evil";
  EXPECT_EQ(check(moved).error(), "插件签名校验失败，文件可能已被篡改");
  // The signature comes before the entries: a forged document with a bad entry is reported
  // by its signature.
  Json forged = signed_registry(Json::array({demo_entry()}), stranger, {}, "stranger");
  // With a good signature this value would give the SHA-256 error for demo. It is also changed
  // after signing, yet the unknown key is what gets reported.
  forged["plugins"][0]["sha256"] = "x";
  EXPECT_EQ(check(forged).error(), "签名密钥不受信任：stranger");
}

// The brackets balance, so the text is well-formed and its depth is the reason for refusal. It has
// no signature either, but the JSON error has to come first. The call must return an error instead
// of running out of stack.
TEST_F(RegistryChecksTest, ADeeplyNestedDocumentIsRefusedAsJson) {
  const std::size_t depth = 200'000;
  const std::string body = R"({"formatVersion":1,"plugins":[],"x":)" + std::string(depth, '[') +
                           std::string(depth, ']') + "}";
  const auto checked = validate_plugin_registry(body, trust_store, "stable");
  ASSERT_FALSE(checked.has_value());
  EXPECT_TRUE(checked.error().starts_with("插件注册表不是有效 JSON：")) << checked.error();
}

// The times are passed in, so nothing has to wait. An age of 299.999 s counts as 299 whole seconds
// and still answers; at exactly 300 s the entry no longer does. Each channel has its own entry.
TEST(RegistryCacheTest, AnEntryAnswersForWholeSecondsBelow300) {
  RegistryCache cache;
  const auto stored = std::chrono::steady_clock::now();
  EXPECT_FALSE(cached_plugin_registry(cache, "stable", stored).has_value());
  store_plugin_registry(cache, "stable", Json{{"n", 1}}, stored);
  EXPECT_EQ(cached_plugin_registry(cache, "stable", stored + 299s + 999ms), Json({{"n", 1}}));
  EXPECT_FALSE(cached_plugin_registry(cache, "stable", stored + 300s).has_value());
  EXPECT_FALSE(cached_plugin_registry(cache, "experimental", stored).has_value());

  // What the cache hands out is a copy: changing it must not alter what the next caller gets.
  auto copy = cached_plugin_registry(cache, "stable", stored);
  (*copy)["n"] = 2;
  EXPECT_EQ(cached_plugin_registry(cache, "stable", stored), Json({{"n", 1}}));
}

// Adds nothing to the base and only gives these tests a suite name of their own.
class RegistryFetchTest : public test::RegistryTest {};

// The clock is the fixture's now, moved by hand. Loaded at 0 s, the document still answers at 299
// s; a forced refresh then makes request two. At 598 s that copy is 299 s old and answers, and at
// 599 s it is 300 s old, so request three follows.
TEST_F(RegistryFetchTest, CachedForFiveMinutesUnlessRefreshed) {
  publish("stable", signed_registry(Json::array({demo_entry()}), store.key));
  const auto first = fetch("stable");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)["plugins"][0]["channel"], "stable");
  EXPECT_EQ(registry_requests("stable"), 1u);

  now += 299s;
  EXPECT_EQ(fetch("stable"), *first);
  // The count is what proves the cache was used, since a second download would return an equal
  // document.
  EXPECT_EQ(registry_requests("stable"), 1u);
  EXPECT_TRUE(fetch("stable", true).has_value());
  EXPECT_EQ(registry_requests("stable"), 2u);

  // The refreshed document was stored at its own time, so it answers for 300 s from then.
  now += 299s;
  EXPECT_TRUE(fetch("stable").has_value());
  EXPECT_EQ(registry_requests("stable"), 2u);
  now += 1s;
  EXPECT_TRUE(fetch("stable").has_value());
  EXPECT_EQ(registry_requests("stable"), 3u);
}

// The server keeps sending broken text after the failed refresh and now does not move. The last
// fetch can therefore succeed only from the cached document, so a failure must neither clear nor
// replace it.
TEST_F(RegistryFetchTest, AFailedFetchLeavesTheCachedDocument) {
  publish("stable", signed_registry(Json::array({demo_entry()}), store.key));
  const auto good = fetch("stable");
  ASSERT_TRUE(good.has_value()) << good.error();
  publish_text("stable", "not json");
  EXPECT_TRUE(fetch("stable", true).error().starts_with("插件注册表不是有效 JSON："));
  EXPECT_EQ(fetch("stable"), *good);
}

TEST_F(RegistryFetchTest, ChannelsAddressesAndTheLocalHttpSwitch) {
  // Channel names are matched exactly, capitals included, and an unknown one is refused with or
  // without a refresh.
  EXPECT_EQ(fetch("Stable").error(), "未知插件发布等级：Stable");
  EXPECT_EQ(fetch("beta", true).error(), "未知插件发布等级：beta");

  const Json document = signed_registry(Json::array({demo_entry()}), store.key);
  const std::string path = publish("experimental", document);
  const auto experimental = fetch("experimental");
  ASSERT_TRUE(experimental.has_value()) << experimental.error();
  // The published entry has no channel, so it takes the one that was asked for.
  EXPECT_EQ((*experimental)["plugins"][0]["channel"], "experimental");
  const auto lines = servers().requests();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(" Morvek-Plugin-Manager")) << lines.back();

  // The same plain HTTP address is tried twice, first refused and then accepted once the switch is
  // set. It serves the document published for experimental, yet its entry comes back as "stable",
  // because the channel follows the request and not the address.
  env.set("MORVEK_PLUGIN_REGISTRY_URL", servers().http_url(path));
  EXPECT_EQ(fetch("stable").error(), "远程内容地址不安全");
  env.set("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP", "");
  const auto local = fetch("stable");
  ASSERT_TRUE(local.has_value()) << local.error();
  EXPECT_EQ((*local)["plugins"][0]["channel"], "stable");

  // From here on each fetch forces a refresh: the stable document is now cached and would
  // otherwise answer in place of the new address.
  env.set("MORVEK_PLUGIN_REGISTRY_URL", "");
  EXPECT_FALSE(fetch("stable", true).has_value());
  env.set("MORVEK_PLUGIN_REGISTRY_URL", servers().https_url("/status/404"));
  EXPECT_EQ(fetch("stable", true).error(), "GitHub 返回 HTTP 404");
  // 4194305 is 4 × 1024 × 1024 + 1, one more than 4 MiB.
  env.set("MORVEK_PLUGIN_REGISTRY_URL", servers().https_url("/fixed/4194305"));
  EXPECT_EQ(fetch("stable", true).error(), "远程内容超过大小限制");

  // Without the variable the built-in address is used.
  env.unset("MORVEK_PLUGIN_REGISTRY_URL");
  // Points the built-in address at the loopback server, so the fallback can be tried without
  // leaving the machine.
  source.stable_url = servers().https_url(path);
  EXPECT_TRUE(fetch("stable", true).has_value());
}

}  // namespace
}  // namespace morvek
