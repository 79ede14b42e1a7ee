/*
 * Loading gathers provider.json files from three origins and turns each into a manifest through
 * load_provider, which keeps the first manifest of an id, so the order of the origins is also
 * their precedence. Installed and built-in plugins are collected before anything is parsed,
 * because a version comparison must first settle which copy of a plugin supplies providers.
 * Failures become texts in the result's error list and the work goes on. Building the result does
 * not take the index mutex; replace_provider_index swaps a finished map into the shared state
 * under it, and find_provider_dir reads that map under the same mutex.
 */
#include "providers/provider_loading.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/environment.h"
#include "platform/file_info.h"
#include "plugins/builtin_check.h"
#include "plugins/installed_verify.h"
#include "plugins/installed_view.h"
#include "providers/definition_file.h"
#include "providers/provider_entry.h"
#include "providers/provider_manifest.h"
#include "security/path_rules.h"
#include "util/json_fields.h"
#include "util/path_fold.h"
#include "util/versions.h"

namespace morvek {
namespace {

// One provider.json of a plugin, with what parsing needs to know about the plugin.
struct PluginProviderSource {
  // A copy for each provider, so a source stays usable after the verified plugin it was made from
  // is gone.
  PluginProviderEntry entry;
  std::filesystem::path provider_json;
};

bool has_kind(const std::filesystem::path& path, platform::FileKind kind) {
  // Links are followed, so the kind is that of the target. A path whose status cannot be read has
  // no kind and gives false, which lets callers treat a missing file like one of the wrong kind.
  const auto status = platform::file_status(path, platform::LinkFollowing::follow);
  return status && status->kind == kind;
}

bool is_file_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  // The path is made absolute before the containment test; only a path inside the root goes on to
  // the file test.
  return path_is_within(root, absolutize_path(path)) && has_kind(path, platform::FileKind::regular);
}

bool is_hidden_name(const std::filesystem::path& entry) {
  // A folder is switched off by its name alone: "_draft" and ".cache" are both passed over, among
  // built-in plugins as well as in the providers folders.
  const std::string name = entry.filename().native();
  return name.starts_with('_') || name.starts_with('.');
}

// The entries of a folder in byte order of their names, so that which of two conflicting
// providers wins never depends on the order in which the file system lists them. None when
// the folder cannot be listed.
std::optional<std::vector<std::filesystem::path>> sorted_entries(const std::filesystem::path& folder) {
  std::error_code error;
  // The error_code overloads keep a missing or unreadable folder from throwing. An empty folder
  // gives an empty list, which differs from none.
  std::filesystem::directory_iterator entry(folder, error);
  if (error) return std::nullopt;
  std::vector<std::filesystem::path> entries;
  while (entry != std::filesystem::directory_iterator()) {
    entries.push_back(entry->path());
    entry.increment(error);
    // A failure midway ends the listing but keeps the entries read so far.
    if (error) break;
  }
  std::sort(entries.begin(), entries.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return entries;
}

bool is_boolean(const Json* value, bool expected) {
  // A missing or non-boolean value matches neither true nor false. So a plugin view without
  // `enabled` fails the test for true in installed_sources and also the test for false in
  // builtin_sources.
  return value && value->is_boolean() && value->get<bool>() == expected;
}

bool is_compatible(const Json& view) {
  const Json* compatibility = json_member(view, "compatibility");
  return compatibility && is_boolean(json_member(*compatibility, "compatible"), true);
}

// The provider entries of a plugin.json; elements that are not strings are passed over.
std::vector<std::string> provider_entry_names(const Json& manifest) {
  const Json* entrypoints = json_member(manifest, "entrypoints");
  return json_string_list(entrypoints ? json_member(*entrypoints, "providers") : nullptr);
}

PluginProviderEntry plugin_entry(const VerifiedPlugin& plugin, std::string version, bool builtin) {
  const Json* entrypoints = json_member(plugin.manifest, "entrypoints");
  // The version comes from the caller because the two origins keep it in different places: the
  // view's `currentVersion` for an installed plugin, the manifest's `version` for a built-in one.
  // The later comparison of copies relies on this value.
  return PluginProviderEntry{
      .plugin_id = string_member(plugin.manifest, "id"),
      .plugin_version = std::move(version),
      .plugin_root = plugin.dir,
      .permissions = json_string_list(json_member(plugin.manifest, "permissions")),
      .ui_entry = entrypoints ? string_member(*entrypoints, "ui") : std::string{},
      .verified = true,
      .builtin = builtin,
  };
}

// A built-in plugin that lists platforms and not this one is not meant for this system.
bool supports_this_platform(const Json& manifest) {
  const Json* platforms = json_member(manifest, "platforms");
  // No list, a value that is not an array and an empty array all mean no restriction. A non-empty
  // list must contain this platform's exact name; elements that are not strings match nothing.
  if (!platforms || !platforms->is_array() || platforms->empty()) return true;
  return std::any_of(platforms->begin(), platforms->end(), [](const Json& name) {
    return name.is_string() && name.get_ref<const std::string&>() == platform::platform_name();
  });
}

std::vector<PluginProviderSource> installed_sources(const PluginManager& manager, std::vector<std::string>& errors) {
  std::vector<PluginProviderSource> sources;
  // Collected apart from the caller's list so that the loop at the end can put one common prefix
  // before each message.
  std::vector<std::string> plugin_errors;
  auto views = list_installed_plugins(manager);
  if (!views) plugin_errors.push_back(views.error());
  for (const Json& view : views ? *views : std::vector<Json>{}) {
    // Disabled and incompatible plugins are dropped before verification, so they cost no check and
    // raise no error.
    if (!view.is_object() || !is_boolean(json_member(view, "enabled"), true) || !is_compatible(view)) continue;
    const std::string id = string_member(view, "id");
    const std::string version = string_member(view, "currentVersion");
    auto verified = verify_installed_plugin_version(manager, id, version);
    if (!verified) {
      plugin_errors.push_back(id + "@" + version + "：" + verified.error());
      continue;
    }
    const PluginProviderEntry entry = plugin_entry(*verified, version, false);
    for (const std::string& name : provider_entry_names(verified->manifest)) {
      const auto relative = validate_relative_path(name, "Provider 入口");
      if (!relative) continue;
      // Entries are resolved against the folder that verification returned, not against a path
      // taken from the view.
      const std::filesystem::path path = verified->dir / *relative;
      if (is_file_within(verified->dir, path)) sources.push_back({entry, path});
    }
  }
  for (const std::string& error : plugin_errors) errors.push_back("插件校验失败：" + error);
  return sources;
}

// The versions travel with the sources because load_provider_manifests needs them to decide which
// installed copies give way.
struct BuiltinSources {
  std::vector<PluginProviderSource> sources;
  std::map<std::string, std::string> versions;  // of the plugins that gave entries
};

BuiltinSources builtin_sources(const AppState& state, const PluginManager& manager, std::vector<std::string>& errors) {
  BuiltinSources builtin;
  const std::filesystem::path& root = state.resource_plugins_dir;
  const auto folders = sorted_entries(root);
  // A missing resource folder means no built-in plugins and is not reported as an error.
  if (!folders) return builtin;

  std::vector<std::string> builtin_errors;
  std::map<std::string, Json> installed;
  auto views = list_installed_plugins(manager);
  if (!views) builtin_errors.push_back(views.error());
  for (Json& view : views ? *views : std::vector<Json>{}) {
    const std::string id = string_member(view, "id");
    // The views are looked up by id below. emplace keeps the first view if an id is repeated.
    installed.emplace(id, std::move(view));
  }

  std::set<std::string> seen;
  for (const std::filesystem::path& folder : *folders) {
    if (!has_kind(folder, platform::FileKind::directory) || is_hidden_name(folder)) continue;
    const std::filesystem::path plugin_json = folder / "plugin.json";
    if (!has_kind(plugin_json, platform::FileKind::regular)) continue;
    const auto report = [&](const std::string& error) {
      builtin_errors.push_back(path_text(plugin_json) + "：" + error);
    };
    const std::string name = folder.filename().native();
    // The folder name selects what to verify, since the id is known only from the manifest that
    // verification returns. The two are compared right after.
    auto verified = verify_builtin_plugin(manager.builtin_digests, root, name);
    if (!verified) {
      report(verified.error());
      continue;
    }
    const std::string id = string_member(verified->manifest, "id");
    if (id != name) {
      report("插件目录名必须等于插件 ID：" + id);
      continue;
    }
    if (!seen.insert(id).second) continue;
    const std::string version = string_member(verified->manifest, "version");
    // With built-in 1.2.0 and a compatible installed 1.3.0, the built-in copy is skipped here.
    // With both at 1.2.0 it stays, and the installed copy is dropped later in
    // load_provider_manifests.
    if (const auto copy = installed.find(id); copy != installed.end()) {
      // The user switched the plugin off: neither copy supplies providers.
      if (is_boolean(json_member(copy->second, "enabled"), false)) continue;
      // A newer installed copy supplies them instead.
      if (is_compatible(copy->second) && std::is_gt(compare_versions(string_member(copy->second, "currentVersion"), version)))
        continue;
    }
    // A plugin skipped here never enters `versions`, so an installed copy of it keeps its
    // providers.
    if (!supports_this_platform(verified->manifest)) continue;

    const PluginProviderEntry entry = plugin_entry(*verified, version, true);
    for (const std::string& entry_name : provider_entry_names(verified->manifest)) {
      const auto relative = validate_relative_path(entry_name, "Provider 入口");
      if (!relative) {
        report(relative.error());
        // A bad entry ends this plugin's list, but the entries accepted before it stay.
        break;
      }
      const std::filesystem::path path = verified->dir / *relative;
      if (!is_file_within(verified->dir, path)) {
        report("Provider 入口不存在或越界：" + entry_name);
        break;
      }
      builtin.sources.push_back({entry, path});
      // Recorded only once an entry is accepted: a built-in plugin that supplies no provider must
      // not displace an installed copy.
      builtin.versions[id] = version;
    }
  }
  for (const std::string& error : builtin_errors) errors.push_back("内置插件校验失败：" + error);
  return builtin;
}

void load_provider(ProviderLoadResult& result, const std::filesystem::path& root,
                   const std::filesystem::path& provider_json, std::string_view source_kind,
                   const PluginProviderEntry* entry, const RepositoryConfig& repository) {
  const std::string where = path_text(provider_json) + "：";
  std::filesystem::path provider_dir = provider_json.parent_path();
  // A bare file name has an empty parent path; the root then stands in as the provider's folder.
  if (provider_dir.empty()) provider_dir = root;
  auto definition = read_provider_definition(root, provider_json);
  if (!definition) {
    result.errors.push_back(where + definition.error());
    return;
  }
  auto manifest = parse_provider_manifest(*definition, provider_dir, source_kind, entry, repository);
  if (!manifest) {
    result.errors.push_back(where + manifest.error());
    return;
  }
  // A copy, because the manifest is moved into the result below while the id is still needed as
  // the key.
  const std::string id = (*manifest)["id"].get<std::string>();
  // The id is taken only by a manifest that parsed. A broken provider does not block a later one
  // with the same id, while a second good one is reported and dropped.
  if (result.dirs.contains(id)) {
    result.errors.push_back(where + "Provider ID 冲突，已忽略 " + id);
    return;
  }
  result.dirs.emplace(id, std::move(provider_dir));
  result.providers.push_back(std::move(*manifest));
}

}  // namespace

ProviderLoadResult load_provider_manifests(const AppState& state, const PluginManager& manager,
                                           const RepositoryConfig& repository) {
  ProviderLoadResult result;
  std::vector<PluginProviderSource> installed = installed_sources(manager, result.errors);
  const BuiltinSources builtin = builtin_sources(state, manager, result.errors);

  // Each plugin's providers come from one copy: an installed copy no newer than the built-in
  // one that supplies providers gives way to it.
  std::erase_if(installed, [&](const PluginProviderSource& source) {
    // Equal versions favour the built-in copy: installed 1.2.0 against built-in 1.2.0 is erased,
    // 1.3.0 is kept. A plugin absent from the map is left alone. Together with the test in
    // builtin_sources, this keeps the two copies from both supplying providers.
    const auto version = builtin.versions.find(source.entry.plugin_id);
    return version != builtin.versions.end() &&
           std::is_lteq(compare_versions(source.entry.plugin_version, version->second));
  });

  // Installed plugins go first, then built-in ones, then the folders; swapping these loops would
  // change which provider wins an id conflict.
  for (const PluginProviderSource& source : installed)
    load_provider(result, source.entry.plugin_root, source.provider_json, source_kind_plugin, &source.entry, repository);
  for (const PluginProviderSource& source : builtin.sources)
    load_provider(result, source.entry.plugin_root, source.provider_json, source_kind_bundled_plugin, &source.entry,
                  repository);

  const std::filesystem::path user_providers = absolutize_path(state.user_data_dir / "providers");
  for (const std::filesystem::path& folder : provider_search_dirs(state)) {
    const auto entries = sorted_entries(folder);
    if (!entries) continue;
    // The user's folder is recognised by its path, not by its position in the list. If a resource
    // folder is the same path, it is listed once and counts as the user's.
    const std::string_view kind = path_is_within(user_providers, folder) ? source_kind_user : source_kind_bundled;
    for (const std::filesystem::path& provider_dir : *entries) {
      if (!has_kind(provider_dir, platform::FileKind::directory) || is_hidden_name(provider_dir)) continue;
      const std::filesystem::path provider_json = provider_dir / "provider.json";
      if (!has_kind(provider_json, platform::FileKind::regular)) continue;
      // Without a plugin, the provider's own folder is the root for reading, and the null entry
      // leaves the manifest's plugin members empty and `pluginVerified` false.
      load_provider(result, provider_dir, provider_json, kind, nullptr, repository);
    }
  }
  return result;
}

std::vector<std::filesystem::path> provider_search_dirs(const AppState& state) {
  std::vector<std::filesystem::path> dirs;
  // The order matters: on an id conflict between these folders the earlier one wins. A repeated
  // folder keeps its first place; loading it twice would report each of its providers as a
  // conflict with itself.
  for (const std::filesystem::path& folder :
       {state.providers_dir, state.python_dir / "providers", state.user_data_dir / "providers"}) {
    // Compared exactly: on a case-sensitive file system two spellings are two folders.
    std::filesystem::path absolute = absolutize_path(folder);
    if (std::find(dirs.begin(), dirs.end(), absolute) == dirs.end()) dirs.push_back(std::move(absolute));
  }
  return dirs;
}

void replace_provider_index(AppState& state, std::map<std::string, std::filesystem::path> dirs) {
  {
    // Only the swap happens under the lock, so lookups wait briefly and see either the whole old
    // map or the whole new one.
    std::lock_guard lock(state.provider_dirs.mutex);
    state.provider_dirs.dirs.swap(dirs);
  }
  // The old map is released here, outside the lock.
}

std::optional<std::filesystem::path> find_provider_dir(AppState& state, const std::string& id) {
  std::lock_guard lock(state.provider_dirs.mutex);
  const auto found = state.provider_dirs.dirs.find(id);
  if (found == state.provider_dirs.dirs.end()) return std::nullopt;
  // Returned as a copy made under the lock; a reference could dangle as soon as another thread
  // replaces the map.
  return found->second;
}

}  // namespace morvek
