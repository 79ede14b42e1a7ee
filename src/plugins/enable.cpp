/*
 * Changes the enabled flag of one plugin in the state file while holding the store lock, then
 * answers a view loaded again from the store.
 */
#include "plugins/installed_view.h"
#include "plugins/plugin_changes.h"
#include "plugins/state_file.h"
#include "plugins/store_time.h"

namespace morvek {

Result<Json> set_plugin_enabled(const PluginManager& manager, const std::string& id, bool enabled) {
  std::lock_guard store_lock(*manager.lock);
  Json state = MORVEK_TRY(load_plugin_state(manager.state_file));
  Json* entry = find_state_entry(state, id);
  // An unknown id and a malformed entry end here alike, before the state file is written.
  if (!entry || !entry->is_object()) return fail("插件尚未安装：" + id);
  (*entry)["enabled"] = enabled;
  (*entry)["updatedAt"] = rfc3339_now();
  MORVEK_CHECK(save_plugin_state(manager.state_file, std::move(state), *manager.file_ops));
  auto view = MORVEK_TRY(load_installed_plugin(manager, id));
  if (!view) return fail("插件尚未安装：" + id);
  return std::move(*view);
}

}  // namespace morvek
