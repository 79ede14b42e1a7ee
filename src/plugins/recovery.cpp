/*
 * Repairs the plugin store from the folder names an interrupted change left behind. One listing of
 * the installed folder is walked twice: the first pass clears staging folders and settles replaced
 * versions inside each plugin's folder, the second settles whole plugins moved aside for removal
 * and needs the state file to decide their fate. Folder names carry the version or id in
 * hexadecimal, and a name that does not decode or validate is left alone.
 */
#include "plugins/recovery.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

#include "plugins/installed_verify.h"
#include "plugins/manifest.h"
#include "plugins/state_file.h"
#include "plugins/store_files.h"
#include "plugins/store_paths.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view replace_prefix = ".replace-";
constexpr std::string_view uninstall_prefix = ".uninstall-";

struct Entry {
  fs::path path;
  std::string name;  // lossy text of the folder name
};

// The folders of a folder in listing order, links and files left out; entries that cannot
// be read are skipped. None when the folder cannot be listed.
std::optional<std::vector<Entry>> list_folders(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<Entry> folders;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::error_code status_error;
    // The status is that of the entry itself, not of a link's target, so a link to a folder is
    // never walked into or taken for a leftover.
    const fs::file_status status = entries->symlink_status(status_error);
    if (status_error || !fs::is_directory(status)) continue;
    folders.push_back({entries->path(), lossy_utf8(entries->path().filename().native())});
  }
  return folders;
}

// The text whose UTF-8 bytes are written in hexadecimal between the prefix and the next "-"
// (or the end of the name).
std::optional<std::string> decode_hex_part(std::string_view name, std::string_view prefix) {
  // The name must start with the prefix. With ".replace-" a name such as ".replace-312e302e30-7"
  // leaves "312e302e30", which decodes to "1.0.0". An empty part gives an empty text rather than
  // none, so callers still validate the result.
  std::string_view hex = name.substr(prefix.size());
  hex = hex.substr(0, hex.find('-'));
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// Settles one version folder that was moved aside. The folder now in its place decides: if it
// verifies, the backup is deleted; if it is absent or fails, the backup is renamed back and must
// verify itself.
Status recover_replaced_version(const PluginManager& manager, const std::string& id, const Entry& backup) {
  const auto version = decode_hex_part(backup.name, replace_prefix);
  if (!version || !validate_plugin_version(*version)) return {};
  const auto version_dir = plugin_version_dir(manager.installed_dir, id, *version);
  if (!version_dir) return {};
  const std::string backup_text = path_text(backup.path);
  const std::string version_text = path_text(*version_dir);

  if (path_entry_exists(*version_dir)) {
    if (verify_installed_plugin_version(manager, id, *version)) {
      // The new copy was committed; only the old one's removal was cut short.
      if (auto removed = remove_tree(backup.path); !removed)
        return fail(fmt::format("无法清理已提交插件版本的恢复目录 {}：{}", backup_text, removed.error()));
      return {};
    }
    // The place has to be free before the rename below. The backup is still untouched here, so a
    // failure leaves the old version on disk, and the message says where.
    if (auto removed = remove_tree(*version_dir); !removed)
      return fail(fmt::format("无法移除校验失败的插件版本目录 {}：{}；旧版本仍保留在 {}", version_text,
                              removed.error(), backup_text));
  }
  if (auto restored = rename_durably(*manager.file_ops, backup.path, *version_dir); !restored)
    return fail(fmt::format("无法从 {} 恢复插件版本目录 {}：{}", backup_text, version_text, restored.error()));
  if (auto verified = verify_installed_plugin_version(manager, id, *version); !verified)
    return fail("恢复的插件版本校验失败：" + verified.error());
  return {};
}

Status recover_plugin_folder(const PluginManager& manager, const Entry& plugin) {
  if (!validate_plugin_id(plugin.name)) return {};
  const auto inside = list_folders(plugin.path);
  if (!inside) return {};
  for (const Entry& entry : *inside) {
    if (entry.name.size() < staging_prefix.size()) continue;
    // A staging folder that cannot be removed is ignored, whereas a failed version recovery stops
    // the whole run.
    if (entry.name.starts_with(staging_prefix)) {
      (void)remove_tree(entry.path);
    } else if (entry.name.starts_with(replace_prefix)) {
      MORVEK_CHECK(recover_replaced_version(manager, plugin.name, entry));
    }
  }
  return {};
}

Status recover_uninstalled_plugin(const PluginManager& manager, const Json& state, const Entry& moved) {
  const auto id = decode_hex_part(moved.name, uninstall_prefix);
  if (!id || !validate_plugin_id(*id)) return {};
  const auto plugin_dir = plugin_id_path(manager.installed_dir, *id);
  if (!plugin_dir) return {};
  const std::string moved_text = path_text(moved.path);
  // Still listed with its place empty means the removal was not committed, so the folder goes
  // back. If the state no longer lists the id, or a folder already stands in its place, the one
  // moved aside is deleted.
  if (find_state_entry(state, *id) && !path_entry_exists(*plugin_dir)) {
    if (auto restored = rename_durably(*manager.file_ops, moved.path, *plugin_dir); !restored)
      return fail(fmt::format("无法恢复待卸载插件目录 {} 到 {}：{}", moved_text, path_text(*plugin_dir),
                              restored.error()));
    return {};
  }
  if (auto removed = remove_tree(moved.path); !removed)
    return fail(fmt::format("无法清理插件卸载恢复目录 {}：{}", moved_text, removed.error()));
  return {};
}

}  // namespace

Status recover_plugin_store(const PluginManager& manager) {
  const auto entries = list_folders(manager.installed_dir);
  if (!entries) return {};
  for (const Entry& entry : *entries) {
    // A download's own staging folder, beside the plugins' folders.
    if (entry.name.starts_with(staging_prefix)) (void)remove_tree(entry.path);
    else MORVEK_CHECK(recover_plugin_folder(manager, entry));
  }

  // Without a readable state nothing tells a cancelled removal from a finished one, so the folders
  // moved aside stay as they are and the run still succeeds.
  const auto state = load_plugin_state(manager.state_file);
  if (!state) return {};
  for (const Entry& entry : *entries) {
    if (entry.name.size() >= uninstall_prefix.size() && entry.name.starts_with(uninstall_prefix))
      MORVEK_CHECK(recover_uninstalled_plugin(manager, *state, entry));
  }
  return {};
}

}  // namespace morvek
