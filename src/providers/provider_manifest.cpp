/*
 * Parsing runs in two stages: a chain of checks that stops at the first failure, then a copy of
 * the definition in which the host's members are overwritten. The checks build on each other: the
 * required texts must be known to be strings before `type` is read, and the capabilities must be
 * known to be an object before the scan check looks inside them. The second stage can still fail,
 * because script references and a plugin's custom page are resolved there. A guide document that
 * cannot be read is no failure and leaves its text empty.
 */
#include "providers/provider_manifest.h"

#include <algorithm>
#include <array>
#include <set>

#include "net/url.h"
#include "net/url_policy.h"
#include "platform/file_info.h"
#include "providers/guide_asset.h"
#include "providers/provider_script.h"
#include "security/checked_file.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/json_fields.h"
#include "util/text.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

// Values are compared with these tables byte for byte, so "Guide" does not pass for "guide".
constexpr std::array<std::string_view, 3> provider_types = {"automation", "guide", "hybrid"};
constexpr std::array<std::string_view, 3> provider_groups = {"export", "import", "guide"};
constexpr std::array<std::string_view, 5> trust_levels = {"official", "community", "local", "experimental", "guide"};
constexpr std::array<std::string_view, 3> provider_statuses = {"stable", "beta", "experimental"};
// "text" must stay in this table: check_fields assumes it for a field that states no type.
constexpr std::array<std::string_view, 9> field_types = {"text", "password", "number", "textarea", "directory",
                                                         "file", "checkbox", "select", "notice"};
