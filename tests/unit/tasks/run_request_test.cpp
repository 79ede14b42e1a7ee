/*
 * Checks the steps that turn a run command into a launch request: finding the script the command
 * names, moving document ids and secrets out of the arguments, choosing the interpreter and
 * copying older data files. The first fixture builds a store with installed plugins, built-in
 * plugins and a provider folder, and its tests compare the resolved script or the exact refusal
 * text. The plain tests call one step each, mostly in a temporary folder. The derived fixture adds
 * a task runtime and runs the steps together, which also shows their order, such as the busy check
 * coming before the id file is written.
 */
#include "tasks/run_request.h"

#include <gtest/gtest.h>

#include <fstream>

#include "plugins/plugin_changes.h"
#include "plugins/plugin_files.h"
#include "run_request_test_support.h"
#include "security/path_rules.h"
#include "tasks/doc_id_file.h"
#include "tasks/interpreter.h"
#include "tasks/legacy_data.h"
#include "tasks/script_resolution.h"
#include "test_support/env_guard.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that the bytes compare exactly. A file that can't be opened gives an empty
// string, so a missing file shows up as unequal text and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each plugin set up here differs from a runnable one in a single point, so that a refusal can be
// traced to that point: `noproc` and `kitnp` lack the process permission and `off` is disabled,
// while their scripts exist.
class RunRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The search path and the interpreter variables are fixed first, since the machine's own
    // values would otherwise decide the browser and interpreter that the set-up tests see.
    env.set("PATH", (run.root() / "no-browsers").string() + ":/usr/bin:/bin");
    env.unset("MORVEK_PYTHON");
    env.unset("PYTHON");
    // The upper-case `.PY` must be accepted as a script and `.pyw` refused, so both files really
    // exist in the package.
    run.install("demo", Json::object(), {{"providers/demo/run.PY", "print(1)\n"}, {"tool.pyw", "x"}});
    // The edit is applied as a merge patch, which replaces an array as a whole: the permissions
    // become just `network`, without `process`.
    run.install("noproc", Json{{"permissions", {"network"}}});
    run.install("off");
    ASSERT_TRUE(set_plugin_enabled(run.store.manager, "off", false));
    // `notes.txt` is listed in the digest table like the script, so its refusal comes from the
    // file type and not from a missing table row.
    run.add_builtin("kit", Json::object(), {{"main.py", "print('kit')\n"}, {"notes.txt", "n"}});
    run.add_builtin("kitnp", Json{{"permissions", {"network"}}});
    user_providers = run.state.user_data_dir / "providers";
    run.add_provider(user_providers, "my-prov",
                     {{"main.py", "print('p')\n"}, {"sub/b.py", "x"}, {"run.pyw", "x"}, {"RUN.PY", "x"}});
  }

  Result<ResolvedScript> resolve(const std::string& command) const {
    return resolve_run_script(command, run.state, run.store.manager);
  }

  // Gives the error text, or a "resolved: ..." text when the command was accepted. An unexpected
  // success then fails the comparison with the script's path in the output, and error() is not
  // called on a result that holds a value.
  std::string refusal(const std::string& command) const {
    const auto resolved = resolve(command);
    return resolved ? "resolved: " + resolved->script.string() : resolved.error();
  }

  RunStore run;
  EnvGuard env;
  fs::path user_providers;
};

