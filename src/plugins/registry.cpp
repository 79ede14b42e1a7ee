/*
 * Fetches a channel's plugin registry, proves it and caches it. A fetch answers from the cache
 * when it may; otherwise it resolves the address, downloads the body under the URL policy,
 * validates it and stores the result, so it caches only documents that passed. Validation goes
 * from the whole to the parts: parsing, format, signature, then the entries, and last the filling
 * in of missing channels. The cache's mutex is taken and released inside the two cache functions.
 */
#include "plugins/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "net/fetch.h"
#include "net/url.h"
#include "net/url_policy.h"
#include "platform/environment.h"
#include "plugins/manifest.h"
#include "security/exact_json.h"
#include "security/plugin_signature.h"
#include "util/json_fields.h"
#include "util/text.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

constexpr std::size_t sha256_hex_chars = 64;

// The type is tested as well as the value: 1.0 is stored as a floating-point number and would
// otherwise compare equal to 1.
bool is_integer_one(const Json* value) { return value && value->is_number_integer() && *value == 1; }

bool is_channel(std::string_view text) { return text == stable_channel || text == experimental_channel; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits of either case pass, so whoever compares this text with a computed digest has to ignore
// case.
bool is_sha256_text(const Json* value) {
  if (!value || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return text.size() == sha256_hex_chars && std::all_of(text.begin(), text.end(), is_hex_digit);
}

// The checks of one entry, in the order their messages are owed; `seen` collects the ids of
// the entries before it.
Status validate_registry_entry(const Json& entry, std::set<std::string>& seen) {
  const std::string id = string_member(entry, "id");
  MORVEK_CHECK(validate_plugin_id(id));
  // The insert both tests and records: its flag is false when an earlier entry already had this
  // id. Ids are compared exactly, and one repeat refuses the document.
  if (!seen.insert(id).second) return fail(fmt::format("注册表插件 ID 重复：{}", id));
  MORVEK_CHECK(validate_plugin_version(string_member(entry, "version")));

  for (const std::string_view field : {"name", "description", "publisher"}) {
    const Json* value = json_member(entry, field);
    if (!value || !value->is_string() || !has_visible_text(value->get_ref<const std::string&>()))
      return fail(fmt::format("注册表插件 {} 缺少字段：{}", id, field));
  }
  MORVEK_CHECK(strings_all_allowed(json_member(entry, "permissions"), plugin_permission_names,
                                   fmt::format("注册表插件 {} 声明了不支持的权限", id)));
  MORVEK_CHECK(strings_all_allowed(json_member(entry, "platforms"), plugin_platform_names,
                                   fmt::format("注册表插件 {} 的 platforms 包含不支持的系统", id)));

  // Absent, null and empty text all pass as no stated minimum. Any other text must be a valid
  // version, and a value such as the number 2 is refused.
  if (const Json* min_core = json_member(entry, "minCoreVersion"); min_core && !min_core->is_null()) {
    const bool valid = min_core->is_string() && (min_core->get_ref<const std::string&>().empty() ||
                                                 validate_plugin_version(min_core->get_ref<const std::string&>()));
    if (!valid) return fail(fmt::format("注册表插件 {} 的 minCoreVersion 无效", id));
  }
  if (const Json* channel = json_member(entry, "channel"); channel && channel->is_string() &&
                                                       !is_channel(channel->get_ref<const std::string&>()))
    return fail(fmt::format("插件发布等级无效：{}", id));

  const auto url = parse_url(string_member(entry, "packageUrl"));
  if (!url) return fail(fmt::format("插件下载地址无效：{}", id));
  // The switch is read again for every entry, as the download will read it again.
  const UrlPolicy policy = plugin_local_http_allowed() ? UrlPolicy::HttpsOrLocalHttp : UrlPolicy::HttpsOnly;
  if (!url_allowed_by_policy(policy, *url, RepositoryConfig{})) return fail(fmt::format("插件下载地址不安全：{}", id));

  if (!is_sha256_text(json_member(entry, "sha256"))) return fail(fmt::format("插件缺少 SHA-256：{}", id));
  return {};
}

}  // namespace

bool plugin_local_http_allowed() { return platform::env_var("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP").has_value(); }

std::string plugin_registry_address(std::string_view channel, const RegistrySource& source) {
  // Any name but the experimental one resolves as stable, which is why fetch_plugin_registry
  // refuses unknown channels before it asks for an address.
  const bool experimental = channel == experimental_channel;
  const auto configured =
      platform::env_var(experimental ? "MORVEK_EXPERIMENTAL_PLUGIN_REGISTRY_URL" : "MORVEK_PLUGIN_REGISTRY_URL");
  if (configured && is_valid_utf8(*configured)) return *configured;
  return experimental ? source.experimental_url : source.stable_url;
}

Result<Json> validate_plugin_registry(std::string_view body, const Json& trust_store, std::string_view channel) {
  // The nesting limit of the parse comes before anything walks the document, the signature
  // check included.
  auto parsed = parse_exact_json(body);
  if (!parsed) return fail(fmt::format("插件注册表不是有效 JSON：{}", parsed.error()));
  Json document = std::move(*parsed);
  // Points into `document`, so it is taken after the move above, and `document` must stay in place
  // while the entries are checked through it.
  const Json* plugins = json_member(document, "plugins");
  if (!is_integer_one(json_member(document, "formatVersion")) || !plugins || !plugins->is_array())
    return fail("插件注册表格式无效");
  MORVEK_CHECK(verify_plugin_signature(document, trust_store));

  std::set<std::string> seen;
  for (const Json& entry : *plugins) MORVEK_CHECK(validate_registry_entry(entry, seen));

  // Filled in last, so that the signature check saw the document as it was sent. An entry that
  // already has the field keeps it, even when it names another channel than the one fetched.
  for (Json& entry : document["plugins"])
    if (!entry.contains("channel")) entry["channel"] = std::string(channel);
  return document;
}

std::optional<Json> cached_plugin_registry(RegistryCache& cache, std::string_view channel,
                                           std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(cache.mutex);
  const auto found = cache.by_channel.find(std::string(channel));
  if (found == cache.by_channel.end()) return std::nullopt;
  // Whole seconds, so an entry answers through its 299th second and not in its 300th.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.stored_at);
  if (age >= registry_cache_lifetime) return std::nullopt;
  // The copy is made before the lock is released, so the caller's document is unaffected when
  // another thread replaces the cached one.
  return found->second.document;
}

void store_plugin_registry(RegistryCache& cache, std::string_view channel, Json document,
                           std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(cache.mutex);
  // An expired entry stays in the map until it is overwritten here; a plain insert would keep the
  // old document and its old time.
  cache.by_channel.insert_or_assign(std::string(channel), CachedRegistry{std::move(document), now});
}

Result<Json> fetch_plugin_registry(AppState& state, const PluginManager& manager, std::string_view channel,
                                   bool refresh, const RegistrySource& source) {
  if (!is_channel(channel)) return fail(fmt::format("未知插件发布等级：{}", channel));
  // A refresh skips only the lookup. Its result is still stored below, so later calls without
  // `refresh` get the newer document.
  if (!refresh) {
    if (auto cached = cached_plugin_registry(state.registry_cache, channel, source.now())) return std::move(*cached);
  }
  const std::string address = plugin_registry_address(channel, source);
  const UrlPolicy policy = plugin_local_http_allowed() ? UrlPolicy::HttpsOrLocalHttp : UrlPolicy::HttpsOnly;
  const std::string body = MORVEK_TRY(
      fetch_remote_bytes(address, plugin_manager_user_agent, max_registry_bytes, policy, RepositoryConfig{}));
  Json document = MORVEK_TRY(validate_plugin_registry(body, manager.trust_store, channel));
  // Reached only after the download and validation succeeded; a failure leaves the earlier cached
  // document as it was. The clock is read again here, so the time spent downloading does not count
  // towards the entry's age.
  store_plugin_registry(state.registry_cache, channel, document, source.now());
  return document;
}

}  // namespace morvek