constexpr std::array<std::string_view, 7> action_kinds = {"login", "scan", "export", "import",
                                                          "plan", "check", "custom"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The ranges do not depend on the locale, and bytes of non-ASCII UTF-8 characters fall outside
// them. An accepted id therefore has one byte per character, and the limit of 64 counts both.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-'; }

// Field names and action ids: a letter first, and a single character is enough.
bool is_identifier(std::string_view text) {
  // front() is valid only after the test for empty. "a" and "a-1" pass; "1a" and "_a" do not.
  return !text.empty() && text.size() <= 64 && is_ascii_letter(text.front()) &&
         std::all_of(text.begin(), text.end(), is_id_char);
}

// Nothing but Unicode White_Space.
bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Strict: the string "true" and the number 1 do not count.
bool is_true(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// The folder's own name as UTF-8, empty when it has none or it is not UTF-8.
std::string folder_name(const std::filesystem::path& dir) {
  std::filesystem::path name = dir.filename();
  // A path with a trailing separator has an empty file name: for "/p/demo/" the parent is
  // "/p/demo", which gives "demo".
  if (name.empty()) name = dir.parent_path().filename();
  return is_valid_utf8(name.native()) ? name.native() : std::string{};
}

bool is_existing_file(const std::filesystem::path& path) {
  const auto status = platform::file_status(path, platform::LinkFollowing::follow);
  return status && status->kind == platform::FileKind::regular;
}

// The folder joined with a reference from the manifest, made absolute and folded.
std::filesystem::path joined(const std::filesystem::path& dir, std::string_view reference) {
  // Joining drops the folder when the reference is absolute, and ".." can climb out of it, so the
  // result may lie anywhere. Callers must pass it through is_file_within before use.
  return absolutize_path(dir / with_forward_slashes(reference));
}

bool is_file_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  // The path must already be absolute and folded, as joined returns it; unlike joined, this does
  // no folding itself.
  return path_is_within(root, path) && is_existing_file(path);
}

// The guide document, or the empty text whenever it cannot be shown: missing, outside the
// folder, too large, unreadable or not UTF-8.
std::string read_guide_markdown(const std::filesystem::path& provider_dir, std::string_view reference) {
  // The failures stay silent because the guide is not essential to loading. For guide and hybrid
  // providers check_guide has already required the file to exist, but a document that is too large
  // or not UTF-8 still loads as empty text.
  const std::filesystem::path path = joined(provider_dir, reference);
  if (!is_file_within(provider_dir, path)) return {};
  auto file = open_checked_file(provider_dir, path, "教程文档");
  if (!file) return {};
  const auto status = platform::status_of(file->handle);
  // The size is tested on the open handle first, so that an oversized file is not read at all. The
  // test after reading covers a missing status and a file that has grown since. Exactly 524,288
  // bytes are accepted, 524,289 are not.
  if (status && status->size_bytes > max_guide_markdown_bytes) return {};
  auto text = platform::read_to_end(file->handle);
  if (!text || text->size() > max_guide_markdown_bytes || !is_valid_utf8(*text)) return {};
  return std::move(*text);
}

Status check_required_texts(const Json& definition) {
  for (const char* name : {"name", "title", "description", "type", "group", "trustLevel", "status"}) {
    // The string test must precede get_ref, which throws on another type. A text of spaces alone
    // counts as missing.
    const Json* value = json_member(definition, name);
    if (!value || !value->is_string() || is_blank(value->get_ref<const std::string&>()))
      return fail(std::string("缺少必填字段：") + name);
  }
  // Usable only after the loop above: operator[] on a const object needs the member to exist, and
  // get_ref needs it to be a string.
  const auto check = [&](const char* name, const auto& allowed) -> Status {
    const std::string& value = definition[name].get_ref<const std::string&>();
    if (!is_one_of(allowed, value)) return fail(std::string(name) + " 不支持：" + value);
    return {};
  };
  MORVEK_CHECK(check("type", provider_types));
  MORVEK_CHECK(check("group", provider_groups));
  MORVEK_CHECK(check("trustLevel", trust_levels));
  MORVEK_CHECK(check("status", provider_statuses));
  return {};
}

Status check_capabilities(const Json& definition) {
  const Json* capabilities = json_member(definition, "capabilities");
  if (!capabilities || !capabilities->is_object()) return fail("capabilities 必须是对象");
  // Each member must be boolean, whatever its name, so a misspelt capability passes as long as its
  // value is one.
  for (const auto& [name, value] : capabilities->items())
    if (!value.is_boolean()) return fail("capabilities." + name + " 必须是布尔值");
  // The capability is only a switch; the argument stands in a separate top-level `retryFailures`
  // object, which is needed only while the switch is true.
  if (is_true(json_member(*capabilities, "retryFailures"))) {
    const Json* retry = json_member(definition, "retryFailures");
    if (!retry || !retry->is_object() || !json_member(*retry, "arg") || !is_long_flag(*json_member(*retry, "arg")))
      return fail("capabilities.retryFailures=true 时必须声明 retryFailures.arg");
  }
  return {};
}

Status check_guide(const Json& definition, const std::filesystem::path& provider_dir) {
  std::string path;
  // The presence of `guide` decides, not its content: `guidePath` is not consulted once `guide`
  // exists.
  if (const Json* guide = json_member(definition, "guide"))
    path = string_or_empty(guide);
  else
    path = string_member(definition, "guidePath");
  // An empty path would join to the provider folder itself, so it is refused first. The README.md
  // that parsing falls back to does not satisfy this check; the definition has to name its guide.
  if (path.empty() || !is_file_within(provider_dir, joined(provider_dir, path)))
    return fail("guide 文件不存在或路径越界：" + path);
  return {};
}

Status check_guide_assets(const Json& definition, std::string_view id, const RepositoryConfig& repository) {
  const Json* assets = json_member(definition, "guideAssets");
  if (!assets) return {};
  // Leaving the member out is fine, but once present it must hold at least one asset.
  if (!assets->is_object() || assets->empty()) return fail("guideAssets 必须是非空对象");
  // Each member's name is the image URL and its value describes the asset, so both sides are
  // checked. The id goes along because the permitted range depends on the provider.
  for (const auto& [name, value] : assets->items()) {
    const auto url = parse_url(name);
    if (!url) return fail("guideAssets URL 无效：" + name);
    if (!is_pinned_guide_image_url(id, *url, repository))
      return fail("guideAssets URL 不在允许的不可变仓库范围：" + name);
    MORVEK_CHECK(validate_guide_asset(value));
  }
  return {};
}

Status check_fields(const Json& definition) {
  const Json* fields = json_member(definition, "fields");
  // An explicit null is treated like a missing list.
  if (!fields || fields->is_null()) return {};
  if (!fields->is_array()) return fail("fields 必须是数组");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const Json& field = (*fields)[i];
    const std::string at = "fields[" + std::to_string(i) + "]";
    if (!field.is_object()) return fail(at + " 必须是对象");
    const std::string name = string_member(field, "name");
    if (!is_identifier(name)) return fail(at + ".name 不合法");
    // Names are compared exactly, so "url" and "Url" are two fields while a second "url" is
    // refused.
    if (!seen.insert(name).second) return fail("字段名重复：" + name);
    const Json* type = json_member(field, "type");
    // A type that is missing or not a string is checked as "text"; only a string can be refused as
    // unsupported.
    const std::string type_text = type && type->is_string() ? type->get<std::string>() : "text";
    if (!is_one_of(field_types, type_text)) return fail(at + ".type 不支持：" + type_text);
  }
  return {};
}

