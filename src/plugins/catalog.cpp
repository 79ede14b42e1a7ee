#include "plugins/catalog.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "plugins/builtin_check.h"
#include "plugins/installed_view.h"
#include "util/json_fields.h"
#include "util/text.h"
#include "util/versions.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

Json member_or(const Json& object, std::string_view key, Json fallback) {
  const Json* value = json_member(object, key);
  return value ? *value : std::move(fallback);
}

bool version_is_newer(const std::string& candidate, const std::string& current) {
  return compare_versions(candidate, current) == std::strong_ordering::greater;
}

// Kind R: the entry with the state of the installed plugin it took, if any.
Json registry_record(const PluginManager& manager, const Json& entry, const Json* view) {
  Json record = entry;
  const std::string installed_version = view ? string_member(*view, "currentVersion") : std::string();
  const Json* enabled = view ? json_member(*view, "enabled") : nullptr;
  record["installed"] = view != nullptr;
  record["enabled"] = enabled && enabled->is_boolean() && enabled->get<bool>();
  record["installedVersion"] = installed_version;
  record["updateAvailable"] = view && version_is_newer(string_member(entry, "version"), installed_version);
  record["previousVersions"] = view ? member_or(*view, "previousVersions", Json::array()) : Json::array();

  Json requirements = Json::object();
  requirements["core"] = Json::object();
  requirements["core"]["minVersion"] = member_or(entry, "minCoreVersion", nullptr);
  requirements["platforms"] = member_or(entry, "platforms", nullptr);
  record["compatibility"] = plugin_compatibility(manager, requirements);
  return record;
}

// Kind I: an installed plugin that no registry entry took.
Json installed_only_record(const Json& view) {
  const Json manifest = member_or(view, "manifest", nullptr);
  Json record = Json::object();
  record["id"] = member_or(view, "id", nullptr);
  for (const char* key : {"name", "description", "publisher"}) record[key] = member_or(manifest, key, nullptr);
  record["version"] = member_or(view, "currentVersion", nullptr);
  record["permissions"] = member_or(manifest, "permissions", Json::array());
  record["installed"] = true;
  record["enabled"] = member_or(view, "enabled", false);
  record["installedVersion"] = member_or(view, "currentVersion", nullptr);
  record["updateAvailable"] = false;
  record["previousVersions"] = member_or(view, "previousVersions", Json::array());
  record["channel"] = member_or(view, "channel", "local");
  record["compatibility"] =
      member_or(view, "compatibility", Json{{"compatible", false}, {"reason", "插件状态无效"}});
  record["unavailableFromRegistry"] = true;
  return record;
}

// Kind B: a valid built-in plugin on its own.
Json builtin_record(const PluginManager& manager, const Json& manifest) {
  Json record = manifest;
  record["bundled"] = true;
  record["channel"] = "stable";
  record["bundledVersion"] = member_or(manifest, "version", "");
  record["installed"] = false;
  record["enabled"] = true;
  record["installedVersion"] = "";
  record["updateAvailable"] = false;
  record["previousVersions"] = Json::array();
  record["compatibility"] = plugin_compatibility(manager, manifest);
  return record;
}

// Kind M: the registry's or the store's record laid over the built-in one; only whether it is
// built in, its built-in version and, while not installed, whether the other is newer come
// from the built-in side.
Json merged_record(const Json& builtin, const Json& record) {
  Json merged = builtin;
  for (const auto& [key, value] : record.items()) merged[key] = value;
  const std::string bundled_version = string_member(builtin, "bundledVersion");
  merged["bundled"] = true;
  merged["bundledVersion"] = bundled_version;
  const Json* installed = json_member(record, "installed");
  if (installed && installed->is_boolean() && installed->get<bool>()) {
    const Json* update = json_member(record, "updateAvailable");
    merged["updateAvailable"] = update ? *update : Json(false);
  } else {
    merged["updateAvailable"] = version_is_newer(string_member(record, "version"), bundled_version);
  }
  return merged;
}

bool runs_on(const Json& manifest, const std::string& platform) {
  const Json* platforms = json_member(manifest, "platforms");
  if (!platforms || !platforms->is_array() || platforms->empty()) return true;
  return std::any_of(platforms->begin(), platforms->end(),
                     [&](const Json& name) { return name.is_string() && name.get_ref<const std::string&>() == platform; });
}

