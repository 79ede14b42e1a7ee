#include <fmt/format.h>

#include <mutex>

#include "plugins/manifest.h"
#include "plugins/plugin_changes.h"
#include "plugins/state_file.h"
#include "plugins/store_files.h"
#include "plugins/store_paths.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// The plugin's folder. One replaced by a link that leads out of the store is the link itself:
// moved aside and removed like a folder, the link goes and what it points to stays.
Result<fs::path> uninstall_path(const PluginManager& manager, const std::string& id) {
  auto plugin_dir = plugin_id_path(manager.installed_dir, id);
  if (plugin_dir) return plugin_dir;
  MORVEK_CHECK(validate_plugin_id(id));
  const fs::path entry = manager.installed_dir / id;
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(entry, error))) return plugin_dir;
  return entry;
}

// Moves the plugin out of the store and records that; the data folder is left to the caller,
// which clears it without the lock.
Result<bool> remove_from_store(const PluginManager& manager, const std::string& id) {
  std::lock_guard store_lock(*manager.lock);
  Json state = MORVEK_TRY(load_plugin_state(manager.state_file));
  if (!find_state_entry(state, id)) return false;

  const fs::path plugin_dir = MORVEK_TRY(uninstall_path(manager, id));
  std::optional<fs::path> moved;
  if (path_entry_exists(plugin_dir)) {
    const std::string uuid = MORVEK_TRY(random_uuid());
    moved = manager.installed_dir / fmt::format(".uninstall-{}-{}", hex_text(id), uuid);
    if (auto renamed = rename_durably(*manager.file_ops, plugin_dir, *moved); !renamed)
      return fail(fmt::format("无法暂存待卸载插件目录 {}：{}", path_text(plugin_dir), renamed.error()));
  }

  state["plugins"].erase(id);
  if (auto saved = save_plugin_state(manager.state_file, std::move(state), *manager.file_ops); !saved) {
    if (moved) {
      if (auto restored = rename_durably(*manager.file_ops, *moved, plugin_dir); !restored)
        return fail(fmt::format("{}；恢复插件目录 {} 失败：{}", saved.error(), path_text(plugin_dir),
                                restored.error()));
    }
    return fail(saved.error());
  }
  if (moved) (void)remove_tree(*moved);
  return true;
}

}  // namespace

Result<UninstallOutcome> uninstall_plugin(const PluginManager& manager, const fs::path& user_data_dir,
                                          const std::string& id, bool clear_data) {
  UninstallOutcome outcome;
  outcome.removed = MORVEK_TRY(remove_from_store(manager, id));
  outcome.data_removed = clear_data;
  if (!outcome.removed || !clear_data) return outcome;

  const fs::path data_root = user_data_dir / "plugin-data";
  const fs::path data_dir = data_root / id;
  if (!path_is_within(data_root, data_dir)) {
    outcome.data_removed = false;
    outcome.warning = "插件已卸载，但插件数据路径越界，未执行数据清理。";
    return outcome;
  }
  if (is_plain_directory(data_dir)) {
    if (auto removed = remove_tree(data_dir); !removed) {
      outcome.data_removed = false;
      outcome.warning = "插件已卸载，但清理插件数据失败：" + removed.error();
    }
  }
  return outcome;
}

}  // namespace morvek