// The commands go through the three prefixes in turn, from a malformed command to a file that is
// missing or of the wrong type. Where the expected text comes from resolve_plugin_file or
// validate_relative_path, the rule is that the resolver passes that text on unchanged.
TEST_F(RunRequestTest, EachRefusalHasItsMessage) {
  // One character more than the longest id accepted: the provider test below resolves an id of 64.
  const std::string long_id(65, 'p');
  const fs::path demo_dir = run.store.version_dir("demo", "1.0.0");
  struct Case {
    std::string command;
    std::string message;
  };
  // The prefix is matched by letter case, so `Provider:` is as unknown as `python main.py`.
  // `./main.py` names an existing file but is still refused, because the path rule judges the text
  // before the file is looked up.
  const std::vector<Case> cases = {
      {"Provider:my-prov:main.py", "平台脚本必须来自 Plugin v1 或文件型 Provider：Provider:my-prov:main.py"},
      {"python main.py", "平台脚本必须来自 Plugin v1 或文件型 Provider：python main.py"},
      {"plugin:demo", "不允许执行的插件脚本：plugin:demo"},
      {"plugin:ghost:main.py", "插件未启用：ghost"},
      {"plugin:off:providers/demo/main.py", "插件未启用：off"},
      {"plugin:noproc:providers/demo/main.py", "插件没有声明运行进程权限：noproc"},
      {"plugin:demo:providers/demo/absent.py",
       resolve_plugin_file(run.store.manager, "demo", "1.0.0", "providers/demo/absent.py").error()},
      {"plugin:demo:../outside.py", resolve_plugin_file(run.store.manager, "demo", "1.0.0", "../outside.py").error()},
      {"plugin:demo:providers/demo/provider.json", "插件脚本不存在或类型不允许：providers/demo/provider.json"},
      {"plugin:demo:tool.pyw", "插件脚本不存在或类型不允许：tool.pyw"},
      {"bundled-plugin:kit", "不允许执行的内置插件脚本：bundled-plugin:kit"},
      {"bundled-plugin:" + long_id + ":main.py", "内置插件 ID 不合法：" + long_id},
      {"bundled-plugin:k.t:main.py", "内置插件 ID 不合法：k.t"},
      {"bundled-plugin:ghost:main.py", "内置插件不在构建完整性清单中：ghost"},
      {"bundled-plugin:kit:../main.py", validate_relative_path("../main.py", "内置插件文件").error()},
      {"bundled-plugin:kit:other.py", "文件不在内置插件构建清单中：kit/other.py"},
      {"bundled-plugin:kit:./main.py", validate_relative_path("./main.py", "内置插件文件").error()},
      {"bundled-plugin:kit:notes.txt", "内置插件脚本不存在或类型不允许：notes.txt"},
      {"bundled-plugin:kitnp:main.py", "内置插件没有声明运行进程权限：kitnp"},
      {"provider:my-prov", "不允许执行的脚本：provider:my-prov"},
      {"provider:" + long_id + ":main.py", "Provider ID 不合法：" + long_id},
      {"provider:../x:main.py", "Provider ID 不合法：../x"},
      {"provider:my-prov:../main.py", validate_relative_path("../main.py", "Provider 脚本").error()},
      {"provider:my-prov:/etc/main.py", validate_relative_path("/etc/main.py", "Provider 脚本").error()},
      {"provider:my-prov:missing.py", "无法找到插件脚本：provider:my-prov:missing.py"},
      {"provider:my-prov:run.pyw", "无法找到插件脚本：provider:my-prov:run.pyw"},
      {"provider:ghost:main.py", "无法找到插件脚本：provider:ghost:main.py"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command), c.message) << c.command;

  // An installed plugin that no longer fits this application is treated as not enabled.
  PluginManager elsewhere = run.store.manager;
  // Only this copy of the manager gets the other platform; the fixture's store keeps its own.
  elsewhere.platform = "darwin";
  EXPECT_EQ(resolve_run_script("plugin:demo:providers/demo/main.py", run.state, elsewhere).error(), "插件未启用：demo");
}

// Both kinds of plugin check the file's bytes when the command is resolved, so an edit made after
// installing or building is noticed at the next run.
TEST_F(RunRequestTest, ChangedFilesAreRefusedWithTheStoresText) {
  test::write_text(run.store.version_dir("demo", "1.0.0") / "providers/demo/main.py", "print('changed')\n");
  EXPECT_EQ(refusal("plugin:demo:providers/demo/main.py"),
            resolve_plugin_file(run.store.manager, "demo", "1.0.0", "providers/demo/main.py").error());
  // The comparison above would also hold if both calls failed for some other reason; this pins the
  // shared text to the integrity check.
  EXPECT_NE(refusal("plugin:demo:providers/demo/main.py").find("插件完整性校验失败"), std::string::npos);

  // The digest table was filled from the first bytes and isn't updated here, so the file on disk
  // no longer matches its row.
  test::write_text(run.state.resource_plugins_dir / "kit" / "main.py", "print('changed')\n");
  EXPECT_EQ(refusal("bundled-plugin:kit:main.py"), "内置插件文件在构建后被修改：kit/main.py");
}

