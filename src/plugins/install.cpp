/*
 * Carries a package from its bytes to a recorded version on disk. install_plugin_package holds the
 * store lock, verifies the text, prepares the new state entry and either keeps a matching copy
 * already in place or hands over to commit_plugin_install. That function fills the staging folder,
 * checks it, renames it into place, checks it there and saves the state last. The order matters:
 * the new entry is saved only after the version has passed its check in its final place, and a
 * failure before that point leads to the earlier folder being moved back.
 */
#include "plugins/install.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "plugins/checked_json.h"
#include "plugins/download_staging.h"
#include "plugins/installed_verify.h"
#include "plugins/installed_view.h"
#include "plugins/manifest.h"
#include "plugins/package_text.h"
#include "plugins/state_file.h"
#include "plugins/store_files.h"
#include "plugins/store_paths.h"
#include "plugins/store_time.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// Limits the list in the state entry; trimming that list removes no folder.
constexpr std::size_t kept_previous_versions = 3;

// Tolerant on purpose of the shape of old data: a missing or non-array member gives an empty list
// and items that are not text are dropped, so a malformed entry does not stop an install.
std::vector<std::string> text_items(const Json& entry, std::string_view key) {
  std::vector<std::string> texts;
  if (!entry.is_object()) return texts;
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_array()) return texts;
  for (const Json& item : *found)
    if (item.is_string()) texts.push_back(item.get<std::string>());
  return texts;
}

// The pointer leads into `object`, so it holds only while that object lives and is not changed.
const Json* text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &*found : nullptr;
}

// Builds the whole replacement entry. History, channel and first install time are carried over
// from `old`, while the enabled flag is not: a plugin that was switched off is on again after an
// install.
Json new_state_entry(const PluginManager& manager, const Json* old, const Json& source, const std::string& id,
                     const std::string& version) {
  const Json previous_entry = old && old->is_object() ? *old : Json();
  std::vector<std::string> previous = text_items(previous_entry, "previousVersions");
  // Reinstalling the current version must not list it as its own predecessor.
  if (const Json* current = text_member(previous_entry, "currentVersion"); current && *current != version)
    previous.push_back(current->get<std::string>());
  // Versions without a usable folder go before the list is cut; otherwise they would take places
  // from versions that are still on disk.
  std::erase_if(previous, [&](const std::string& kept) {
    const auto dir = plugin_version_dir(manager.installed_dir, id, kept);
    return !dir || !is_plain_directory(*dir);
  });
  dedupe_versions(previous);
  // The version being replaced was appended last, so the cut is made at the front: 1.0, 1.1, 1.2,
  // 1.3 becomes 1.1, 1.2, 1.3.
  if (previous.size() > kept_previous_versions)
    previous.erase(previous.begin(), previous.end() - static_cast<std::ptrdiff_t>(kept_previous_versions));

  // The registry's channel wins, then the one already recorded, then "local". A registry entry
  // without a text channel falls back in the same way.
  Json channel = "local";
  const Json* registry_entry = source.is_object() && source.contains("registryEntry") ? &source["registryEntry"] : nullptr;
  if (registry_entry) {
    if (const Json* from_registry = text_member(*registry_entry, "channel")) channel = *from_registry;
    else if (const Json* kept = text_member(previous_entry, "channel")) channel = *kept;
  } else if (const Json* kept = text_member(previous_entry, "channel")) {
    channel = *kept;
  }
  // Read once, so that a first install gets equal installedAt and updatedAt values.
  const std::string now = rfc3339_now();
  const Json* installed_at = text_member(previous_entry, "installedAt");
  return Json{{"id", id},
              {"enabled", true},
              {"currentVersion", version},
              {"previousVersions", previous},
              {"channel", channel},
              {"installedAt", installed_at ? *installed_at : Json(now)},
              {"updatedAt", now}};
}

// Guards against a registry that lists one plugin while the package holds another. A source
// without a registry entry has nothing to compare and passes.
Status registry_identity_matches(const Json& source, const Json& manifest) {
  if (!source.is_object() || !source.contains("registryEntry")) return {};
  const Json& entry = source["registryEntry"];
  for (const std::string_view key : {"id", "version"}) {
    const Json* listed = entry.is_object() && entry.contains(key) ? &entry[std::string(key)] : nullptr;
    const Json* declared = manifest.contains(key) ? &manifest[std::string(key)] : nullptr;
    // A key missing on both sides counts as equal; a key on one side only is a mismatch. A
    // registry entry that is not an object lists neither key, so it fails as soon as the manifest
    // declares one.
    if ((listed == nullptr) != (declared == nullptr) || (listed && *listed != *declared))
      return fail("插件包身份与注册表不一致");
  }
  return {};
}

