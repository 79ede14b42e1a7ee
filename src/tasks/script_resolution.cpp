/*
 * Turns a command string into a script path, plus a plugin context when a plugin supplies the
 * script. The prefix picks one of three resolvers, and each splits the rest into an id and a
 * script name. The two plugin resolvers stop at the first failed test and demand the permission to
 * run processes; the built-in one also compares the script's content with a build digest. The
 * folder resolver instead tries one search folder after another and returns no context, so the run
 * setup makes no data folder for its scripts.
 */
#include "tasks/script_resolution.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/file_info.h"
#include "plugins/builtin_check.h"
#include "plugins/installed_view.h"
#include "plugins/plugin_files.h"
#include "plugins/store_paths.h"
#include "providers/provider_loading.h"
#include "security/checked_file.h"
#include "security/path_rules.h"
#include "security/sha256.h"
#include "util/json_fields.h"
#include "util/path_fold.h"

namespace morvek {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::string_view builtin_prefix = "bundled-plugin:";
constexpr std::string_view provider_prefix = "provider:";
constexpr std::string_view script_extension = "py";
constexpr std::size_t max_command_id_bytes = 64;

struct CommandParts {
  std::string id;
  std::string script;
};

// The rest after the prefix, split at its first ':'; the script may hold further ones.
std::optional<CommandParts> split_command(std::string_view rest) {
  // For "plugin:a:b:c" the rest is "a:b:c", which gives the id "a" and the script "b:c". Empty
  // parts are not refused here.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return CommandParts{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

std::vector<std::string> permissions_of(const Json& manifest) {
  if (!manifest.is_object()) return {};
  const auto found = manifest.find("permissions");
  return json_string_list(found == manifest.end() ? nullptr : &*found);
}

bool may_run_processes(const std::vector<std::string>& permissions) {
  return std::ranges::find(permissions, process_permission) != permissions.end();
}

// `at` throws for a missing path, so `contains` is asked first. Only the JSON boolean counts: the
// text "true" or the number 1 gives false, as does a missing member.
bool is_true(const Json& value, const Json::json_pointer& pointer) {
  return value.contains(pointer) && value.at(pointer).is_boolean() && value.at(pointer).get<bool>();
}

// The folder depends on the id alone, so a plugin keeps its data when its version changes.
std::filesystem::path plugin_data_dir(const AppState& state, std::string_view id) {
  return state.user_data_dir / "plugin-data" / std::string(id);
}

bool is_kind(const std::filesystem::path& path, platform::FileKind kind) {
  const auto status = platform::file_status(path, platform::LinkFollowing::follow);
  return status && status->kind == kind;
}

Result<ResolvedScript> resolve_installed(std::string_view command, std::string_view rest, const AppState& state,
                                         const PluginManager& manager) {
  const auto parts = split_command(rest);
  if (!parts) return fail(fmt::format("不允许执行的插件脚本：{}", command));
  const auto& [id, script] = *parts;
  const auto entry = MORVEK_TRY(load_installed_plugin(manager, id));
  if (!entry || !entry->is_object() || !is_true(*entry, Json::json_pointer("/enabled")) ||
      !is_true(*entry, Json::json_pointer("/compatibility/compatible")))
    return fail(fmt::format("插件未启用：{}", id));
  // The test above has shown that the entry is an object, which `value` requires. Without a
  // manifest the permissions are empty, and the next test refuses the plugin.
  const Json manifest = entry->value("manifest", Json());
  std::vector<std::string> permissions = permissions_of(manifest);
  if (!may_run_processes(permissions)) return fail(fmt::format("插件没有声明运行进程权限：{}", id));
  // One version text serves the file lookup, the root folder and the context, so the three
  // describe the same installed version.
  const std::string version = string_member(*entry, "currentVersion");
  std::filesystem::path path = MORVEK_TRY(resolve_plugin_file(manager, id, version, script));
  if (!has_extension_ignore_case(path, script_extension))
    return fail(fmt::format("插件脚本不存在或类型不允许：{}", script));
  std::filesystem::path root = MORVEK_TRY(plugin_version_dir(manager.installed_dir, id, version));
  return ResolvedScript{std::move(path),
                        PluginRunContext{id, version, std::move(root), plugin_data_dir(state, id), std::move(permissions)}};
}

Result<ResolvedScript> resolve_builtin(std::string_view command, std::string_view rest, const AppState& state,
                                       const PluginManager& manager) {
  constexpr std::string_view label = "内置插件文件";
  const auto parts = split_command(rest);
  if (!parts) return fail(fmt::format("不允许执行的内置插件脚本：{}", command));
  const auto& [id, script] = *parts;
  if (!is_valid_command_id(id)) return fail(fmt::format("内置插件 ID 不合法：{}", id));
  VerifiedPlugin plugin = MORVEK_TRY(verify_builtin_plugin(manager.builtin_digests, state.resource_plugins_dir, id));
  const std::filesystem::path relative = MORVEK_TRY(validate_relative_path(script, label));
  // Digests are looked up by the script text as the command gives it, not by the resolved path, so
  // another spelling of a listed name does not match it.
  const auto digest = plugin.digests.find(script);
  if (digest == plugin.digests.end()) return fail(fmt::format("文件不在内置插件构建清单中：{}/{}", id, script));
  std::filesystem::path path = MORVEK_TRY(resolve_checked_file(plugin.dir, plugin.dir / relative, label));
  // The content itself is hashed, so a changed file is refused even though its name is listed.
  const auto bytes = read_checked_file(plugin.dir, path, label);
  if (!bytes) return fail("读取内置插件文件失败：" + bytes.error());
  if (sha256_hex(*bytes) != digest->second) return fail(fmt::format("内置插件文件在构建后被修改：{}/{}", id, script));
  std::vector<std::string> permissions = permissions_of(plugin.manifest);
  if (!may_run_processes(permissions)) return fail(fmt::format("内置插件没有声明运行进程权限：{}", id));
  if (!has_extension_ignore_case(path, script_extension))
    return fail(fmt::format("内置插件脚本不存在或类型不允许：{}", script));
  // A version that is absent or not a text becomes empty and does not stop the run.
  const auto version_member = plugin.manifest.find("version");
  const std::string version = version_member != plugin.manifest.end() && version_member->is_string()
                                  ? version_member->get<std::string>()
                                  : "";
  return ResolvedScript{std::move(path), PluginRunContext{id, version, std::move(plugin.dir),
                                                          plugin_data_dir(state, id), std::move(permissions)}};
}

Result<ResolvedScript> resolve_folder_provider(std::string_view command, std::string_view rest,
                                               const AppState& state) {
  constexpr std::string_view label = "Provider 脚本";
  const auto parts = split_command(rest);
  if (!parts) return fail(fmt::format("不允许执行的脚本：{}", command));
  const auto& [id, script] = *parts;
  if (!is_valid_command_id(id)) return fail(fmt::format("Provider ID 不合法：{}", id));
  const std::filesystem::path relative = MORVEK_TRY(validate_relative_path(script, label));
  // A folder that does not fit is skipped rather than reported, and the first one that yields a
  // checked script wins, so the order of the search folders decides between providers with the
  // same id.
  for (const auto& folder : provider_search_dirs(state)) {
    const std::filesystem::path provider_dir = absolutize_path(folder / id);
    if (!path_is_within(folder, provider_dir) || !is_kind(provider_dir, platform::FileKind::directory)) continue;
    const std::filesystem::path candidate = absolutize_path(provider_dir / relative);
    if (!path_is_within(provider_dir, candidate)) continue;
    // Also refuses a script that is itself a link, as every provider file is refused.
    auto checked = resolve_checked_file(provider_dir, candidate, label);
    if (!checked || !has_extension_ignore_case(*checked, script_extension)) continue;
    return ResolvedScript{std::move(*checked), std::nullopt};
  }
  return fail(fmt::format("无法找到插件脚本：{}", command));
}

}  // namespace

// The id becomes a folder name, so dots, slashes and colons are refused: ".." fails at its first
// character. The length is counted in bytes, and 64 is still accepted.
bool is_valid_command_id(std::string_view text) {
  if (text.empty() || text.size() > max_command_id_bytes) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Result<ResolvedScript> resolve_run_script(std::string_view command, const AppState& state,
                                          const PluginManager& manager) {
  // No prefix is the beginning of another, "bundled-plugin:" included, so the order of these tests
  // does not change the result.
  if (command.starts_with(plugin_prefix))
    return resolve_installed(command, command.substr(plugin_prefix.size()), state, manager);
  if (command.starts_with(builtin_prefix))
    return resolve_builtin(command, command.substr(builtin_prefix.size()), state, manager);
  if (command.starts_with(provider_prefix))
    return resolve_folder_provider(command, command.substr(provider_prefix.size()), state);
  return fail(fmt::format("平台脚本必须来自 Plugin v1 或文件型 Provider：{}", command));
}

}  // namespace morvek