// An installed and a built-in plugin both hand their context on to the run: id, version, root,
// data folder and permissions. A provider script gets none, as the next test shows.
TEST_F(RunRequestTest, PluginScriptsRunWithTheirPluginsContext) {
  const auto installed = resolve("plugin:demo:providers/demo/run.PY");
  ASSERT_TRUE(installed) << installed.error();
  const fs::path version_dir = run.store.version_dir("demo", "1.0.0");
  EXPECT_EQ(installed->script, fs::canonical(version_dir / "providers/demo/run.PY"));
  ASSERT_TRUE(installed->plugin_context);
  EXPECT_EQ(installed->plugin_context->id, "demo");
  EXPECT_EQ(installed->plugin_context->version, "1.0.0");
  // The root of an installed plugin is compared as the store spells it, while the script, and the
  // root of a built-in plugin below, are compared in canonical form. This matters when the
  // temporary folder is itself reached through a link.
  EXPECT_EQ(installed->plugin_context->root, version_dir);
  // The data folder lies outside the version folder and has no version in its path, so a plugin's
  // data doesn't depend on which version is installed.
  EXPECT_EQ(installed->plugin_context->data_dir, run.state.user_data_dir / "plugin-data" / "demo");
  EXPECT_EQ(installed->plugin_context->permissions, (std::vector<std::string>{"process", "network"}));

  const auto builtin = resolve("bundled-plugin:kit:main.py");
  ASSERT_TRUE(builtin) << builtin.error();
  EXPECT_EQ(builtin->script, fs::canonical(run.state.resource_plugins_dir / "kit" / "main.py"));
  ASSERT_TRUE(builtin->plugin_context);
  EXPECT_EQ(builtin->plugin_context->version, "2.0.0");
  EXPECT_EQ(builtin->plugin_context->root, fs::canonical(run.state.resource_plugins_dir / "kit"));
  EXPECT_EQ(builtin->plugin_context->data_dir, run.state.user_data_dir / "plugin-data" / "kit");
}

TEST_F(RunRequestTest, ProviderScriptsAreFoundInTheProvidersFolders) {
  // The text splits at the first ':' after the prefix; a ':' left in the script is refused
  // by the path rule, not taken for a second separator.
  EXPECT_EQ(refusal("provider:my-prov:sub/a:b.py"), validate_relative_path("sub/a:b.py", "Provider 脚本").error());
  const auto nested = resolve("provider:my-prov:sub/b.py");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->script, fs::canonical(user_providers / "my-prov" / "sub" / "b.py"));
  EXPECT_FALSE(nested->plugin_context);
  EXPECT_TRUE(resolve("provider:my-prov:RUN.PY")) << "the extension test ignores letter case";

  // The folders are searched in order: the resource folder, python/providers, the user's.
  run.add_provider(run.state.python_dir / "providers", "my-prov", {{"main.py", "print('python')\n"}});
  // The user's folder has a `main.py` for the same id, but `python/providers` comes earlier in the
  // search and wins.
  EXPECT_EQ(resolve("provider:my-prov:main.py")->script, fs::canonical(run.state.python_dir / "providers/my-prov/main.py"));
  EXPECT_EQ(resolve("provider:my-prov:sub/b.py")->script, nested->script) << "a folder without the script passes on";

  // The longest id allowed, and placed in the resource folder, so this also covers the first
  // folder of the search.
  const std::string id64(64, 'q');
  run.add_provider(run.state.providers_dir, id64, {{"main.py", "x"}});
  EXPECT_TRUE(resolve("provider:" + id64 + ":main.py"));

  // Links that lead out of a provider folder, or a script that is a link, are never run.
  const fs::path outside = run.root() / "outside";
  // The target is a real script, so the refusals below are caused by the links and not by a
  // missing file.
  test::write_text(outside / "main.py", "print('outside')\n");
  fs::create_directory_symlink(outside, user_providers / "linked");
  fs::create_symlink(outside / "main.py", user_providers / "my-prov" / "link.py");
  // This link stays inside the provider folder and points to a script that may run by its own
  // name; being a link is enough to refuse it.
  fs::create_symlink(user_providers / "my-prov" / "main.py", user_providers / "my-prov" / "inner-link.py");
  EXPECT_EQ(refusal("provider:linked:main.py"), "无法找到插件脚本：provider:linked:main.py");
  EXPECT_EQ(refusal("provider:my-prov:link.py"), "无法找到插件脚本：provider:my-prov:link.py");
  EXPECT_EQ(refusal("provider:my-prov:inner-link.py"), "无法找到插件脚本：provider:my-prov:inner-link.py");
}

