/*
 * Turns a manifest's script reference into the command text handed to the page, and picks out the
 * flags its form fields imply. resolve_provider_script chooses between folder rules and plugin
 * rules by whether a plugin entry is given. Both paths keep a reference that is already a command
 * text once its form is checked; otherwise they join it to the provider folder, require an
 * existing Python file inside the permitted root and prepend the matching prefix. The flag
 * inference is separate: one loop over the fields, with a different test for each kind of field.
 */
#include "providers/provider_script.h"

#include <algorithm>

#include "platform/file_info.h"
#include "security/path_rules.h"
#include "util/json_fields.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

constexpr std::string_view provider_prefix = "provider:";
constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::string_view bundled_plugin_prefix = "bundled-plugin:";
constexpr std::string_view script_label = "Provider 脚本";

std::unexpected<std::string> out_of_bounds(std::string_view script) {
  return fail("Provider 脚本不存在或越界：" + std::string(script));
}

// Links are followed for the status, so a link counts as regular when its target is. A missing
// file gives no status and is refused like one outside the root, which is why the callers report
// both with the same text.
bool is_python_file_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  const auto status = platform::file_status(path, platform::LinkFollowing::follow);
  return path_is_within(root, path) && status && status->kind == platform::FileKind::regular &&
         has_extension_ignore_case(path, "py");
}

// One to 64 characters. The ranges are spelled out in ASCII, so the result does not depend on the
// locale, and a colon can never be part of an id.
bool is_command_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A `provider:` text that the run would refuse anyway is refused when the provider loads, so
// the fault shows in the provider list rather than when the user starts an action.
Status check_provider_command(std::string_view command) {
  // The caller has already matched the prefix; substr relies on that. For "provider:acme:main.py"
  // the rest is "acme:main.py", split at its first colon into the id "acme" and the path
  // "main.py".
  const std::string_view rest = command.substr(provider_prefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || !is_command_id(rest.substr(0, colon))) return out_of_bounds(command);
  MORVEK_CHECK(validate_relative_path(rest.substr(colon + 1), script_label));
  return {};
}

Result<std::string> resolve_folder_script(std::string_view provider_id, std::string_view script,
                                          const std::filesystem::path& provider_dir) {
  // A ready command text is checked for form only and returned as written; whether the script
  // exists is not tested here.
  if (script.starts_with(provider_prefix)) {
    MORVEK_CHECK(check_provider_command(script));
    return std::string(script);
  }
  const std::string reference = with_forward_slashes(script);
  // Existence is tested on the absolute path, but the text returned below carries the relative
  // reference with forward slashes: "sub\main.py" of provider "acme" becomes
  // "provider:acme:sub/main.py".
  if (!is_python_file_inside(provider_dir, absolutize_path(provider_dir / reference))) return out_of_bounds(script);
  // The run finds the script again by this relative path and accepts only plain names, so a
  // reference such as ./main.py, which names an existing file here, would never run.
  MORVEK_CHECK(validate_relative_path(reference, script_label));
  return std::string(provider_prefix) + std::string(provider_id) + ":" + reference;
}

Result<std::string> resolve_plugin_script(std::string_view script, const std::filesystem::path& provider_dir,
                                          const PluginProviderEntry& entry) {
  // The prefix follows the entry's kind, so a built-in plugin that writes "plugin:" with its own
  // id is still refused below.
  const std::string own_prefix = std::string(entry.builtin ? bundled_plugin_prefix : plugin_prefix);
  if (script.starts_with(plugin_prefix) || script.starts_with(bundled_plugin_prefix)) {
    // A run of such a text gets the named plugin's permissions and data folder, so a provider
    // may name only scripts of its own plugin this way.
    const std::string own = own_prefix + entry.plugin_id + ":";
    // Equal sizes mean that nothing follows the last colon, so the text names no script.
    if (!script.starts_with(own) || script.size() == own.size()) return out_of_bounds(script);
    return std::string(script);
  }
  // The reference starts at the provider folder but is bounded by the plugin root, so
  // "../shared/run.py" is accepted when it still ends inside the plugin.
  const std::filesystem::path path = absolutize_path(provider_dir / with_forward_slashes(script));
  if (!is_python_file_inside(entry.plugin_root, path)) return out_of_bounds(script);
  // relative_path_from compares component by component, so both sides are normalized first; a
  // leftover dot component would otherwise break the shared prefix.
  const auto relative = relative_path_from(normalize_path(entry.plugin_root), normalize_path(path));
  if (!relative) return fail("无法计算插件脚本路径");
  return own_prefix + entry.plugin_id + ":" + with_forward_slashes(relative->generic_string());
}

