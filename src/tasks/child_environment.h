#pragma once
// The environment a provider script receives: built from the host's variables, the task's
// ids and folders, and, for a plugin's script, a restricted allow-list.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "tasks/launch_request.h"

namespace morvek {

// Ordered by the bytes of the name; setting a name that is present replaces its value.
using ChildEnvironment = std::map<std::string, std::string>;

// A path list as the system writes it: entries separated by ":". The empty text has no entry.
std::vector<std::string> split_path_list(std::string_view value);

// The entries joined with ":"; none when an entry holds ":" itself and cannot be written.
std::optional<std::string> join_path_list(const std::vector<std::string>& entries);

// `host` is the host's own environment; `stop_file` the run's stop-marker path.
ChildEnvironment build_child_environment(const TaskLaunchRequest& request,
                                         const platform::EnvironmentList& host,
                                         const std::filesystem::path& stop_file);

}  // namespace morvek