// Ids move to a file when there are at least 50 of them, or when the argument list is long enough.
// Below both limits the arguments come back as they were.
TEST(DocIdFile, ThresholdsDecideWhetherIdsMove) {
  TempDir dir;
  // Puts an unrelated option in front of `count` id pairs, so that the tests can see it survive
  // the move.
  const auto pairs = [](std::size_t count) {
    std::vector<std::string> args{"--output", "/out"};
    for (std::size_t i = 0; i < count; ++i) {
      args.emplace_back("--doc-id");
      args.push_back("doc" + std::to_string(i));
    }
    return args;
  };
  const fs::path tmp = dir.path() / "data" / "tmp";

  const auto kept = move_doc_ids_to_file(pairs(49), "provider:p:export.py", tmp).value();
  EXPECT_EQ(kept.args, pairs(49));
  EXPECT_FALSE(kept.file);
  // The folder is made only when a file has to go into it.
  EXPECT_FALSE(fs::exists(tmp));

  // An id flag with no value after it is not a pair and stays in the list.
  auto trailing = pairs(3);
  trailing.emplace_back("--doc-id");
  EXPECT_EQ(move_doc_ids_to_file(trailing, "provider:p:export.py", tmp)->args, trailing);

  // 50 is the first count that moves. The doubled `export_` in the script name must not reach the
  // file name.
  const auto moved = move_doc_ids_to_file(pairs(50), "provider:p:export_export_feishu.py", tmp).value();
  ASSERT_TRUE(moved.file);
  EXPECT_EQ(moved.file->parent_path(), tmp);
  const std::string name = moved.file->filename().string();
  EXPECT_TRUE(name.starts_with("feishu-doc-ids-")) << name;
  EXPECT_TRUE(name.ends_with(".json"));
  // Takes the six characters after the last dash. If that part were shorter, the "." of the
  // extension would be among them and fail the hex test.
  const std::string hex = name.substr(name.rfind('-') + 1, 6);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  // All 50 pairs are replaced by a single option with the file's path, and the other arguments
  // keep their order.
  EXPECT_EQ(moved.args, (std::vector<std::string>{"--output", "/out", "--doc-id-file", moved.file->string()}));
  Json expected_ids = Json::array();
  for (int i = 0; i < 50; ++i) expected_ids.push_back("doc" + std::to_string(i));
  const std::string content = read_file(*moved.file);
  EXPECT_EQ(Json::parse(content), (Json{{"docIds", expected_ids}}));
  // The order of the ids and the two-space layout are both fixed, with no line feed at the end.
  EXPECT_TRUE(content.starts_with("{\n  \"docIds\": [\n    \"doc0\""));
  EXPECT_FALSE(content.ends_with("\n"));

  // One id goes to a file once the whole list reaches 12000 bytes, 3 counted per argument.
  std::vector<std::string> long_args{"--doc-id", "only", "--note", std::string(12000 - 4 * 3 - 8 - 4 - 6 - 1, 'x')};
  // Four arguments count 4 * 3 = 12, the short ones 8 + 4 + 6 = 18 and the note 11969, together
  // 11999: one byte under the limit.
  EXPECT_FALSE(move_doc_ids_to_file(long_args, "provider:p:x.py", tmp)->file);
  // This byte makes it 12000, and the limit itself already counts as reached.
  long_args.back() += 'x';
  const auto one = move_doc_ids_to_file(long_args, "provider:p:x.py", tmp).value();
  ASSERT_TRUE(one.file);
  EXPECT_EQ(Json::parse(read_file(*one.file))["docIds"], Json::array({"only"}));

  // A file in the way of the folder is the system's text alone.
  TempDir other;
  other.write("data/tmp", "a file");
  // 50 ids are needed to get as far as creating the folder; a shorter list would succeed without
  // touching it.
  const auto refused = move_doc_ids_to_file(pairs(50), "provider:p:x.py", other.path() / "data" / "tmp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File exists");
}

