/*
 * Checks which variables a task's child process is given, built from a launch request, a host list
 * and the path of a stop file. A provider run starts from the whole host list and a plugin run
 * from an allow list, and both then get the runner's own variables. The host list is passed in, so
 * the expected maps can be compared whole, and a variable too many fails a test as surely as a
 * missing one.
 */
#include "tasks/child_environment.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

// Leaves run_id, the browser, the runtime folder and the extra Python paths unset, so a test fills
// in just those it is about.
TaskLaunchRequest base_request() {
  TaskLaunchRequest request;
  request.interpreter = "/usr/bin/python3";
  request.script = "/srv/providers/demo/main.py";
  request.user_data_dir = "/home/u/.local/share/morvek";
  request.provider_id = "demo";
  request.task_id = "task-7";
  request.job_id = "job-3";
  request.parent_run_id = "run-0";
  request.python_dir = "/opt/morvek/python";
  return request;
}

// The data folder differs from user_data_dir in base_request(), so a test can tell which of the
// two reached MORVEK_DATA_DIR.
PluginRunContext plugin_context() {
  return PluginRunContext{"feishu", "1.2.0", "/data/plugins/installed/feishu/1.2.0",
                          "/home/u/.local/share/morvek/plugin-data/feishu", {"process", "network"}};
}

const std::filesystem::path stop_file = "/home/u/.local/share/morvek/runtime/stops/t.stop";

TEST(ChildEnvironment, SplitsAndJoinsColonLists) {
  // Empty text means no entries, but an empty entry between two colons is kept, so the next list
  // has four.
  EXPECT_EQ(split_path_list(""), std::vector<std::string>{});
  EXPECT_EQ(split_path_list("/a:/b::/c"), (std::vector<std::string>{"/a", "/b", "", "/c"}));
  EXPECT_EQ(join_path_list({"/a", "/b"}), "/a:/b");
  EXPECT_EQ(join_path_list({}), "");
  // A colon inside an entry would read as a separator, so the join gives no value instead of a
  // list that splits into other entries.
  EXPECT_EQ(join_path_list({"/a", "/b:c"}), std::nullopt);
}

TEST(ChildEnvironment, ProviderRunInheritsTheHostAndAddsTheTaskVariables) {
  TaskLaunchRequest request = base_request();
  request.run_id = "run-9";
  request.browser = "/usr/bin/chromium";
  request.python_paths = {"/extra/one"};
  const auto environment = build_child_environment(
      request, {{"HOME", "/home/u"}, {"UNRELATED", "kept"}, {"PythonPath", "/host/a:/host/b"}}, stop_file);
  // The host's PythonPath keeps its spelling and also feeds PYTHONPATH, so its name is matched
  // without regard to case. PYTHONPATH holds python_dir first, then the request's python_paths,
  // then the host's two folders. Both MORVEK_TASK_ID and MORVEK_RUN_ID carry run-9, not the
  // request's task-7.
  const ChildEnvironment expected{
      {"HOME", "/home/u"},
      {"UNRELATED", "kept"},
      {"PythonPath", "/host/a:/host/b"},
      {"PYTHONIOENCODING", "utf-8"},
      {"PYTHONUNBUFFERED", "1"},
      {"PYTHONUTF8", "1"},
      {"MORVEK_STRUCTURED_LOGS", "1"},
      {"MORVEK_DATA_DIR", "/home/u/.local/share/morvek"},
      {"MORVEK_TASK_ID", "run-9"},
      {"MORVEK_RUN_ID", "run-9"},
      {"MORVEK_JOB_ID", "job-3"},
      {"MORVEK_PARENT_RUN_ID", "run-0"},
      {"MORVEK_PROVIDER_ID", "demo"},
      {"MORVEK_STOP_FILE", stop_file.native()},
      {"MORVEK_BROWSER", "/usr/bin/chromium"},
      {"PYTHONPATH", "/opt/morvek/python:/extra/one:/host/a:/host/b"},
  };
  EXPECT_EQ(environment, expected);
}

TEST(ChildEnvironment, TaskIdStandsInForAnEmptyRunId) {
  const auto environment = build_child_environment(base_request(), {}, stop_file);
  EXPECT_EQ(environment.at("MORVEK_TASK_ID"), "task-7");
  EXPECT_EQ(environment.at("MORVEK_RUN_ID"), "task-7");
}

TEST(ChildEnvironment, RuntimeFolderLeadsTheSinglePathVariable) {
  TaskLaunchRequest request = base_request();
  request.python_runtime_dir = "/opt/morvek/python-runtime";
  const auto environment = build_child_environment(request, {{"Path", "/usr/bin:/bin"}}, stop_file);
  // The host's "Path" is taken out and its value goes behind the runtime folders under "PATH", so
  // the child does not get two search paths that disagree.
  EXPECT_EQ(environment.count("Path"), 0u);
  EXPECT_EQ(environment.at("PATH"),
            "/opt/morvek/python-runtime:/opt/morvek/python-runtime/bin:/usr/bin:/bin");
  EXPECT_EQ(environment.at("MORVEK_PYTHON_RUNTIME"), "/opt/morvek/python-runtime");
  EXPECT_EQ(environment.at("PYTHONNOUSERSITE"), "1");
}

TEST(ChildEnvironment, ListsThatCannotBeWrittenAreLeftAlone) {
  TaskLaunchRequest request = base_request();
  // The colon in the name means the folder cannot be an entry of PATH, so the host's value stays
  // as it is. The same goes for python_paths: PYTHONPATH is not set at all, not even with
  // python_dir alone.
  request.python_runtime_dir = "/opt/odd:name";
  request.python_paths = {"/has:colon"};
  const auto environment = build_child_environment(request, {{"PATH", "/usr/bin"}}, stop_file);
  EXPECT_EQ(environment.at("PATH"), "/usr/bin");
  EXPECT_EQ(environment.count("PYTHONPATH"), 0u);
}

