/*
 * Checks a plugin manifest, and the ids and versions it shares with the store, by rules on values
 * alone. The manifest check runs from the schema version to the platforms and returns at the first
 * rule broken. Code that later reads a validated manifest may rely on entrypoints being an object
 * with a non-empty array of provider strings.
 */
#include "plugins/manifest.h"

#include <algorithm>
#include <string>

#include "plugins/semantic_version.h"
#include "security/path_rules.h"
#include "util/json_fields.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

constexpr std::size_t min_id_bytes = 2;
constexpr std::size_t max_id_bytes = 64;

// Plain ranges instead of the library's character classes: the answer does not depend on the
// locale, and upper-case letters and bytes above 127 are refused.
bool is_id_start(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_id_char(char c) { return is_id_start(c) || c == '_' || c == '-'; }

// Takes the null pointer of an absent member as false. A number held as floating point, such as
// 1.0, is refused although it equals 1.
bool is_integer_one(const Json* value) {
  return value && value->is_number_integer() && value->get<std::int64_t>() == 1;
}

}  // namespace

Status validate_plugin_id(std::string_view id) {
  // The size is tested before front(), which is undefined on empty text. "a" fails on its size,
  // "-ab" on its first character, and "a-b" passes.
  const bool valid = id.size() >= min_id_bytes && id.size() <= max_id_bytes && is_id_start(id.front()) &&
                     std::all_of(id.begin(), id.end(), is_id_char);
  if (!valid) return fail("插件 ID 不合法：" + std::string(id));
  return {};
}

Status validate_plugin_version(std::string_view version) {
  if (!is_semantic_version(version)) return fail("插件版本不合法：" + std::string(version));
  return {};
}

// An empty array passes and repeated names are not refused. Names are compared byte for byte, so
// "Linux" does not match "linux".
Status strings_all_allowed(const Json* value, std::span<const std::string_view> allowed,
                           std::string_view message) {
  if (!value || value->is_null()) return {};
  if (!value->is_array()) return fail(std::string(message));
  for (const Json& element : *value) {
    // The type test has to come first, since get_ref throws on a value that is not a string.
    if (!element.is_string() ||
        std::find(allowed.begin(), allowed.end(), element.get_ref<const std::string&>()) == allowed.end())
      return fail(std::string(message));
  }
  return {};
}

// Members not named here are passed over, so a manifest with additional ones is still accepted.
Status validate_plugin_manifest(const Json& manifest) {
  if (!manifest.is_object()) return fail("plugin.json 必须是对象");
  if (!is_integer_one(json_member(manifest, "schemaVersion"))) return fail("只支持 plugin schemaVersion=1");
  MORVEK_CHECK(validate_plugin_id(string_member(manifest, "id")));
  MORVEK_CHECK(validate_plugin_version(string_member(manifest, "version")));
  for (const std::string_view field : {"name", "description", "publisher"}) {
    const Json* value = json_member(manifest, field);
    if (!value || !value->is_string() || !has_visible_text(value->get_ref<const std::string&>()))
      return fail("插件缺少字段：" + std::string(field));
  }

  const Json* entrypoints = json_member(manifest, "entrypoints");
  if (!entrypoints || !entrypoints->is_object()) return fail("插件缺少 entrypoints");
  const Json* providers = json_member(*entrypoints, "providers");
  if (!providers || !providers->is_array() || providers->empty())
    return fail("插件至少需要声明一个 Provider 入口");
  // Only the form of the path is checked here. Whether the file exists is decided by
  // check_package_entrypoints, once the package's files are known.
  for (const Json& provider : *providers) {
    if (!provider.is_string()) return fail("Provider 入口必须是字符串");
    MORVEK_CHECK(validate_relative_path(provider.get_ref<const std::string&>(), "Provider 入口"));
  }
  // Null means the same as an absent member: the plugin has no interface of its own.
  if (const Json* ui = json_member(*entrypoints, "ui"); ui && !ui->is_null()) {
    if (!ui->is_string()) return fail("自定义 UI 入口必须是字符串");
    MORVEK_CHECK(validate_relative_path(ui->get_ref<const std::string&>(), "自定义 UI 入口"));
  }

  MORVEK_CHECK(strings_all_allowed(json_member(manifest, "permissions"), plugin_permission_names,
                                   "插件声明了不支持的权限"));
  // A core that is not an object is passed over, as plugin_compatibility does when it reads the
  // same member.
  if (const Json* core = json_member(manifest, "core"); core && core->is_object()) {
    if (const Json* min_version = json_member(*core, "minVersion"); min_version && !min_version->is_null()) {
      if (!min_version->is_string() || !is_semantic_version(min_version->get_ref<const std::string&>()))
        return fail("core.minVersion 必须是语义化版本号");
    }
  }
  MORVEK_CHECK(strings_all_allowed(json_member(manifest, "platforms"), plugin_platform_names,
                                   "platforms 包含不支持的系统"));
  return {};
}

}  // namespace morvek
