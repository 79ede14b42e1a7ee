/*
 * Builds a script's environment in layers, where a later write to a name replaces an earlier one.
 * The host's variables come first, filtered for a plugin run, then the fixed Python and task
 * values, the shipped runtime's PATH and, outside plugin runs, PYTHONPATH. The request's own
 * variables follow and may override all of these. A plugin's values are written last, so the
 * request cannot change its import path, folders or permissions text.
 */
#include "tasks/child_environment.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

// The host variables a plugin's script may see (compared with ASCII letters upper-cased): what
// a Python process needs on any system, plus what a browser that the script drives needs on
// Linux to open a window and reach the network.
constexpr std::array<std::string_view, 27> plugin_allowed_variables = {
    "PATH", "PATHEXT", "SYSTEMROOT", "WINDIR", "COMSPEC", "TEMP", "TMP", "TMPDIR",
    "HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "APPDATA", "LOCALAPPDATA", "PROGRAMDATA",
    "LANG", "LC_ALL", "TZ",
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
};

// Dropped from a plugin run after the request's variables are merged, so neither source can supply
// them; the builder then sets its own values.
constexpr std::array<std::string_view, 3> plugin_removed_python_variables = {
    "PYTHONPATH", "PYTHONNOUSERSITE", "PYTHONDONTWRITEBYTECODE"};

// `upper_name` must already be upper-case, since only `name` is converted.
bool name_is(std::string_view name, std::string_view upper_name) {
  return ascii_upper(name) == upper_name;
}

template <class Range>
bool name_in(std::string_view name, const Range& upper_names) {
  const std::string upper = ascii_upper(name);
  return std::ranges::find(upper_names, upper) != std::ranges::end(upper_names);
}

// The value of the variable named `upper_name` in whatever letter case: the exact spelling
// when present, else the first spelling in byte order.
template <class Variables>
std::optional<std::string> value_ignoring_case(const Variables& variables, std::string_view upper_name) {
  std::optional<std::string> found;
  for (const auto& [name, value] : variables) {
    // An exact match ends the search even after another spelling was noted.
    if (name == upper_name) return value;
    if (!found && name_is(name, upper_name)) found = value;
  }
  return found;
}

// The map tells "Path" from "PATH", so writing one would leave the other beside it.
void erase_ignoring_case(ChildEnvironment& environment, std::string_view upper_name) {
  std::erase_if(environment, [&](const auto& entry) { return name_is(entry.first, upper_name); });
}

std::string permissions_text(const std::vector<std::string>& permissions) {
  // Compact JSON on one line. Bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw.
  return nlohmann::json(permissions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> entries;
  // Without this, the loop would answer one empty entry for the empty text.
  if (value.empty()) return entries;
  for (;;) {
    // Empty entries are kept: "a::b" gives "a", "" and "b", and "a:" gives "a" and "".
    const std::size_t colon = value.find(':');
    entries.emplace_back(value.substr(0, colon));
    if (colon == std::string_view::npos) return entries;
    value.remove_prefix(colon + 1);
  }
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // One such entry refuses the whole list, because a reader would split "/a:b" into "/a" and
    // "b".
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    // Goes by position and not by what is joined so far, so a leading empty entry keeps its colon:
    // "" and "b" give ":b".
    if (i > 0) joined += ':';
    joined += entries[i];
  }
  return joined;
}