TEST(ChildEnvironment, RequestVariablesComeAfterTheRunnersOwn) {
  TaskLaunchRequest request = base_request();
  request.env = {{"PYTHONUTF8", "0"}, {"MORVEK_SECRET_TOKEN", "s3cret"}};
  // env wins over the runner's PYTHONUTF8 of 1, and extra_env wins over env where both hold a
  // name.
  request.extra_env = {{"MORVEK_SECRET_TOKEN", "replaced"}};
  const auto environment = build_child_environment(request, {}, stop_file);
  EXPECT_EQ(environment.at("PYTHONUTF8"), "0");
  EXPECT_EQ(environment.at("MORVEK_SECRET_TOKEN"), "replaced");
}

TEST(ChildEnvironment, PluginRunSeesOnlyTheAllowList) {
  TaskLaunchRequest request = base_request();
  request.plugin_context = plugin_context();
  // Both lose to the plugin run's own values. The lower-case name is gone from the result as well,
  // so a different spelling does not slip past.
  request.env = {{"PYTHONPATH", "/from/env"}, {"pythondontwritebytecode", "0"}};
  // "Path" and "lang" show that the allow list ignores case and passes a name on as it was
  // spelled. UNRELATED and SSH_AUTH_SOCK are dropped, the host's PYTHONPATH adds nothing, and its
  // PYTHONNOUSERSITE of 0 ends up as 1.
  const platform::EnvironmentList host = {
      {"Path", "/usr/bin:/bin"},      {"PYTHONPATH", "/host/site"},  {"UNRELATED", "dropped"},
      {"HOME", "/home/u"},            {"lang", "zh_CN.UTF-8"},       {"DISPLAY", ":0"},
      {"WAYLAND_DISPLAY", "wayland-0"}, {"XAUTHORITY", "/run/x"},    {"XDG_RUNTIME_DIR", "/run/user/1"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}, {"https_proxy", "http://proxy:3128"},
      {"NO_PROXY", "localhost"},      {"SSH_AUTH_SOCK", "/tmp/agent"}, {"PYTHONNOUSERSITE", "0"}};
  const auto environment = build_child_environment(request, host, stop_file);
  // MORVEK_DATA_DIR is the plugin's own data folder and not the user's. The plugin's root leads
  // PYTHONPATH, so Python looks there before python_dir, and the permissions are written as a JSON
  // array.
  const ChildEnvironment expected{
      {"Path", "/usr/bin:/bin"},
      {"HOME", "/home/u"},
      {"lang", "zh_CN.UTF-8"},
      {"DISPLAY", ":0"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"XAUTHORITY", "/run/x"},
      {"XDG_RUNTIME_DIR", "/run/user/1"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"},
      {"https_proxy", "http://proxy:3128"},
      {"NO_PROXY", "localhost"},
      {"PYTHONIOENCODING", "utf-8"},
      {"PYTHONUNBUFFERED", "1"},
      {"PYTHONUTF8", "1"},
      {"MORVEK_STRUCTURED_LOGS", "1"},
      {"MORVEK_DATA_DIR", "/home/u/.local/share/morvek/plugin-data/feishu"},
      {"MORVEK_TASK_ID", "task-7"},
      {"MORVEK_RUN_ID", "task-7"},
      {"MORVEK_JOB_ID", "job-3"},
      {"MORVEK_PARENT_RUN_ID", "run-0"},
      {"MORVEK_PROVIDER_ID", "demo"},
      {"MORVEK_STOP_FILE", stop_file.native()},
      {"PYTHONPATH", "/data/plugins/installed/feishu/1.2.0:/opt/morvek/python"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"PYTHONNOUSERSITE", "1"},
      {"MORVEK_PLUGIN_ID", "feishu"},
      {"MORVEK_PLUGIN_VERSION", "1.2.0"},
      {"MORVEK_PLUGIN_ROOT", "/data/plugins/installed/feishu/1.2.0"},
      {"MORVEK_PLUGIN_DATA_DIR", "/home/u/.local/share/morvek/plugin-data/feishu"},
      {"MORVEK_PLUGIN_PERMISSIONS", "[\"process\",\"network\"]"},
  };
  EXPECT_EQ(environment, expected);
}

TEST(ChildEnvironment, PluginWithoutPermissionsOrPythonFolder) {
  TaskLaunchRequest request = base_request();
  request.python_dir.reset();
  request.plugin_context = plugin_context();
  // No permissions still have to give a JSON array the child can parse, "[]", and not a missing or
  // empty variable.
  request.plugin_context->permissions.clear();
  const auto environment = build_child_environment(request, {}, stop_file);
  EXPECT_EQ(environment.at("MORVEK_PLUGIN_PERMISSIONS"), "[]");
  EXPECT_EQ(environment.at("PYTHONPATH"), "/data/plugins/installed/feishu/1.2.0");
}

TEST(ChildEnvironment, PathsThatAreNotUnicodeAreReplaced) {
  TaskLaunchRequest request = base_request();
  // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD in UTF-8. The
  // literals are split because a hex escape takes in every hex digit after it, so the "da" of
  // "data" would become part of it.
  request.user_data_dir = std::filesystem::path("/home/\xff" "data");
  const auto environment = build_child_environment(request, {}, stop_file);
  EXPECT_EQ(environment.at("MORVEK_DATA_DIR"), "/home/\xEF\xBF\xBD" "data");
}

}  // namespace
}  // namespace morvek