bool is_string_array(const Json& value) {
  // An empty array passes, since all_of is true when there is nothing to test.
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

Status check_actions(const Json& definition, std::string_view type) {
  const Json* actions = json_member(definition, "actions");
  if (actions && !actions->is_null() && !actions->is_array()) return fail("actions 必须是数组");
  const bool has_actions = actions && actions->is_array() && !actions->empty();
  // Only a guide may come without actions. If it does list some, they go through the same checks
  // as anyone else's.
  if (!has_actions && type != "guide") return fail("非教程型 Provider 至少需要一个 action");
  if (!has_actions) return {};
  // Only the presence of a script is settled in this function. Whether it is a string and can be
  // resolved is decided later by rebuilt_actions and resolve_provider_script.
  const bool provider_has_script = json_member(definition, "script") != nullptr;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < actions->size(); ++i) {
    const Json& action = (*actions)[i];
    const std::string at = "actions[" + std::to_string(i) + "]";
    if (!action.is_object()) return fail(at + " 必须是对象");
    const std::string id = string_member(action, "id");
    if (!is_identifier(id)) return fail(at + ".id 不合法");
    if (!seen.insert(id).second) return fail("动作 ID 重复：" + id);
    const Json* label = json_member(action, "label");
    if (!label || !label->is_string() || is_blank(label->get_ref<const std::string&>()))
      return fail(at + ".label 不能为空");
    const Json* kind = json_member(action, "kind");
    // The kind is optional, and one that is not a string is passed over.
    if (kind && kind->is_string() && !is_one_of(action_kinds, kind->get_ref<const std::string&>()))
      return fail(at + ".kind 不支持：" + kind->get<std::string>());
    const Json* args = json_member(action, "args");
    if (args && !is_string_array(*args)) return fail(at + ".args 必须是字符串数组");
    if (!json_member(action, "script") && !provider_has_script) return fail(at + ".script 不能为空");
  }
  return {};
}

Status check_scan_action(const Json& definition, std::string_view type) {
  const Json* capabilities = json_member(definition, "capabilities");
  // The dereference relies on check_capabilities having run before. Guides are exempt because they
  // may have no actions at all.
  if (type == "guide" || !is_true(json_member(*capabilities, "scanToc"))) return {};
  const Json* actions = json_member(definition, "actions");
  const bool has_scan = actions && actions->is_array() &&
                        std::any_of(actions->begin(), actions->end(), [](const Json& action) {
                          // Either member is enough: an action with the id "scan" and the kind
                          // "custom" satisfies the capability.
                          return action.is_object() && (string_member(action, "kind") == "scan" ||
                                                        string_member(action, "id") == "scan");
                        });
  if (!has_scan) return fail("capabilities.scanToc=true 时必须提供 scan action");
  return {};
}