// True when splitting `text` at each of `separators` gives a part equal to one of `wanted`.
bool has_part(std::string_view text, std::string_view separators, std::initializer_list<std::string_view> wanted) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (std::find(wanted.begin(), wanted.end(), part) != wanted.end()) return true;
    if (end == std::string_view::npos) return false;
    // After a trailing separator, start equals the text's size; the next round then looks at one
    // empty part and ends.
    start = end + 1;
  }
}

bool is_url_field(const Json& field) {
  const auto type = field.find("type");
  // A missing, empty or non-string type does not rule a field out; only a stated type other than
  // "url" or "text" does, in any letter case.
  if (type != field.end() && type->is_string() && !type->get_ref<const std::string&>().empty()) {
    const std::string lower = ascii_lower(type->get_ref<const std::string&>());
    if (lower != "url" && lower != "text") return false;
  }
  // The name may qualify by "link" or "url", the flag below only by "url". A flag "--source-url"
  // is split into "source" and "url" and qualifies.
  if (has_part(ascii_lower(string_member(field, "name")), "_-", {"link", "url"})) return true;
  const std::string lower_arg = ascii_lower(string_member(field, "arg"));
  std::string_view arg = lower_arg;
  while (arg.starts_with("--")) arg.remove_prefix(2);
  return has_part(arg, "-", {"url"});
}

// The name is compared without regard to case, but the flag must be exactly "--output".
bool is_output_field(const Json& field) {
  const std::string name = ascii_lower(string_member(field, "name"));
  if (name == "output" || name == "output_dir") return true;
  const auto arg = field.find("arg");
  return arg != field.end() && arg->is_string() && arg->get_ref<const std::string&>() == "--output";
}

template <class Qualifies>
std::vector<std::string> field_args(const Json& fields, Qualifies qualifies) {
  std::vector<std::string> args;
  if (!fields.is_array()) return args;
  for (const Json& field : fields) {
    // Entries that are not objects are skipped before the test runs, because both tests look up
    // members by key.
    if (!field.is_object() || !qualifies(field)) continue;
    const auto arg = field.find("arg");
    // A field can qualify by its name and still add nothing, when its arg is missing or not a long
    // flag. Duplicates are kept.
    if (arg != field.end() && is_long_flag(*arg)) args.push_back(arg->get<std::string>());
  }
  return args;
}

}  // namespace

Result<std::string> resolve_provider_script(std::string_view provider_id, std::string_view script,
                                            const std::filesystem::path& provider_dir,
                                            const PluginProviderEntry* entry) {
  // No script is a valid state, not an error, so it is answered before either set of rules can
  // refuse it.
  if (script.empty()) return std::string{};
  if (!entry) return resolve_folder_script(provider_id, script, provider_dir);
  return resolve_plugin_script(script, provider_dir, *entry);
}

// Works on the path texts alone, without touching the file system. From "/a/b" to "/a/c/d.py" the
// shared "/a" is dropped, "b" becomes one "..", and the result is "../c/d.py". Equal paths give an
// empty path.
std::optional<std::filesystem::path> relative_path_from(const std::filesystem::path& root,
                                                        const std::filesystem::path& target) {
  auto in_root = root.begin();
  auto in_target = target.begin();
  while (in_root != root.end() && in_target != target.end() && *in_root == *in_target) {
    ++in_root;
    ++in_target;
  }
  std::filesystem::path relative;
  for (; in_root != root.end(); ++in_root) {
    // How far up a ".." in the root leads cannot be told from the text, so there is no number of
    // steps to write for it.
    if (*in_root == "..") return std::nullopt;
    // A trailing separator shows up as an empty component; neither it nor "." climbs.
    if (in_root->empty() || *in_root == ".") continue;
    relative /= "..";
  }
  for (; in_target != target.end(); ++in_target) relative /= *in_target;
  return relative;
}

std::vector<std::string> infer_url_param(const Json& fields) { return field_args(fields, is_url_field); }

std::vector<std::string> infer_output_param(const Json& fields) { return field_args(fields, is_output_field); }

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool is_long_flag(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() >= 2 &&
         value.get_ref<const std::string&>().starts_with("--");
}

}  // namespace morvek