ChildEnvironment build_child_environment(const TaskLaunchRequest& request,
                                         const platform::EnvironmentList& host,
                                         const std::filesystem::path& stop_file) {
  const bool plugin_run = request.plugin_context.has_value();
  ChildEnvironment environment;
  // Filtering ignores letter case but the name is stored as the host spells it, so "http_proxy"
  // passes and stays lower-case.
  for (const auto& [name, value] : host)
    if (!plugin_run || name_in(name, plugin_allowed_variables)) environment[name] = value;

  environment["PYTHONIOENCODING"] = "utf-8";
  environment["PYTHONUNBUFFERED"] = "1";
  environment["PYTHONUTF8"] = "1";
  environment["MORVEK_STRUCTURED_LOGS"] = "1";
  environment["MORVEK_DATA_DIR"] = path_text(request.user_data_dir);
  // The run id stands in for the task id when there is one; both variables carry the same value.
  const std::string& task_id = request.run_id.empty() ? request.task_id : request.run_id;
  environment["MORVEK_TASK_ID"] = task_id;
  environment["MORVEK_RUN_ID"] = task_id;
  environment["MORVEK_JOB_ID"] = request.job_id;
  environment["MORVEK_PARENT_RUN_ID"] = request.parent_run_id;
  environment["MORVEK_PROVIDER_ID"] = request.provider_id;
  environment["MORVEK_STOP_FILE"] = path_text(stop_file);
  if (request.browser) environment["MORVEK_BROWSER"] = path_text(*request.browser);

  if (request.python_runtime_dir) {
    const std::string runtime = path_text(*request.python_runtime_dir);
    environment["MORVEK_PYTHON_RUNTIME"] = runtime;
    // The runtime's folders lead the list, so its programs are found before the host's.
    std::vector<std::string> entries{runtime, path_text(*request.python_runtime_dir / "bin")};
    for (auto& entry : split_path_list(value_ignoring_case(environment, "PATH").value_or("")))
      entries.push_back(std::move(entry));
    // When a folder name holds ":", the list cannot be written and the PATH copied from the host
    // stays as it was.
    if (const auto joined = join_path_list(entries)) {
      erase_ignoring_case(environment, "PATH");
      environment["PATH"] = *joined;
    }
    // Keeps packages from the user's own site folder from mixing with the shipped runtime.
    environment["PYTHONNOUSERSITE"] = "1";
  }

  if (!plugin_run) {
    std::vector<std::string> entries;
    if (request.python_dir) entries.push_back(path_text(*request.python_dir));
    for (const auto& path : request.python_paths) entries.push_back(path_text(path));
    // Taken from the host list and put last, so the request's folders win when module names clash.
    for (auto& entry : split_path_list(value_ignoring_case(host, "PYTHONPATH").value_or("")))
      entries.push_back(std::move(entry));
    // An empty list writes nothing, since an empty PYTHONPATH would say no more than an absent
    // one.
    if (const auto joined = join_path_list(entries); joined && !joined->empty())
      environment["PYTHONPATH"] = *joined;
  }

  // `extra_env` comes second and wins over `env` where both set a name.
  for (const auto& [name, value] : request.env) environment[name] = value;
  for (const auto& [name, value] : request.extra_env) environment[name] = value;

  if (plugin_run) {
    const PluginRunContext& plugin = *request.plugin_context;
    std::erase_if(environment, [](const auto& entry) {
      return name_in(entry.first, plugin_removed_python_variables);
    });
    // The plugin's root is searched before `python_dir`. The request's `python_paths` are not
    // added for a plugin.
    std::vector<std::string> entries{path_text(plugin.root)};
    if (request.python_dir) entries.push_back(path_text(*request.python_dir));
    if (const auto joined = join_path_list(entries); joined && !joined->empty())
      environment["PYTHONPATH"] = *joined;
    // Python then writes no bytecode cache next to the modules it imports, the plugin's folder
    // included.
    environment["PYTHONDONTWRITEBYTECODE"] = "1";
    environment["PYTHONNOUSERSITE"] = "1";
    environment["MORVEK_PLUGIN_ID"] = plugin.id;
    environment["MORVEK_PLUGIN_VERSION"] = plugin.version;
    environment["MORVEK_PLUGIN_ROOT"] = path_text(plugin.root);
    environment["MORVEK_PLUGIN_DATA_DIR"] = path_text(plugin.data_dir);
    // Replaces the user data folder set above, so the variable leads a plugin to its own data
    // folder.
    environment["MORVEK_DATA_DIR"] = path_text(plugin.data_dir);
    environment["MORVEK_PLUGIN_PERMISSIONS"] = permissions_text(plugin.permissions);
  }
  return environment;
}

}  // namespace morvek
