/*
 * Puts a plugin back to its newest earlier version that still verifies. The state file is read,
 * changed in memory and saved under the store's lock, so no other change holding that lock can
 * come between. No version folder is moved: the state entry alone selects the version, and the
 * rollback also enables the plugin.
 */
#include <algorithm>
#include <vector>

#include "plugins/installed_verify.h"
#include "plugins/installed_view.h"
#include "plugins/plugin_changes.h"
#include "plugins/state_file.h"
#include "plugins/store_time.h"

namespace morvek {
namespace {

constexpr std::size_t kept_previous_versions = 3;

}  // namespace

Result<Json> rollback_plugin(const PluginManager& manager, const std::string& id) {
  std::lock_guard store_lock(*manager.lock);
  Json state = MORVEK_TRY(load_plugin_state(manager.state_file));
  Json* entry = find_state_entry(state, id);
  if (!entry || !entry->is_object()) return fail("插件尚未安装：" + id);
  const std::string current =
      entry->contains("currentVersion") && (*entry)["currentVersion"].is_string()
          ? (*entry)["currentVersion"].get<std::string>()
          : std::string();

  // The current version is never a target: rolling back to it would report success and
  // change nothing.
  std::vector<std::string> candidates;
  if (entry->contains("previousVersions") && (*entry)["previousVersions"].is_array()) {
    for (const Json& version : (*entry)["previousVersions"]) {
      if (!version.is_string() || version == current) continue;
      // A version that fails here also drops out of the saved history, because `candidates` is
      // what gets written back.
      if (verify_installed_plugin_version(manager, id, version.get<std::string>()))
        candidates.push_back(version.get<std::string>());
    }
  }
  if (candidates.empty()) return fail("没有可回滚的插件版本");
  const std::string target = candidates.back();
  candidates.pop_back();
  MORVEK_CHECK(verify_installed_plugin_version(manager, id, target));

  // The version being left goes to the end of the list, where the next rollback looks first, but
  // only if it verifies.
  if (!current.empty() && verify_installed_plugin_version(manager, id, current)) {
    std::erase(candidates, current);
    candidates.push_back(current);
  }
  dedupe_versions(candidates);
  // The oldest go first. From 5.0 with 1.0, 2.0, 3.0 and 4.0 behind it, 4.0 becomes current and
  // 2.0, 3.0 and 5.0 are kept.
  if (candidates.size() > kept_previous_versions)
    candidates.erase(candidates.begin(), candidates.end() - static_cast<std::ptrdiff_t>(kept_previous_versions));

  (*entry)["currentVersion"] = target;
  (*entry)["previousVersions"] = candidates;
  (*entry)["enabled"] = true;
  (*entry)["updatedAt"] = rfc3339_now();
  MORVEK_CHECK(save_plugin_state(manager.state_file, std::move(state), *manager.file_ops));
  auto view = MORVEK_TRY(load_installed_plugin(manager, id));
  if (!view) return fail("插件尚未安装：" + id);
  return std::move(*view);
}

}  // namespace morvek