std::string millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Holds what verify_installed needs, beside plugin.json and the files themselves, to rebuild the
// signed package from the folder. Its installedAt is the time of this install, unlike the one in
// the state entry, which survives reinstalls.
Json install_record(const VerifiedPackage& package, const Json& package_value, const Json& source) {
  Json paths = Json::array();
  for (const auto& file : package.files) paths.push_back(file.path);
  Json record{{"filePaths", std::move(paths)},
              {"installedAt", rfc3339_now()},
              {"integrity", package.integrity},
              {"signature", package_value.value("signature", Json())},
              {"signer", package.signer.to_json()},
              {"source", source}};
  // The signature covers every top-level member of the package; the installed version can
  // only be rebuilt into the signed package with the members beyond the core ones kept.
  Json extras = package_extras(package_value);
  if (!extras.empty()) record["packageExtras"] = std::move(extras);
  return record;
}

Status stage_files(const VerifiedPackage& package, const Json& package_value, const Json& source,
                   const PluginManager& manager, const fs::path& staging, const StagedAhead& ahead) {
  const platform::FileOps& ops = *manager.file_ops;
  NewFilesWriter writer(ops);
  // Files before ahead.count are already in staging: with a count of 4 and 10 files, this writes
  // indexes 4 to 9. The default StagedAhead has count 0, so everything is written here.
  for (std::size_t i = ahead.count; i < package.files.size(); ++i) {
    const PackageFile& file = package.files[i];
    const fs::path relative = MORVEK_TRY(validate_relative_path(file.path, "插件文件"));
    const fs::path target = staging / relative;
    // Checks the joined path as well as the relative one, before the writer touches the disk.
    if (!path_is_within(staging, target)) return fail("插件文件路径越界：" + file.path);
    MORVEK_CHECK(writer.write(target, file.bytes));
  }
  MORVEK_CHECK(writer.finish());
  if (ahead.staging) MORVEK_CHECK(ahead.staging->finish());
  MORVEK_CHECK(write_json_atomic(staging / "plugin.json", package.manifest, ops));
  MORVEK_CHECK(write_json_atomic(staging / install_record_name, install_record(package, package_value, source), ops));
  // Every name in the new tree must be on disk before the tree is swapped in: otherwise a
  // crash after the swap could leave a version folder that is in place but incomplete.
  return sync_tree(ops, staging);
}

// Undoes a commit whose new version failed its last check or could not be recorded.
std::string undo_failed_commit(const PluginManager& manager, const fs::path& version_dir,
                               const std::optional<fs::path>& backup, const std::string& error) {
  const std::string head = "插件最终校验失败：" + error;
  // The caller needs a text and not a status, since the commit has failed either way. What follows
  // depends on whether the folder is still there, because the backup can only return to a free
  // place; if the place is taken, the backup stays where it is.
  const Status removed = remove_tree(version_dir);
  const bool still_there = path_entry_exists(version_dir);
  if (backup) {
    if (still_there) return head + "；新版本目录无法移除，旧版本仍保留在恢复目录";
    if (auto restored = rename_durably(*manager.file_ops, *backup, version_dir); !restored)
      return head + "；恢复旧版本失败：" + restored.error();
    return head;
  }
  if (still_there) {
    if (!removed) return head + "；移除校验失败的新版本失败：" + removed.error();
    return head + "；校验失败的新版本目录仍然存在";
  }
  return head;
}

}  // namespace

bool installed_copy_matches(const PluginManager& manager, std::string_view id, std::string_view version,
                            std::string_view integrity, const Json& signature) {
  const auto dir = plugin_version_dir(manager.installed_dir, id, version);
  if (!dir) return false;
  // A copy that fails verification is simply no match, so the caller goes on to install a fresh
  // one instead of stopping with an error.
  const auto verified = verify_installed_plugin(manager, *dir, id, version);
  if (!verified) return false;
  const auto record = read_checked_json(verified->dir, verified->dir / install_record_name);
  if (!record || !record->is_object()) return false;
  const Json* recorded_integrity = text_member(*record, "integrity");
  // The contains test must come first: operator[] on a const Json is undefined for a missing key.
  return recorded_integrity && *recorded_integrity == integrity && record->contains("signature") &&
         (*record)["signature"] == signature;
}