// A plugin's custom page is accepted only as the file its plugin.json declares, named by its
// path inside the plugin.
Result<Json> custom_ui(const Json& ui, const std::filesystem::path& provider_dir, const PluginProviderEntry& entry) {
  const Json* entry_member = json_member(ui, "entry");
  if (!entry_member || !entry_member->is_string()) return fail("自定义 UI 缺少入口");
  const std::string& reference = entry_member->get_ref<const std::string&>();
  const std::filesystem::path path = joined(provider_dir, reference);
  // The reference starts at the provider's folder but may reach anywhere inside the plugin, so the
  // bound is the plugin root. With root /p, folder /p/providers/demo and reference
  // "../../ui/index.html", the path is /p/ui/index.html.
  if (!is_file_within(entry.plugin_root, path) || !has_extension_ignore_case(path, "html"))
    return fail("自定义 UI 文件不存在或路径越界：" + reference);
  const auto relative = relative_path_from(normalize_path(entry.plugin_root), normalize_path(path));
  if (!relative) return fail("无法计算自定义 UI 路径");
  const std::string relative_text = with_forward_slashes(relative->generic_string());
  // In that example "ui/index.html" must equal the declared entry exactly. A plugin that declares
  // none has an empty `ui_entry`, which no file path matches.
  if (relative_text != entry.ui_entry) return fail("自定义 UI 必须在 plugin.json 的 entrypoints.ui 中显式声明");
  // Built afresh, so other members of the definition's `ui` do not reach the page.
  return Json{{"mode", "custom"}, {"entry", relative_text}};
}

// Every action with its script reference replaced by the command text.
Result<Json> rebuilt_actions(const Json& actions, const Json* provider_script, std::string_view id,
                             const std::filesystem::path& provider_dir, const PluginProviderEntry* entry) {
  Json rebuilt = Json::array();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const Json& action = actions[i];
    const Json* own = json_member(action, "script");
    // An action's own script wins even when it is not a string; the error then follows instead of
    // a fallback to the provider's script.
    const Json* script = own ? own : provider_script;
    if (!script || !script->is_string()) return fail("actions[" + std::to_string(i) + "].script 不能为空");
    // Only `script` is replaced in the copy; the other members pass through unchanged.
    Json copy = action;
    copy["script"] = MORVEK_TRY(resolve_provider_script(id, script->get<std::string>(), provider_dir, entry));
    rebuilt.push_back(std::move(copy));
  }
  return rebuilt;
}

// The definition's flag when it is one, else the one field that qualifies, else nothing.
std::string param_flag(const Json* stated, const std::vector<std::string>& inferred) {
  // A stated value that is not a long flag is ignored, not refused. With two inferred candidates
  // the choice would be arbitrary, so the result is empty, the same as with none.
  if (stated && is_long_flag(*stated)) return stated->get<std::string>();
  return inferred.size() == 1 ? inferred.front() : std::string{};
}

}  // namespace

bool is_valid_provider_id(std::string_view id) {
  // Looser than is_identifier at the start and stricter in length: "7z" is valid, "a" and "_ab"
  // are not.
  return id.size() >= 2 && id.size() <= 64 && (is_ascii_letter(id.front()) || is_ascii_digit(id.front())) &&
         std::all_of(id.begin(), id.end(), is_id_char);
}