// Kind B records of the folder's valid built-in plugins by folder name; a folder that fails
// any check is left out without a word, and an unreadable folder gives none.
std::map<std::string, Json> builtin_records(const fs::path& builtin_dir, const PluginManager& manager) {
  std::map<std::string, Json> records;
  std::error_code error;
  fs::directory_iterator entries(builtin_dir, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code kind_error;
    if (!entries->is_directory(kind_error)) continue;
    const std::string name = lossy_utf8(entries->path().filename().native());
    if (name.starts_with("_") || name.starts_with(".")) continue;
    auto verified = verify_builtin_plugin(manager.builtin_digests, builtin_dir, name);
    if (!verified) continue;
    const Json* id = json_member(verified->manifest, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>() != name) continue;
    if (!runs_on(verified->manifest, manager.platform)) continue;
    records.emplace(name, builtin_record(manager, verified->manifest));
  }
  return records;
}

// Keys are computed once; equal keys keep their order.
void sort_for_display(std::vector<Json>& records) {
  std::vector<std::pair<std::string, Json>> keyed;
  keyed.reserve(records.size());
  for (Json& record : records) keyed.emplace_back(catalog_sort_key(record), std::move(record));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  records.clear();
  for (auto& [key, record] : keyed) records.push_back(std::move(record));
}

}  // namespace

std::string catalog_sort_key(const Json& record) {
  const Json* name = json_member(record, "name");
  const std::string text = name ? string_or_empty(name) : string_member(record, "id");
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

Result<std::vector<Json>> catalog_record(const PluginManager& manager, const Json* registry) {
  const std::vector<Json> views = MORVEK_TRY(list_installed_plugins(manager));
  std::map<std::string, Json> installed;
  for (const Json& view : views) {
    const Json* id = json_member(view, "id");
    if (id && id->is_string()) installed.insert_or_assign(id->get<std::string>(), view);
  }

  std::vector<Json> records;
  const Json* entries = registry ? json_member(*registry, "plugins") : nullptr;
  if (entries && entries->is_array()) {
    for (const Json& entry : *entries) {
      if (!entry.is_object()) continue;
      // Only the first entry of an id takes the installed plugin, so the same plugin listed in
      // both channels shows its state once.
      auto taken = installed.extract(string_member(entry, "id"));
      records.push_back(registry_record(manager, entry, taken ? &taken.mapped() : nullptr));
    }
  }
  for (const auto& [id, view] : installed) records.push_back(installed_only_record(view));
  sort_for_display(records);
  return records;
}

Result<std::vector<Json>> merge_plugin_catalog(const std::filesystem::path& builtin_dir, const PluginManager& manager,
                                               const Json* registry) {
  std::map<std::string, Json> builtins = builtin_records(builtin_dir, manager);
  std::vector<Json> records = MORVEK_TRY(catalog_record(manager, registry));

  std::vector<Json> merged;
  merged.reserve(records.size() + builtins.size());
  for (Json& record : records) {
    // Installed-only records merge too: a built-in plugin that was updated from a registry
    // that no longer lists it is still one plugin.
    auto builtin = builtins.extract(string_member(record, "id"));
    merged.push_back(builtin ? merged_record(builtin.mapped(), record) : std::move(record));
  }
  for (auto& [name, record] : builtins) merged.push_back(std::move(record));
  sort_for_display(merged);
  return merged;
}

Result<Json> load_plugin_catalog(AppState& state, const PluginManager& manager, bool refresh,
                                 const RegistrySource& source) {
  auto stable = fetch_plugin_registry(state, manager, stable_channel, refresh, source);
  if (!stable) {
    // Without the stable registry the other channel is not asked for: the page shows what is
    // on this machine and says it is offline.
    std::vector<Json> plugins = MORVEK_TRY(merge_plugin_catalog(state.resource_plugins_dir, manager, nullptr));
    return Json{{"plugins", std::move(plugins)}, {"registryError", stable.error()}, {"offline", true}};
  }
  auto experimental = fetch_plugin_registry(state, manager, experimental_channel, refresh, source);

  Json combined = Json::object();
  combined["plugins"] = (*stable)["plugins"];
  if (experimental)
    for (Json& entry : (*experimental)["plugins"]) combined["plugins"].push_back(std::move(entry));
  combined["generatedAt"] = member_or(*stable, "generatedAt", "");

  std::vector<Json> plugins = MORVEK_TRY(merge_plugin_catalog(state.resource_plugins_dir, manager, &combined));
  return Json{{"plugins", std::move(plugins)},
              {"registryUpdatedAt", std::move(combined["generatedAt"])},
              {"experimentalError", experimental ? std::string() : experimental.error()}};
}

}  // namespace morvek