// The stem is the file name without folders and extension, cut after the last ':' and freed of
// each leading `export_`. So `sub/a:b.py` gives `b`, and `Export_X` stays whole because the prefix
// is matched by letter case. A name that is empty or not valid UTF-8 falls back to `provider`.
TEST(DocIdFile, StemOfTheScript) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"provider:p:export_export_feishu.py", "feishu"},
      {"plugin:aliyun_thoughts:providers/x/export_aliyun_thoughts.py", "aliyun_thoughts"},
      {"provider:p:sub/a:b.py", "b"},
      {"provider:p:Export_X.py", "Export_X"},
      {"provider:p:", "provider"},
      {"provider:p:dir/\xff\xfe.py", "provider"},
  };
  for (const auto& [command, stem] : cases) EXPECT_EQ(doc_id_file_stem(command), stem) << command;
}

// A secret is taken out only as a flag followed by its value. With a repeated flag the last value
// wins, here `s2` over `s1`. The `--api-key=inline` form and a final flag without a value stay in
// the arguments.
TEST(SecretArgs, MoveIntoTheEnvironment) {
  std::vector<std::string> args{"--app-secret", "s1", "--url", "u", "--api-key", "k1", "--app-secret", "s2",
                                "--api-key=inline", "--api-key"};
  std::map<std::string, std::string> env;
  move_secret_args(args, env);
  EXPECT_EQ(args, (std::vector<std::string>{"--url", "u", "--api-key=inline", "--api-key"}));
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"FEISHU_APP_SECRET", "s2"}, {"IMA_API_KEY", "k1"}}));
}

TEST(Interpreter, ChoiceFollowsTheEnvironmentThenTheShippedRuntime) {
  TempDir dir;
  EnvGuard env;
  env.set("PATH", "/usr/bin:/bin");
  // An empty variable counts as unset, so the choice passes on to `PYTHON`.
  env.set("MORVEK_PYTHON", "");
  env.set("PYTHON", " /opt/py ");
  const fs::path runtime = dir.path() / "python-runtime";
  EXPECT_EQ(choose_interpreter(runtime).interpreter, " /opt/py ") << "values are used as given";
  env.set("MORVEK_PYTHON", "python3.11");
  EXPECT_EQ(choose_interpreter(runtime).interpreter, "python3.11");
  // An interpreter named by the environment doesn't belong to the shipped runtime, so no runtime
  // folder goes with it.
  EXPECT_FALSE(choose_interpreter(runtime).runtime_dir);

  env.unset("MORVEK_PYTHON");
  env.unset("PYTHON");
  // The runtime folder doesn't exist yet, which leaves the python3 of the search path.
  EXPECT_EQ(choose_interpreter(runtime).interpreter, "python3");
  EXPECT_FALSE(choose_interpreter(runtime).runtime_dir);
  const fs::path shipped = dir.write("python-runtime/bin/python3", "#!/bin/sh\n");
  // The file is made executable because it stands for a program that is to be started.
  fs::permissions(shipped, fs::perms::owner_all);
  EXPECT_EQ(choose_interpreter(runtime).interpreter, shipped);
  EXPECT_EQ(choose_interpreter(runtime).runtime_dir, runtime);

  // Without python3 anywhere, a system that has only `python` gets that.
  const fs::path only_python = dir.write("bin/python", "#!/bin/sh\n");
  fs::permissions(only_python, fs::perms::owner_all);
  // The search path is narrowed to a folder holding just `python`, and the runtime folder passed
  // below doesn't exist, so neither earlier choice is available.
  env.set("PATH", (dir.path() / "bin").string());
  EXPECT_EQ(choose_interpreter(dir.path() / "none").interpreter, "python");
}