Result<Json> parse_provider_manifest(const Json& definition, const std::filesystem::path& provider_dir,
                                     std::string_view source_kind, const PluginProviderEntry* entry,
                                     const RepositoryConfig& repository) {
  if (!definition.is_object()) return fail("provider.json 根节点必须是对象");
  const Json* schema = json_member(definition, "schemaVersion");
  // The number must be stored as an integer, so 1.0 and "1" are refused.
  if (!schema || !schema->is_number_integer() || *schema != 1) return fail("只支持 schemaVersion=1");
  const std::string id = string_member(definition, "id");
  if (!is_valid_provider_id(id)) return fail("Provider ID 不合法：" + id);
  // An unusable folder name comes back empty and cannot equal an id that has just passed as valid,
  // so it is refused here too. The comparison is case-sensitive.
  if (const std::string folder = folder_name(provider_dir); folder != id)
    return fail("Provider 目录名必须和 ID 一致：" + folder + " != " + id);
  MORVEK_CHECK(check_required_texts(definition));
  const std::string type = definition["type"].get<std::string>();
  MORVEK_CHECK(check_capabilities(definition));
  if (type == "guide" || type == "hybrid") MORVEK_CHECK(check_guide(definition, provider_dir));
  MORVEK_CHECK(check_guide_assets(definition, id, repository));
  MORVEK_CHECK(check_fields(definition));
  MORVEK_CHECK(check_actions(definition, type));
  MORVEK_CHECK(check_scan_action(definition, type));

  const Json* script = json_member(definition, "script");
  std::string command;
  // Resolved even if each action brings its own script, so a broken provider script always fails
  // the definition.
  if (script && script->is_string())
    command = MORVEK_TRY(resolve_provider_script(id, script->get<std::string>(), provider_dir, entry));

  // A copy, because `script`, `actions` and the other pointers keep pointing into the definition
  // while the manifest's members are replaced.
  Json manifest = definition;
  manifest["id"] = id;
  manifest["sourceKind"] = source_kind;
  if (!manifest.contains("templateId")) manifest["templateId"] = "";

  const Json* guide = json_member(definition, "guide");
  // `guide` takes precedence over `guidePath`. If the chosen one is absent or not a string,
  // README.md is tried, and a folder without that file gives an empty text.
  const Json* guide_reference = guide ? guide : json_member(definition, "guidePath");
  manifest["guideMarkdown"] = read_guide_markdown(
      provider_dir, guide_reference && guide_reference->is_string() ? guide_reference->get<std::string>() : "README.md");

  // Assigned whether or not the definition has members of these names, so a provider.json cannot
  // state its own plugin or claim to be verified.
  manifest["pluginId"] = entry ? entry->plugin_id : "";
  manifest["pluginVersion"] = entry ? entry->plugin_version : "";
  manifest["pluginPermissions"] = entry ? Json(entry->permissions) : Json::array();
  manifest["pluginVerified"] = entry ? entry->verified : false;

  const Json* ui = json_member(definition, "ui");
  // custom_ui needs the plugin's root and declared page, hence the test for an entry first.
  if (entry && ui && ui->is_object() && string_member(*ui, "mode") == "custom")
    manifest["ui"] = MORVEK_TRY(custom_ui(*ui, provider_dir, *entry));

  const Json* actions = json_member(definition, "actions");
  // A set, so actions that share one command count once.
  std::set<std::string> action_commands;
  if (actions && actions->is_array()) {
    manifest["actions"] = MORVEK_TRY(rebuilt_actions(*actions, script, id, provider_dir, entry));
    for (const Json& action : manifest["actions"]) action_commands.insert(action["script"].get<std::string>());
  }
  // Without a provider script, a command common to all actions becomes the provider's. Two actions
  // that both resolve to the same command give it; two different commands leave `script` empty.
  if (command.empty() && action_commands.size() == 1) command = *action_commands.begin();
  manifest["script"] = command;

  const Json* fields = json_member(definition, "fields");
  // Named so that it outlives the reference bound to it on the next line, which serves both
  // inferences below.
  const Json no_fields = Json::array();
  const Json& field_list = fields ? *fields : no_fields;
  const std::string url_param = param_flag(json_member(definition, "urlParam"), infer_url_param(field_list));
  manifest["urlParam"] = url_param;
  manifest["outputParam"] = param_flag(json_member(definition, "outputParam"), infer_output_param(field_list));
  const Json* no_url = json_member(definition, "noUrl");
  // A stated boolean wins. Otherwise a provider counts as needing no URL exactly when no URL
  // parameter was stated or inferred, which is why `url_param` has to be settled first.
  manifest["noUrl"] = no_url && no_url->is_boolean() ? no_url->get<bool>() : url_param.empty();
  return manifest;
}

}  // namespace morvek