Status commit_plugin_install(const VerifiedPackage& package, const Json& package_value, const Json& source,
                             const PluginManager& manager, std::string_view id, std::string_view version,
                             const fs::path& staging, Json state, const StagedAhead& ahead) {
  MORVEK_CHECK(stage_files(package, package_value, source, manager, staging, ahead));
  // The copies on disk are still read back and compared; what they are compared with needs no
  // second proof.
  const ProvenPackage proven(package, package_value);
  // Staging is checked under the id and version it is about to take, before the installed folder
  // is moved, so a bad copy costs nothing that was there.
  MORVEK_CHECK(check_installed_plugin(manager, staging, id, version, &proven));

  const fs::path version_dir = MORVEK_TRY(plugin_version_dir(manager.installed_dir, id, version));
  std::optional<fs::path> backup;
  if (path_entry_exists(version_dir)) {
    MORVEK_CHECK(validate_plugin_version(version));
    const fs::path plugin_dir = MORVEK_TRY(plugin_id_path(manager.installed_dir, id));
    const std::string uuid = MORVEK_TRY(random_uuid());
    // The uuid gives each backup its own name, so one left behind by an earlier run is not in the
    // way.
    backup = plugin_dir / fmt::format(".replace-{}-{}", hex_text(version), uuid);
    if (auto moved = rename_durably(*manager.file_ops, version_dir, *backup); !moved)
      return fail(fmt::format("无法暂存旧插件版本目录 {}：{}", path_text(version_dir), moved.error()));
  }

  // With a backup taken, the version has no folder between the two renames. If this one fails, the
  // old folder is moved back, and a failure of that step is added to the message.
  if (auto committed = rename_durably(*manager.file_ops, staging, version_dir); !committed) {
    const std::string head = fmt::format("无法提交插件目录 {}：{}", path_text(version_dir), committed.error());
    if (!backup) return fail(head);
    if (auto restored = rename_durably(*manager.file_ops, *backup, version_dir); !restored)
      return fail(head + "；恢复旧版本失败：" + restored.error());
    return fail(head);
  }

  // A failed check skips the save, and a failed save is treated like a failed check: in both cases
  // the new folder is withdrawn and the backup put back.
  Status checked = check_installed_plugin_version(manager, id, version, &proven);
  if (checked) checked = save_plugin_state(manager.state_file, std::move(state), *manager.file_ops);
  if (!checked) return fail(undo_failed_commit(manager, version_dir, backup, checked.error()));
  // The new version is in place and recorded by now, so a backup that cannot be removed does not
  // turn the install into a failure.
  if (backup) (void)remove_tree(*backup);
  return {};
}

Result<Json> install_plugin_package(const PluginManager& manager, std::string bytes, const Json& source,
                                    const PackageTextStream* stream, DownloadStaging* ahead) {
  std::lock_guard store_lock(*manager.lock);
  // The package without its files: the install record keeps its signature.
  CheckedPackage checked = MORVEK_TRY(verify_package_text(std::move(bytes), manager.trust_store, stream));
  const VerifiedPackage& verified = checked.verified;
  const Json& package = checked.shell;
  const Json compatibility = plugin_compatibility(manager, verified.manifest);
  if (compatibility["compatible"] != true) return fail(compatibility["reason"].get<std::string>());
  MORVEK_CHECK(registry_identity_matches(source, verified.manifest));

  const std::string id = verified.manifest["id"].get<std::string>();
  const std::string version = verified.manifest["version"].get<std::string>();
  // Loaded before any folder is created, so a state file that cannot be read stops the install
  // early.
  Json state = MORVEK_TRY(load_plugin_state(manager.state_file));
  const fs::path plugin_dir = MORVEK_TRY(plugin_id_path(manager.installed_dir, id));
  // Has to be asked before create_dir_all, after which a new folder looks like an old one. A new
  // folder's name is synced in its parent so that it survives a crash.
  const bool plugin_dir_existed = path_entry_exists(plugin_dir);
  MORVEK_CHECK(platform::create_dir_all(plugin_dir));
  if (!plugin_dir_existed) MORVEK_CHECK(manager.file_ops->sync_directory(manager.installed_dir));
  const fs::path version_dir = MORVEK_TRY(plugin_version_dir(manager.installed_dir, id, version));
  const Json signature = package.value("signature", Json());
  const bool same_copy = path_entry_exists(version_dir) &&
                         installed_copy_matches(manager, id, version, verified.integrity, signature);

  // The right side of the assignment is evaluated first, so the old entry is looked up before
  // operator[] can add an empty one for a new id.
  state["plugins"][id] = new_state_entry(manager, find_state_entry(state, id), source, id, version);

  // The same signed package is already in place, so no folder is swapped; the state entry is still
  // renewed, once the version has passed its check again.
  if (same_copy) {
    MORVEK_CHECK(check_installed_plugin_version(manager, id, version));
    MORVEK_CHECK(save_plugin_state(manager.state_file, std::move(state), *manager.file_ops));
  } else {
    // Without a download's staging, or when none of its files can be kept, the count is 0 and a
    // folder of its own is made below.
    const std::size_t ahead_files = ahead ? ahead->files_for(checked) : 0;
    const StagedAhead staged = ahead_files > 0 ? StagedAhead{ahead, ahead_files} : StagedAhead{};
    fs::path staging;
    if (staged.staging) {
      staging = ahead->folder();
    } else {
      // Process id and time keep the name apart from a staging folder left by an earlier run.
      staging = plugin_dir / fmt::format("{}{}-{}-{}", staging_prefix, version, platform::current_pid(), millis_now());
      MORVEK_CHECK(manager.file_ops->create_directories(staging));
    }
    auto committed =
        commit_plugin_install(verified, package, source, manager, id, version, staging, std::move(state), staged);
    if (!committed) {
      // If the failure came after the swap, staging was renamed away and there is nothing left to
      // remove under this name.
      if (path_entry_exists(staging)) (void)remove_tree(staging);
      return fail(committed.error());
    }
  }

  auto view = MORVEK_TRY(load_installed_plugin(manager, id));
  if (!view) return fail("插件安装后状态丢失");
  return std::move(*view);
}

}  // namespace morvek