// Copies only what the plugin's own list names and its data folder lacks. The order of the source
// folders decides when two of them hold the same file.
TEST(LegacyData, MissingFilesAreCopiedFirstSourceFirst) {
  TempDir dir;
  const fs::path user = dir.path() / "user";
  const fs::path python = dir.path() / "python";
  const fs::path data = dir.path() / "data" / "feishu";
  dir.write("user/.feishu_auth.json", "user auth");
  dir.write("python/.feishu_auth.json", "python auth");
  dir.write("python/feishu_import_config.json", "python config");
  // Already in the data folder before the copy, so the user's file of the same name must not
  // replace it.
  dir.write("data/feishu/.feishu_import_config.json", "kept");
  dir.write("user/.feishu_import_config.json", "never copied over the kept one");
  dir.write("user/.wiz_auth.json", "another plugin's");
  copy_legacy_provider_data("feishu", {user, python}, data);
  EXPECT_EQ(read_file(data / ".feishu_auth.json"), "user auth");
  // The user's folder has no such file, so the second source supplies it.
  EXPECT_EQ(read_file(data / "feishu_import_config.json"), "python config");
  EXPECT_EQ(read_file(data / ".feishu_import_config.json"), "kept");
  EXPECT_FALSE(fs::exists(data / ".wiz_auth.json"));

  // Files in sub-folders get their folder; a target that is a link, even a dangling one, is
  // never written through.
  dir.write("user/yinxiang/yinxiang_china.db", "db");
  const fs::path yinxiang_data = dir.path() / "data" / "yinxiang";
  fs::create_directories(yinxiang_data / "yinxiang");
  // An existence test that follows links would report this target as missing, and a copy would
  // then create the file the link points to. The check below therefore looks at that place and not
  // at the link.
  fs::create_symlink(dir.path() / "elsewhere.db-shm", yinxiang_data / "yinxiang" / "yinxiang_china.db-shm");
  dir.write("user/yinxiang/yinxiang_china.db-shm", "shm");
  copy_legacy_provider_data("yinxiang", {user, python}, yinxiang_data);
  EXPECT_EQ(read_file(yinxiang_data / "yinxiang" / "yinxiang_china.db"), "db");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.db-shm"));

  // A plugin without a list has nothing to copy.
  EXPECT_TRUE(legacy_provider_files("demo").empty());
  EXPECT_EQ(legacy_provider_files("yuque").size(), 2u);
}

// Reuses the store of the resolver tests and adds the runtime whose slot tells whether a task is
// running. Each test gets a fresh one, with a free slot.
class SetUpRunTest : public RunRequestTest {
 protected:
  Result<RunSetup> set_up(const std::string& command, const Json& args, const Json& options) {
    return set_up_run(run.state, run.store.manager, runtime, command, args, options);
  }
  TaskRuntime runtime;
};

// Follows one command through all the steps, with arguments of mixed JSON types and options in
// both spellings.
TEST_F(SetUpRunTest, AProviderRunCarriesEverythingTheRunnerNeeds) {
  const fs::path browser = run.root() / "browser";
  test::write_text(browser, "#!/bin/sh\n");
  // The browser is taken from the settings file in the user's data folder.
  test::write_text(run.state.user_data_dir / "settings.json", Json{{"browserPath", browser.string()}}.dump());
  const Json options = {{"taskId", "a/b c"},  {"task_id", 7},         {"runId", "run-9"},
                        {"stdinText", "pw\n"}, {"provider_id", "my-prov"}, {"jobId", "job-1"},
                        {"parentRunId", "run-8"}};
  const auto setup = set_up("provider:my-prov:main.py", Json::array({"--url", 3, true, nullptr, "--app-secret", "s"}),
                          options);
  ASSERT_TRUE(setup) << setup.error();
  const TaskLaunchRequest& request = setup->request;
  EXPECT_EQ(request.script, fs::canonical(user_providers / "my-prov" / "main.py"));
  EXPECT_EQ(request.working_dir, request.script.parent_path());
  // Numbers and booleans become their text and null an empty argument, which keeps its place. The
  // secret pair has left the list and is in the environment instead.
  EXPECT_EQ(request.args, (std::vector<std::string>{"--url", "3", "true", ""}));
  EXPECT_EQ(request.env, (std::map<std::string, std::string>{{"FEISHU_APP_SECRET", "s"}}));
  EXPECT_EQ(request.interpreter, "python3");
  EXPECT_FALSE(request.python_runtime_dir);
  EXPECT_EQ(request.python_dir, run.state.python_dir);
  EXPECT_TRUE(request.python_paths.empty());
  EXPECT_TRUE(request.extra_env.empty());
  EXPECT_EQ(request.browser, browser);
  EXPECT_EQ(request.user_data_dir, run.state.user_data_dir);
  EXPECT_EQ(request.task_id, "a/b c") << "a snake_case member of another type is passed over";
  EXPECT_EQ(request.run_id, "run-9");
  EXPECT_EQ(request.provider_id, "my-prov");
  EXPECT_EQ(request.job_id, "job-1");
  EXPECT_EQ(request.parent_run_id, "run-8");
  // The task id becomes a file name, so the slash and the space of `a/b c` are each replaced by an
  // underscore.
  EXPECT_EQ(request.stop_file, run.state.user_data_dir / "runtime" / "stops" / "a_b_c.stop");
  EXPECT_EQ(request.stdin_text, "pw\n");
  // Input text that isn't empty also asks for the input to be closed after it; the next test shows
  // that an empty text doesn't.
  EXPECT_TRUE(request.close_stdin);
  EXPECT_FALSE(request.plugin_context);
  EXPECT_TRUE(request.started_at.ends_with("+00:00"));
  EXPECT_FALSE(setup->doc_id_file);
  EXPECT_FALSE(fs::exists(run.state.user_data_dir / "runtime")) << "nothing is created for the stop marker";
}

