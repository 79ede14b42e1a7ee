/*
 * Calls the application's commands by name with JSON arguments, as the page would, and checks
 * their answers and events. For runs, a small Python script is placed as a provider, a plugin or a
 * built-in plugin and reports back the arguments, variables, folder and input it received. The
 * fake app holds the shared state, the plugin manager and the task runtime that the commands look
 * up, and it records emitted events and dialogs. Plugins added after the fixture is built become
 * known to the commands only after the manager is refreshed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "lib/invoke.h"
#include "run_request_test_support.h"
#include "task_scripts.h"
#include "tasks/process_tree.h"
#include "test_support/env_guard.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reports what it received: its arguments, a secret variable, the ids of the last list file
// it was given and, when asked, its first input line; then a task result.
constexpr std::string_view reporting_script = R"(import json, os, sys
args = sys.argv[1:]
ids = None
if "--doc-id-file" in args:
    with open(args[len(args) - args[::-1].index("--doc-id-file")], encoding="utf-8") as f:
        ids = json.load(f)["docIds"]
line = sys.stdin.readline() if "--read-input" in args else None
print("working on", len(args), "arguments", flush=True)
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "args": args, "ids": ids,
                  "secret": os.environ.get("IMA_API_KEY"), "input": line,
                  "plugin": os.environ.get("MORVEK_PLUGIN_ID"), "data": os.environ.get("MORVEK_DATA_DIR"),
                  "browser": os.environ.get("MORVEK_BROWSER"), "cwd": os.getcwd()}))
)";

// Gives each test its own folders and a fake app prepared for commands. The managed objects are
// shared pointers, so the test and the commands work on the same ones.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without an interpreter the run tests could fail only in misleading ways, so the setup stops
    // here with a clear reason.
    ASSERT_FALSE(python_interpreter().empty()) << "python3 must be on PATH";
    env.set("MORVEK_PYTHON", python_interpreter().string());
    // Protecting arguments creates a key below this folder, which must not be the real user's.
    env.set("XDG_DATA_HOME", (run.root() / "desktop-data").string());
    auto runtime = std::make_shared<TaskRuntime>();
    // The runtime is given the real way of ending a process tree, because these tests start real
    // processes.
    runtime->kill_process = std::make_shared<const ProcessKiller>(kill_process_tree);
    app.manage(run.shared_state);
    app.manage(manager);
    app.manage(runtime);
  }

  // The application's manager takes the plugins the test added since.
  void refresh_manager() { *manager = run.store.manager; }

  // Returns the payloads in the order of emission, which the tests rely on to tell the first state
  // from the last.
  std::vector<Json> events_named(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& [event, payload] : app.events)
      if (event == name) found.push_back(payload);
    return found;
  }

  RunStore run;
  EnvGuard env;
  // This is a copy of the store's manager, so `run` must be declared first. The app holds the same
  // pointer; a refresh therefore assigns to the object, since a new pointer here would leave the
  // app with the old manager.
  std::shared_ptr<PluginManager> manager = std::make_shared<PluginManager>(run.store.manager);
  FakeApp app;
};

TEST_F(RunCommandTest, AProviderRunAnswersTheScriptsResultAndCleansUp) {
  run.add_provider(run.state.user_data_dir / "providers", "reporter", {{"export_reporter.py", std::string(reporting_script)}});
  // The list mixes a secret with its flag, a number, and a list file named by the caller, each of
  // which is treated differently on the way to the script.
  Json args = Json::array({"--api-key", "k-1", 7, "--read-input", "--doc-id-file", "/etc/passwd"});
  // 50 pairs add 100 elements, which the host moves into a list file instead of passing them on
  // the command line.
  for (int i = 0; i < 50; ++i) args.insert(args.end(), {"--doc-id", "id-" + std::to_string(i)});
  const Outcome outcome = invoke(app, "run_python_command",
                                 {{"command", "provider:reporter:export_reporter.py"},
                                  {"args", args},
                                  {"options", {{"taskId", "t-1"}, {"providerId", "reporter"}, {"stdinText", "pw\n"}}}});
  ASSERT_TRUE(outcome.dispatched);
  ASSERT_TRUE(outcome.answer) << outcome.answer.error();
  const Json& answer = *outcome.answer;
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // The script prints a result object with a kind and a schema version, so its output is not taken
  // for the older form.
  EXPECT_EQ(answer["legacyResult"], false);
  const Json& data = answer["data"];
  // Of 106 elements the secret pair and the 100 id elements are gone. That leaves "7",
  // "--read-input" and the caller's flag and file, followed by the host's own flag and file.
  ASSERT_EQ(data["args"].size(), 6u) << data.dump();
  EXPECT_EQ(data["args"][0], "7") << "the secret and its flag left the command line";
  EXPECT_EQ(data["args"][2], "--doc-id-file");
  EXPECT_EQ(data["args"][3], "/etc/passwd");
  EXPECT_EQ(data["args"][4], "--doc-id-file");
  const fs::path list_file = data["args"][5].get<std::string>();
  EXPECT_EQ(list_file.parent_path(), run.state.user_data_dir / "tmp");
  EXPECT_TRUE(list_file.filename().string().starts_with("reporter-doc-ids-"));
  // The script opens the file after the last flag. In the reversed list the flag is at index 1, so
  // it reads element 6 - 1 = 5, the host's file, and not the caller's at 3.
  EXPECT_EQ(data["ids"].size(), 50u);
  // The value taken off the command line reaches the script through its environment.
  EXPECT_EQ(data["secret"], "k-1");
  EXPECT_EQ(data["input"], "pw\n");
  // A provider is no plugin, so the variable with the plugin id is absent and the script reports
  // null.
  EXPECT_EQ(data["plugin"], nullptr);
  EXPECT_EQ(data["data"], run.state.user_data_dir.string());
  // `getcwd` returns a path with links resolved, so the expected folder is resolved as well.
  EXPECT_EQ(data["cwd"], fs::canonical(run.state.user_data_dir / "providers" / "reporter").string());
  EXPECT_FALSE(fs::exists(list_file)) << "the list file the host wrote is removed after the run";
  EXPECT_TRUE(fs::exists("/etc/passwd")) << "a list file the page named is never removed";

  const auto states = events_named("python-process-state");
  // A run emits one state when it starts and one when it ends, with nothing in between.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["running"], true);
  EXPECT_EQ(states[0]["providerId"], "reporter");
  EXPECT_EQ(states[0]["taskId"], "t-1");
  EXPECT_EQ(states[1]["lastStatus"], "finished");
  std::string log;
  // Output may arrive in pieces cut at any place, so the texts are joined before the search.
  for (const auto& text : events_named("python-log")) log += text.get<std::string>();
  EXPECT_NE(log.find("working on 6 arguments"), std::string::npos) << log;
}

TEST_F(RunCommandTest, APluginRunAndABuiltInRunGetTheirContext) {
  run.install("reporter", Json::object(), {{"providers/demo/report.py", std::string(reporting_script)}});
  run.add_builtin("kit", Json::object(), {{"report.py", std::string(reporting_script)}});
  // The app's manager was copied before these two plugins existed; without the refresh their
  // commands would not be found.
  refresh_manager();

  const Json installed = *invoke(app, "run_python_command",
                                 {{"command", "plugin:reporter:providers/demo/report.py"}, {"args", {"a"}}}).answer;
  ASSERT_EQ(installed["success"], true) << installed.dump();
  EXPECT_EQ(installed["data"]["plugin"], "reporter");
  // An installed plugin gets a data folder of its own, where a provider gets the user data folder
  // itself. The run creates it, as nothing above did.
  EXPECT_EQ(installed["data"]["data"], (run.state.user_data_dir / "plugin-data" / "reporter").string());
  EXPECT_TRUE(fs::is_directory(run.state.user_data_dir / "plugin-data" / "reporter"));
  EXPECT_EQ(installed["data"]["args"], Json::array({"a"}));

  // Neither arguments nor options are given; the script then receives an empty list.
  const Json builtin = *invoke(app, "run_python_command", {{"command", "bundled-plugin:kit:report.py"}}).answer;
  ASSERT_EQ(builtin["success"], true) << builtin.dump();
  EXPECT_EQ(builtin["data"]["plugin"], "kit");
  EXPECT_EQ(builtin["data"]["args"], Json::array());
}

// Failures come in two forms. A well-formed request that cannot be carried out is answered with
// `success` false and a reason, while arguments of the wrong shape reject the call, so that there
// is no answer at all.
TEST_F(RunCommandTest, RefusalsAnswerAndBadArgumentsReject) {
  EXPECT_EQ(*invoke(app, "run_python_command", {{"command", "provider:ghost:main.py"}}).answer,
            (Json{{"success", false}, {"error", "无法找到插件脚本：provider:ghost:main.py"}}));
  // The script is looked up before a run is announced, so the page never sees a state for it.
  EXPECT_TRUE(events_named("python-process-state").empty());

  const std::vector<std::pair<Json, std::string>> rejected = {
      {Json::object(),
       "invalid args `command` for command `run_python_command`: command run_python_command missing required key command"},
      {{{"command", 5}}, "invalid args `command` for command `run_python_command`: invalid type: integer `5`, expected a string"},
      {{{"command", "provider:p:x.py"}, {"args", "--url"}},
       "invalid args `args` for command `run_python_command`: invalid type: string \"--url\", expected a sequence"},
  };
  // The cases are a missing command, a command that is no string and a text in place of the
  // argument list. Each message names the argument at fault.
  for (const auto& [args, error] : rejected) {
    const Outcome outcome = invoke(app, "run_python_command", args);
    ASSERT_FALSE(outcome.answer) << args.dump();
    EXPECT_EQ(outcome.answer.error(), error);
  }
}

TEST_F(RunCommandTest, ProtectAndRestoreThroughTheCommands) {
  const Json protected_args = *invoke(app, "protect_task_args", {{"args", {"a", 1, true}}}).answer;
  ASSERT_EQ(protected_args["success"], true) << protected_args.dump();
  EXPECT_EQ(*invoke(app, "restore_task_args", {{"payload", protected_args["payload"]}}).answer,
            (Json{{"success", true}, {"args", {"a", "1", "true"}}}));
  // A null payload counts as no arguments, while a number, as in the last check, rejects the call.
  EXPECT_EQ(*invoke(app, "restore_task_args", {{"payload", nullptr}}).answer,
            (Json{{"success", true}, {"args", Json::array()}}));
  // Three characters are no complete Base64 group. The answer still carries an empty `args`, so
  // the caller finds a list there on failure too.
  EXPECT_EQ(*invoke(app, "restore_task_args", {{"payload", "abc"}}).answer,
            (Json{{"success", false}, {"error", "任务参数解密失败：任务参数不是有效 Base64"}, {"args", Json::array()}}));
  // The JSON library reads a list made up only of pairs that begin with a string as an object, so
  // `args` is {"a": 1} here.
  EXPECT_EQ(invoke(app, "protect_task_args", {{"args", {{"a", 1}}}}).answer.error(),
            "invalid args `args` for command `protect_task_args`: invalid type: map, expected a sequence");
  EXPECT_EQ(invoke(app, "restore_task_args", {{"payload", 1}}).answer.error(),
            "invalid args `payload` for command `restore_task_args`: invalid type: integer `1`, expected a string");
}

TEST_F(RunCommandTest, SettingsAndBrowserCommands) {
  const fs::path browser = run.root() / "bin" / "my-browser";
  test::write_text(browser, "#!/bin/sh\n");
  fs::permissions(browser, fs::perms::owner_all);
  // PATH holds only this folder, so the bare name below can match nothing but the test's own
  // browser.
  env.set("PATH", (run.root() / "bin").string());

  // Before anything is saved the answer consists of the defaults, with empty texts.
  EXPECT_EQ(*invoke(app, "get_app_settings").answer,
            (Json{{"success", true}, {"settings", {{"schemaVersion", 1}, {"browserPath", ""}, {"updatedAt", ""}}}}));
  const Json saved = *invoke(app, "save_app_settings", {{"settings", {{"browserPath", "my-browser"}}}}).answer;
  EXPECT_EQ(saved["success"], true) << saved.dump();
  // The bare name is looked up on PATH, and the full path is what gets stored.
  EXPECT_EQ(saved["settings"]["browserPath"], browser.string());
  EXPECT_TRUE(saved["browsers"].is_array());
  EXPECT_EQ(saved["downloadUrl"], "https://www.google.com/chrome/");
  const Json detected = *invoke(app, "detect_browsers").answer;
  EXPECT_EQ(detected["success"], true);
  EXPECT_TRUE(detected["browsers"].is_array());
  EXPECT_EQ(detected["selectedBrowserPath"], browser.string());
  EXPECT_EQ(detected["downloadUrl"], "https://www.google.com/chrome/");
  fs::remove(browser);
  // The stored path is checked again when it is asked for; once the file is gone the selection is
  // empty rather than a path that leads nowhere.
  EXPECT_EQ((*invoke(app, "detect_browsers").answer)["selectedBrowserPath"], "");
  test::write_text(browser, "#!/bin/sh\n");
  // A path that does not exist is refused with a message and not saved as typed.
  EXPECT_EQ(*invoke(app, "save_app_settings", {{"settings", {{"browserPath", "/missing"}}}}).answer,
            (Json{{"success", false}, {"error", "没有找到这个浏览器文件，请选择 Chrome、Edge 或 Chromium 的可执行文件。"}}));

  // The fake app gives this path as the user's choice in the file dialog.
  app.path_answer = browser.string();
  EXPECT_EQ(*invoke(app, "select_browser_file").answer, (Json{{"success", true}, {"path", browser.string()}}));
  ASSERT_EQ(app.path_dialogs.size(), 1u);
  EXPECT_EQ(app.path_dialogs[0].title, "选择浏览器");
  EXPECT_TRUE(app.path_dialogs[0].executables_only);
  EXPECT_EQ(app.path_dialogs[0].kind, shell::PathDialogKind::open_file);
  // The dialog asks for executables by permission, so a filter on "exe" would hide the browsers of
  // this platform.
  for (const auto& filter : app.path_dialogs[0].filters)
    EXPECT_EQ(std::count(filter.extensions.begin(), filter.extensions.end(), "exe"), 0);
  // Even a path that comes from the dialog is checked, because the file need not exist.
  app.path_answer = (run.root() / "missing").string();
  EXPECT_EQ(*invoke(app, "select_browser_file").answer,
            (Json{{"success", false}, {"error", "请选择 Chrome、Edge 或 Chromium 的可执行文件。"}}));
  // No path means that the user closed the dialog. The answer then has `canceled` and no error
  // text, so the page can tell it from a bad choice.
  app.path_answer.reset();
  EXPECT_EQ(*invoke(app, "select_browser_file").answer, (Json{{"success", false}, {"canceled", true}}));
}

}  // namespace
}  // namespace morvek
