/*
 * Joins a plugin's entry in the state file with the plugin.json of its current version and a
 * verdict on whether it can run here. Listing walks the entries of one state read and hands each
 * id to the single-plugin loader, which reads the state file again. The manifest is used as it
 * stands on disk, so its shape is tested before a member is read.
 */
#include "plugins/installed_view.h"

#include <fmt/format.h>

#include "platform/read_json.h"
#include "plugins/manifest.h"
#include "plugins/state_file.h"
#include "plugins/store_paths.h"
#include "util/versions.h"

namespace morvek {

// A member that is absent or of another type sets no condition, so a manifest that is not an
// object counts as compatible. With application version 1.2.0 and minVersion 1.3.0 the version
// reason is returned and the platforms are not looked at.
Json plugin_compatibility(const PluginManager& manager, const Json& manifest) {
  const auto incompatible = [](std::string reason) {
    return Json{{"compatible", false}, {"reason", std::move(reason)}};
  };
  if (manifest.is_object()) {
    const auto core = manifest.find("core");
    if (core != manifest.end() && core->is_object()) {
      const auto min_version = core->find("minVersion");
      if (min_version != core->end() && min_version->is_string()) {
        const std::string& min = min_version->get_ref<const std::string&>();
        // Equal versions pass: only a strictly lower application version is refused.
        if (!min.empty() && compare_versions(manager.app_version, min) == std::strong_ordering::less)
          return incompatible(fmt::format("需要墨维克 {} 或更高版本", min));
      }
    }
    const auto platforms = manifest.find("platforms");
    // An empty array sets no condition; without this test any_of would be false for it and refuse
    // every system.
    if (platforms != manifest.end() && platforms->is_array() && !platforms->empty()) {
      const bool supported = std::any_of(platforms->begin(), platforms->end(), [&](const Json& name) {
        return name.is_string() && name.get_ref<const std::string&>() == manager.platform;
      });
      if (!supported) return incompatible(fmt::format("插件不支持当前系统 {}", manager.platform));
    }
  }
  return Json{{"compatible", true}, {"reason", ""}};
}

Result<std::optional<Json>> load_installed_plugin(const PluginManager& manager, const std::string& id) {
  const Json state = MORVEK_TRY(load_plugin_state(manager.state_file));
  const Json* entry = find_state_entry(state, id);
  // No entry is a success without a value, while a malformed entry below is an error, which also
  // ends a listing.
  if (!entry) return std::optional<Json>();
  if (!entry->is_object() || !entry->contains("currentVersion") || !(*entry)["currentVersion"].is_string())
    return fail("插件状态缺少版本：" + id);
  const auto dir = MORVEK_TRY(
      plugin_version_dir(manager.installed_dir, id, (*entry)["currentVersion"].get<std::string>()));
  auto manifest = read_json_file(dir / "plugin.json");
  if (!manifest) return std::optional<Json>();
  Json view = *entry;
  // Must come before the next line, which moves the manifest out.
  view["compatibility"] = plugin_compatibility(manager, *manifest);
  view["manifest"] = std::move(*manifest);
  return std::optional<Json>(std::move(view));
}

Result<std::vector<Json>> list_installed_plugins(const PluginManager& manager) {
  const Json state = MORVEK_TRY(load_plugin_state(manager.state_file));
  std::vector<Json> views;
  // Object members are already in ascending byte order of their keys.
  for (const auto& [id, entry] : state.at("plugins").get_ref<const Json::object_t&>()) {
    // A plugin folder replaced by a link that leads out of the store reads nothing, and
    // takes no other plugin down with it: it is listed with its reason, so that it can be
    // seen and uninstalled.
    if (validate_plugin_id(id)) {
      if (auto dir = plugin_id_path(manager.installed_dir, id); !dir) {
        // An entry of another type is replaced by an empty object, since setting members on a
        // number or string would throw.
        Json view = entry.is_object() ? entry : Json::object();
        view["compatibility"] = Json{{"compatible", false}, {"reason", dir.error()}};
        view["manifest"] = nullptr;
        views.push_back(std::move(view));
        continue;
      }
    }
    auto view = MORVEK_TRY(load_installed_plugin(manager, id));
    if (view) views.push_back(std::move(*view));
  }
  return views;
}

}  // namespace morvek
