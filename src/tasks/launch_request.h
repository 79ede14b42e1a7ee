#pragma once
// The one record that passes from run-request resolution to the runner: everything the runner
// needs and nothing it has to look up itself.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvek {

// Present exactly for a run of a plugin's script; it makes the runner restrict the child's
// environment.
struct PluginRunContext {
  std::string id;
  std::string version;
  std::filesystem::path root;
  std::filesystem::path data_dir;
  std::vector<std::string> permissions;
};

struct TaskLaunchRequest {
  std::filesystem::path interpreter;
  std::filesystem::path script;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  std::filesystem::path user_data_dir;
  std::string provider_id;
  std::string task_id;
  std::string run_id;
  std::string job_id;
  std::string parent_run_id;
  std::string started_at;
  std::optional<std::filesystem::path> browser;
  std::optional<std::filesystem::path> python_runtime_dir;
  std::optional<std::filesystem::path> python_dir;
  std::vector<std::filesystem::path> python_paths;
  std::optional<PluginRunContext> plugin_context;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> extra_env;
  std::optional<std::filesystem::path> stop_file;
  std::optional<std::string> stdin_text;
  bool close_stdin = false;
};

}  // namespace morvek