// An array as options is ignored even though it holds the text `taskId`, and null as arguments
// gives an empty list.
TEST_F(SetUpRunTest, OptionsThatAreNoObjectGiveEmptyIds) {
  const auto setup = set_up("provider:my-prov:main.py", nullptr, Json::array({"taskId", "x"}));
  ASSERT_TRUE(setup);
  EXPECT_TRUE(setup->request.task_id.empty());
  EXPECT_TRUE(setup->request.args.empty());
  EXPECT_FALSE(setup->request.stdin_text);
  EXPECT_FALSE(setup->request.close_stdin);
  const std::string marker = setup->request.stop_file->filename().string();
  // Without a task id the marker's name is digits and then ".stop". That ending has five
  // characters, so the first non-digit must be at size - 5: index 3 for `123.stop`.
  EXPECT_EQ(marker.find_first_not_of("0123456789"), marker.size() - 5) << marker;
  EXPECT_TRUE(marker.ends_with(".stop"));
  EXPECT_FALSE(set_up("provider:my-prov:main.py", nullptr, Json{{"stdinText", ""}})->request.close_stdin);
}

// A plugin run prepares files on disk: the older data is copied into the plugin's data folder and
// the ids are written out.
TEST_F(SetUpRunTest, APluginRunGetsItsDataFolderAndLegacyFiles) {
  run.install("feishu");
  test::write_text(run.state.user_data_dir / ".feishu_auth.json", "auth");
  Json args = Json::array();
  // Each round inserts two elements, the flag and its value, so the array ends with 50 pairs, just
  // enough to move them.
  for (int i = 0; i < 50; ++i) args.insert(args.end(), {"--doc-id", std::to_string(i)});
  const auto setup = set_up("plugin:feishu:providers/demo/main.py", args, Json::object());
  ASSERT_TRUE(setup) << setup.error();
  const fs::path data_dir = run.state.user_data_dir / "plugin-data" / "feishu";
  ASSERT_TRUE(setup->request.plugin_context);
  EXPECT_EQ(setup->request.plugin_context->data_dir, data_dir);
  EXPECT_EQ(read_file(data_dir / ".feishu_auth.json"), "auth");
  ASSERT_TRUE(setup->doc_id_file);
  EXPECT_TRUE(setup->doc_id_file->filename().string().starts_with("main-doc-ids-"));
  EXPECT_EQ(setup->request.args, (std::vector<std::string>{"--doc-id-file", setup->doc_id_file->string()}));
  EXPECT_TRUE(fs::exists(*setup->doc_id_file));
  // The id file is still there after the set-up and goes with this call, so whoever sets up a run
  // has to make it when the file is no longer needed.
  remove_doc_id_file(*setup);
  EXPECT_FALSE(fs::exists(*setup->doc_id_file));
}

// The command names a plugin that isn't installed and the arguments hold enough ids for a file.
// Getting the busy message, and no folder, shows that the slot is checked before the script is
// resolved or a file written.
TEST_F(SetUpRunTest, ABusySlotRefusesBeforeAnythingHappens) {
  {
    // The inner block gives the lock back before the set-up runs, which has to look at the same
    // slot.
    std::lock_guard lock(runtime.slot->mutex);
    runtime.slot->task.current = RunningTask{};
  }
  Json args = Json::array();
  for (int i = 0; i < 50; ++i) args.insert(args.end(), {"--doc-id", std::to_string(i)});
  EXPECT_EQ(set_up("plugin:ghost:x.py", args, Json::object()).error(), "已有任务正在运行，请先停止当前任务或等待完成。");
  EXPECT_FALSE(fs::exists(run.state.user_data_dir / "tmp"));
}

}  // namespace
}  // namespace morvek
