/*
 * Runs real scripts through `run_python_task` and checks the answer, the events sent on the way
 * and what is left behind afterwards. A run normally sends a start state, then output and notices,
 * and at last an end state once its slot is empty. Tests that need to act during a run start it in
 * the background and wait for its output first. `FailingProcessOps` replaces the host environment
 * or makes a chosen system call fail, which a real process would not do on demand.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "fake_process_ops.h"
#include "task_test_support.h"
#include "tasks/task_input.h"
#include "tasks/task_stop.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

class TaskRunner : public TaskRunFixture {
 protected:
  // Hands `emit.py` its whole behaviour through environment variables: what to print on both
  // streams and the code to exit with.
  static TaskLaunchRequest with_output(TaskLaunchRequest request, std::string out, std::string err = "",
                                       int exit_code = 0) {
    request.env["EMIT_STDOUT"] = std::move(out);
    request.env["EMIT_STDERR"] = std::move(err);
    request.env["EMIT_EXIT"] = std::to_string(exit_code);
    return request;
  }
};

// The iterator holds a descriptor of its own while it counts. That one is in the count before and
// after a run alike, so comparing the two numbers stays exact.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST_F(TaskRunner, NormalRunAnswersTheResultBetweenTwoStateEvents) {
  const std::size_t descriptors = open_descriptors();
  // Starting from the largest number makes this run the one that overflows.
  runtime.slot->task.last_run_id = std::numeric_limits<std::uint64_t>::max();
  std::optional<bool> running_at_end_event;
  events.on_event([&](const TaskEvent& event) {
    const auto* state = std::get_if<TaskEvent::State>(&event.detail);
    // The end state is the one that carries a last status, so the slot is looked at in the very
    // moment that event is sent.
    if (state && state->snapshot.last_status) running_at_end_event = current_task_state(runtime).running;
  });

  const std::string result = R"({"kind":"morvek.result","schemaVersion":1,"exported":2})";
  const RunCommandResult answer = run(with_output(request_for("emit.py"), "starting\n" + result + "\n"));

  EXPECT_EQ(answer_of(answer),
            (Json{{"success", true}, {"data", Json::parse(result)}, {"legacyResult", false}}));
  const auto states = events.states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[0].running);
  EXPECT_FALSE(states[0].stopping);
  EXPECT_EQ(states[0].provider_id, "demo-provider");
  EXPECT_EQ(states[0].task_id, "task-1");
  EXPECT_EQ(states[0].started_at, "2024-05-01T08:00:00Z");
  EXPECT_FALSE(states[0].last_status);
  EXPECT_FALSE(states[1].running);
  EXPECT_FALSE(states[1].stopping);
  EXPECT_EQ(states[1].provider_id, "demo-provider");
  EXPECT_EQ(states[1].last_status, TaskEndStatus::finished);
  EXPECT_EQ(running_at_end_event, false) << "the end event comes after the slot was emptied";
  EXPECT_EQ(events.output_text(OutputStream::standard_output), "starting\n" + result + "\n");
  // The run number wraps around and skips 0.
  EXPECT_EQ(runtime.slot->task.last_run_id, 1u);
  EXPECT_EQ(open_descriptors(), descriptors) << "every pipe of the run is closed";
}

// A run without a plugin context inherits the host's variables and adds its own.
TEST_F(TaskRunner, ProviderRunSeesTheHostEnvironmentAndItsTaskVariables) {
  FailingProcessOps ops;
  const char* host_path = std::getenv("PATH");
  // The child's environment comes from this list and not from the test process. `PATH` is carried
  // over so that programs can still be found.
  ops.use_host_environment({{"PATH", host_path ? host_path : "/usr/bin:/bin"},
                            {"PYTHONPATH", "/host/site"},
                            {"UNRELATED", "kept"},
                            {"LANG", "C.UTF-8"}});
  TaskLaunchRequest request = request_for("environment.py", {"--flag", "two words"});
  request.python_dir = dir.mkdir("python");
  request.browser = "/usr/bin/chromium";
  request.env["MORVEK_SECRET_TOKEN"] = "s3cret";

  const Json answer = answer_of(run(request, ops));
  ASSERT_EQ(answer["success"], true) << answer.dump();
  const Json& env = answer["data"]["env"];
  EXPECT_EQ(env["UNRELATED"], "kept");
  // The request's Python folder goes in front of the host's path, so its modules are found first.
  EXPECT_EQ(env["PYTHONPATH"], (dir.path() / "python").string() + ":/host/site");
  // Both variables carry `run-1`, not the `task-1` that the state events show.
  EXPECT_EQ(env["MORVEK_TASK_ID"], "run-1");
  EXPECT_EQ(env["MORVEK_RUN_ID"], "run-1");
  EXPECT_EQ(env["MORVEK_PROVIDER_ID"], "demo-provider");
  EXPECT_EQ(env["MORVEK_DATA_DIR"], dir.path().string());
  EXPECT_EQ(env["MORVEK_STOP_FILE"], request.stop_file->string());
  EXPECT_EQ(env["MORVEK_BROWSER"], "/usr/bin/chromium");
  EXPECT_EQ(env["MORVEK_SECRET_TOKEN"], "s3cret");
  EXPECT_EQ(env["PYTHONIOENCODING"], "utf-8");
  EXPECT_EQ(env["MORVEK_STRUCTURED_LOGS"], "1");
  EXPECT_EQ(answer["data"]["cwd"], task_script("environment.py").parent_path().string());
  EXPECT_EQ(answer["data"]["argv"], Json::array({"--flag", "two words"}));
}

// A plugin context turns the rule round: host variables are dropped unless they are on the allowed
// list.
TEST_F(TaskRunner, PluginRunSeesOnlyTheAllowedVariables) {
  FailingProcessOps ops;
  // `Path` is spelled this way on purpose: it is matched without regard to case and reaches the
  // script in the host's spelling.
  ops.use_host_environment({{"Path", "/usr/bin:/bin"},
                            {"PYTHONPATH", "/host/site"},
                            {"UNRELATED", "dropped"},
                            {"LANG", "C.UTF-8"},
                            {"DISPLAY", ":5"}});
  TaskLaunchRequest request = request_for("environment.py");
  request.python_dir = dir.mkdir("python");
  const auto plugin_root = dir.mkdir("plugins/installed/demo/1.0.0");
  // The empty list at the end holds the granted permissions and shows up as `[]` in the script's
  // environment.
  request.plugin_context = PluginRunContext{"demo", "1.0.0", plugin_root, dir.path() / "plugin-data" / "demo", {}};

  const Json answer = answer_of(run(request, ops));
  ASSERT_EQ(answer["success"], true) << answer.dump();
  Json env = answer["data"]["env"];
  env.erase("LC_CTYPE");  // the interpreter may set it for itself
  std::vector<std::string> names;
  for (const auto& [name, value] : env.items()) names.push_back(name);
  // The complete list is compared, so one variable too many fails the test as surely as a missing
  // one. `nlohmann::json` keeps object keys in byte order, which puts `PYTHONUTF8` before `Path`.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "DISPLAY", "LANG", "MORVEK_DATA_DIR", "MORVEK_JOB_ID", "MORVEK_PARENT_RUN_ID",
                       "MORVEK_PLUGIN_DATA_DIR", "MORVEK_PLUGIN_ID", "MORVEK_PLUGIN_PERMISSIONS",
                       "MORVEK_PLUGIN_ROOT", "MORVEK_PLUGIN_VERSION", "MORVEK_PROVIDER_ID", "MORVEK_RUN_ID",
                       "MORVEK_STOP_FILE", "MORVEK_STRUCTURED_LOGS", "MORVEK_TASK_ID", "PYTHONDONTWRITEBYTECODE",
                       "PYTHONIOENCODING", "PYTHONNOUSERSITE", "PYTHONPATH", "PYTHONUNBUFFERED", "PYTHONUTF8",
                       "Path"}));
  EXPECT_EQ(env["Path"], "/usr/bin:/bin");
  // The plugin's own folder comes first, then the Python folder; the host's entry is gone, unlike
  // in the run without a plugin.
  EXPECT_EQ(env["PYTHONPATH"], plugin_root.string() + ":" + (dir.path() / "python").string());
  EXPECT_EQ(env["MORVEK_DATA_DIR"], (dir.path() / "plugin-data" / "demo").string());
  EXPECT_EQ(env["MORVEK_PLUGIN_PERMISSIONS"], "[]");
}

TEST_F(TaskRunner, SecondRequestIsRefusedWhileATaskRuns) {
  auto& first = start(request_for("read_input.py"));
  wait_running();
  ASSERT_TRUE(events.wait_for_output("waiting for input"));

  // The refused run gets its own recorder, so any event it sent would show. The slot must also
  // still name the first task afterwards.
  RecordingSink second_events;
  TaskLaunchRequest second = request_for("emit.py");
  second.task_id = "task-2";
  const RunCommandResult refused =
      run_python_task(runtime.max_output_bytes, runtime.slot, second, second_events.sink());
  EXPECT_EQ(refused.error, "已有任务正在运行，请先停止当前任务或等待完成。");
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(second_events.events().empty());
  EXPECT_EQ(current_task_state(runtime).task_id, "task-1");

  // The first task still takes input after the refusal, and this line lets it end by itself.
  EXPECT_TRUE(send_task_input(platform::system_process_ops(), *runtime.slot, "quit\n").success);
  EXPECT_EQ(answer_of(first.get())["data"]["quit"], true);
}

// One row of the outcome table: what the script prints, how it exits, and the answer and end
// status that must follow.
struct OutcomeCase {
  std::string name;
  std::string out;
  std::string err;
  int exit_code;
  Json expected;  // the answer without `errorInfo`
  Json error_info;  // its `code`, or the whole object when the script gave one
  TaskEndStatus status;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// An error object as a script may supply it. Where it appears in the output, it is passed on as a
// whole and no error is classified from the text.
const Json script_error = {{"kind", "morvek.error"}, {"code", "LOGIN"}, {"userMessage", "请登录"}};

// In the first three rows the exit code is not 0. The error text is then the error output, or the
// normal output if that is empty, or a sentence with the exit code if both are. A result object
// that was printed is still handed over as `data`.
std::vector<OutcomeCase> outcome_cases() {
  const std::string pretty = "{\n  \"kind\": \"morvek.result\",\n  \"schemaVersion\": 1\n}";
  const Json failed_object = {{"kind", "morvek.result"}, {"schemaVersion", 1}, {"errorInfo", script_error}};
  const std::string no_json = "任务进程已正常退出，但没有输出合法的 JSON 结果。";
  // With exit code 0 the output must hold a JSON object. One that names `morvek.result` needs the
  // integer version 1, so "1", 1.0 and a missing version are refused. Other objects are taken as
  // old results: `{"schemaVersion":3,"ok":true}` keeps `ok` and gets the legacy kind and version
  // 0. The answer's `code` for a refusal is `protocol_error`, while the error object spells it in
  // capitals.
  return {
      {"exit_with_stderr", "{}\n", "Traceback\nValueError: 404 not found\n", 3,
       {{"success", false}, {"error", "Traceback\nValueError: 404 not found\n"}, {"code", 3}}, "PROCESS_FAILED",
       TaskEndStatus::failed},
      {"exit_with_error_object", "partial\n" + failed_object.dump() + "\n", "", 2,
       {{"success", false}, {"error", "partial\n" + failed_object.dump() + "\n"}, {"code", 2}, {"data", failed_object}},
       script_error, TaskEndStatus::failed},
      {"exit_without_output", "", "", 1,
       {{"success", false}, {"error", "Python exited with code 1"}, {"code", 1}}, "PROCESS_FAILED",
       TaskEndStatus::failed},
      {"no_json", "plain text\n", "", 0, {{"success", false}, {"error", no_json}, {"code", "protocol_error"}},
       "PROTOCOL_ERROR", TaskEndStatus::failed},
      {"indented_object", "log line\n  " + pretty + "\n", "", 0,
       {{"success", false}, {"error", no_json}, {"code", "protocol_error"}}, "PROTOCOL_ERROR", TaskEndStatus::failed},
      {"not_an_object", "42", "", 0,
       {{"success", false}, {"error", "任务结果必须是 JSON 对象。"}, {"code", "protocol_error"}}, "PROTOCOL_ERROR",
       TaskEndStatus::failed},
      {"version_as_text", R"({"kind":"morvek.result","schemaVersion":"1"})", "", 0,
       {{"success", false}, {"error", "不支持的 TaskResult schemaVersion：\"1\""}, {"code", "protocol_error"}},
       "PROTOCOL_ERROR", TaskEndStatus::failed},
      {"version_missing", R"({"kind":"morvek.result"})", "", 0,
       {{"success", false}, {"error", "不支持的 TaskResult schemaVersion：undefined"}, {"code", "protocol_error"}},
       "PROTOCOL_ERROR", TaskEndStatus::failed},
      {"version_as_float", R"({"kind":"morvek.result","schemaVersion":1.0})", "", 0,
       {{"success", false}, {"error", "不支持的 TaskResult schemaVersion：1.0"}, {"code", "protocol_error"}},
       "PROTOCOL_ERROR", TaskEndStatus::failed},
      {"task_result", "text\n@@MORVEK_LOG@@{\"event\":\"x\"}\n" + pretty + "\n@@MORVEK_LOG@@{}\n", "", 0,
       {{"success", true}, {"data", Json::parse(pretty)}, {"legacyResult", false}}, nullptr,
       TaskEndStatus::finished},
      {"task_result_with_error_object", failed_object.dump(), "warning on stderr\n", 0,
       {{"success", true}, {"data", failed_object}, {"legacyResult", false}}, script_error,
       TaskEndStatus::finished},
      {"legacy_result", R"({"schemaVersion":3,"ok":true})", "", 0,
       {{"success", true},
        {"data", {{"kind", "morvek.legacy-result"}, {"schemaVersion", 0}, {"ok", true}}},
        {"legacyResult", true}},
       nullptr, TaskEndStatus::finished},
      {"legacy_kind_not_text", R"({"kind":7})", "", 0,
       {{"success", true}, {"data", {{"kind", "morvek.legacy-result"}, {"schemaVersion", 0}}}, {"legacyResult", true}},
       nullptr, TaskEndStatus::finished},
  };
}

// `TaskRunner` is already a googletest fixture, so the parameter comes in through the interface
// class and not through a second test base.
class ResultOutcome : public TaskRunner, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ResultOutcome, FollowsTheOutcomeTable) {
  const OutcomeCase& c = GetParam();
  Json answer = answer_of(run(with_output(request_for("emit.py"), c.out, c.err, c.exit_code)));
  // An answer without `errorInfo` becomes JSON null here, which equals the `nullptr` of the rows
  // that expect none.
  const Json error_info = answer.contains("errorInfo") ? answer["errorInfo"] : Json();
  answer.erase("errorInfo");
  EXPECT_EQ(answer, c.expected);
  // A text in the row is compared with the code alone. An object or null must match the whole
  // error object.
  if (c.error_info.is_string()) EXPECT_EQ(error_info["code"], c.error_info) << error_info.dump();
  else EXPECT_EQ(error_info, c.error_info);
  // `back()` on an empty list would be undefined, so a run without states has to end the test
  // here.
  ASSERT_FALSE(events.states().empty());
  EXPECT_EQ(events.states().back().last_status, c.status);
}

// The row names become test names, which googletest limits to letters, digits and underscores and
// wants to be unique.
INSTANTIATE_TEST_SUITE_P(Rows, ResultOutcome, ::testing::ValuesIn(outcome_cases()),
                         [](const auto& info) { return info.param.name; });

// A broken or oversized structured line costs a warning and that one line; the records after it
// are still read.
TEST_F(TaskRunner, StructuredLinesThatCannotBeParsedGiveWarnings) {
  const Json answer = answer_of(run(request_for("structured_logs.py")));
  std::vector<std::string> messages;
  for (const auto& notice : events.notices()) {
    messages.push_back(notice.message);
    EXPECT_EQ(notice.level, NoticeLevel::warning);
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("结构化任务日志无法解析：")) << messages[0];
  EXPECT_EQ(messages[1], "单条结构化任务日志超过 1 MiB，已停止解析该行。");
  std::vector<Json> records;
  // Keeps the parsed records alone, in the order they came.
  for (const auto& event : events.events())
    if (const auto* log = std::get_if<TaskEvent::StructuredLog>(&event.detail)) records.push_back(log->record);
  EXPECT_EQ(records, (std::vector<Json>{{{"event", "start"}}, {{"event", "after"}}, {{"event", "last"}}}));
  // The page still receives the lines themselves; a structured line is no task result.
  EXPECT_NE(events.output_text(OutputStream::standard_output).find("@@MORVEK_LOG@@ not json\n"), std::string::npos);
  // The script prints no result besides its structured lines, and these are not accepted as one.
  EXPECT_EQ(answer["code"], "protocol_error");
}

// With `--scan-toc` the JSON object at the end is held back from the page, yet the answer is still
// built from it.
TEST_F(TaskRunner, TableOfContentsScanKeepsTheFinalObjectFromThePage) {
  const Json answer = answer_of(run(request_for("toc_scan.py", {"--scan-toc"})));
  EXPECT_EQ(events.outputs(OutputStream::standard_output),
            (std::vector<std::string>{"scanning\n", "[1/1] found 2 documents\n"}));
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["data"]["items"].size(), 2u);
}

TEST_F(TaskRunner, TableOfContentsTextAfterTheObjectIsSentWholeAtTheEnd) {
  run(request_for("toc_scan.py", {"--scan-toc", "--trailing-line"}));
  const auto outputs = events.outputs(OutputStream::standard_output);
  // A line follows the object, so the object was not the end of the output. The held text then
  // goes out in one piece together with that line, as a third output after the two normal ones.
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_TRUE(outputs[2].starts_with("{\n")) << outputs[2];
  EXPECT_TRUE(outputs[2].ends_with("}\ndone\n")) << outputs[2];
}

TEST_F(TaskRunner, OnlyTheExactArgumentSwitchesToTheTableOfContentsMode) {
  // A longer argument or other capitals leave the normal mode on, in which the object reaches the
  // page like any text.
  for (const std::string argument : {"--scan-toc=1", "--SCAN-TOC"}) {
    run(request_for("toc_scan.py", {argument}));
    EXPECT_NE(events.output_text(OutputStream::standard_output).find("\"items\""), std::string::npos) << argument;
  }
}

TEST_F(TaskRunner, CharacterSplitAcrossReadsArrivesWhole) {
  run(request_for("split_utf8.py"));
  const auto outputs = events.outputs(OutputStream::standard_output);
  ASSERT_FALSE(outputs.empty());
  // The partial line went out after the stream was quiet, without the unfinished character.
  EXPECT_EQ(outputs[0], "a");
  // The bytes E4 B8 AD of one character were written in parts and arrive joined. A byte that is
  // not valid UTF-8 arrives as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(events.output_text(OutputStream::standard_output),
            "a\xE4\xB8\xAD\nbad \xEF\xBF\xBD byte\n");
}

// The order is checked within each stream and not between the two, since they come through
// separate pipes.
TEST_F(TaskRunner, LinesOfBothStreamsArriveWhole) {
  run(request_for("alternating.py"));
  for (const auto stream : {OutputStream::standard_output, OutputStream::standard_error}) {
    const std::string name = stream == OutputStream::standard_output ? "out" : "err";
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += name + "-" + std::to_string(i) + "\n";
    EXPECT_EQ(events.output_text(stream), expected);
    // No piece may stop in the middle of a line, otherwise lines of the two streams could mix on
    // the page.
    for (const auto& piece : events.outputs(stream)) EXPECT_TRUE(piece.ends_with('\n')) << piece;
  }
}

TEST_F(TaskRunner, ProgressDrawnWithCarriageReturnsArrivesWhileItIsDrawn) {
  // A bar redrawn every 50 ms for 3 s: the stream is never quiet and the line never ends. It
  // draws its second frame only once its first has arrived here: a frame held back until the
  // line ends would leave the bar waiting, and it would end with a complaint.
  const auto first_frame_seen = dir.path() / "first-frame-seen";
  std::vector<std::string> arrivals;
  events.on_event([&](const TaskEvent& event) {
    if (const auto* output = std::get_if<TaskEvent::Output>(&event.detail)) {
      arrivals.push_back(output->text);
      // Creating the file is the signal the script waits for, so the bar moves on because its
      // first frame was delivered.
      if (output->text.find('\r') != std::string::npos) std::ofstream(first_frame_seen).put('1');
    }
  });
  run(request_for("progress_bar.py", {"60", "50", "--after-first-frame", first_frame_seen.string()}));

  ASSERT_GE(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0], "ready\n") << "a whole line goes out whole";
  EXPECT_NE(arrivals[1].find('\r'), std::string::npos);
  const auto drawn = std::ranges::count_if(arrivals, [](const auto& a) { return a.find('\r') != std::string::npos; });
  EXPECT_GE(drawn, 10) << "the bar keeps arriving while it is drawn";
  std::string expected = "ready\n";
  // Rebuilds all 61 frames with the same integer arithmetic. Frame 30 has 30 * 20 / 60 = 10 marks,
  // 10 spaces and 50 percent.
  for (int i = 0; i <= 60; ++i) {
    const int done = i * 20 / 60;
    expected += fmt::format("\r[{}{}] {:3d}%", std::string(done, '#'), std::string(20 - done, ' '), i * 100 / 60);
  }
  expected += "\ndone\n";
  EXPECT_EQ(events.output_text(OutputStream::standard_output), expected);
}

// In this mode a frame is not sent while the line is open. All frames come as one piece when the
// line feed arrives, which makes three outputs.
TEST_F(TaskRunner, TableOfContentsScanSendsAProgressBarOnlyInWholeLines) {
  run(request_for("progress_bar.py", {"10", "50", "--scan-toc"}));
  const auto outputs = events.outputs(OutputStream::standard_output);
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0], "ready\n");
  EXPECT_TRUE(outputs[1].starts_with("\r[") && outputs[1].ends_with("100%\n")) << outputs[1];
  EXPECT_EQ(outputs[2], "done\n");
}

TEST_F(TaskRunner, TableOfContentsScanBoundsAnEndlessLineAndAnEndlessHeldText) {
  // The kept output's bound, lowered so that a few MiB pass it.
  runtime.max_output_bytes = 1'048'576;
  // The first case fills a single line past the bound. In the second a line with an opening brace
  // starts the held text, so the bound on holding is passed instead. Either way there is one
  // warning and the text goes out in pieces.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
    std::string notice;
    std::string code;
  } cases[] = {
      {{"3", "--scan-toc"}, "", "单行任务输出超过 1 MiB，已将该行分段发送。", "TASK_OUTPUT_LINE_TOO_LARGE"},
      {{"3", "{", "--scan-toc"}, "{\n", "目录扫描暂存的输出超过 1 MiB，已停止暂存并分段发送。", "TOC_OUTPUT_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    // A fresh recorder per case, so that one notice means one notice of this run.
    RecordingSink recorded;
    run_python_task(runtime.max_output_bytes, runtime.slot, request_for("endless_line.py", c.args), recorded.sink());
    const auto notices = recorded.notices();
    ASSERT_EQ(notices.size(), 1u) << c.notice;
    EXPECT_EQ(notices[0].message, c.notice);
    EXPECT_EQ(notices[0].level, NoticeLevel::warning);
    EXPECT_EQ((*notices[0].error_info)["code"], c.code);
    std::string expected = c.first_line;
    // The two characters take 6 bytes, so 3 MiB are 524,288 repeats. One MiB is no multiple of the
    // 3 bytes of a character, so a cut made at the bound itself would split one; the joined text
    // must still be exact.
    for (std::size_t i = 0; i < 3 * 1'048'576 / 6; ++i) expected += "进度";
    const auto outputs = recorded.outputs(OutputStream::standard_output);
    EXPECT_EQ(recorded.output_text(OutputStream::standard_output), expected) << c.notice;
    // The bound also holds for the pieces sent, not just for the moment at which sending begins.
    for (const auto& piece : outputs) ASSERT_LE(piece.size(), runtime.max_output_bytes) << c.notice;
  }
}

// The page gets the full output, while the answer keeps a bounded tail: 40 MiB are 41,943,040
// bytes, of which the last 33,554,432 stay and 8,388,608 are reported as omitted.
TEST_F(TaskRunner, LongOutputKeepsItsTailWithTheOmissionNotice) {
  std::uint64_t received = 0;
  TaskLaunchRequest request = request_for("big_output.py", {"40", "x", "3"});
  RecordingSink counting;
  counting.on_event([&](const TaskEvent& event) {
    if (const auto* output = std::get_if<TaskEvent::Output>(&event.detail)) received += output->text.size();
  });
  const RunCommandResult answer =
      run_python_task(runtime.max_output_bytes, runtime.slot, request, [&](const TaskEvent& event) {
        // Output goes to the counting recorder and all other events to the fixture's, so the byte
        // count covers output text alone.
        if (std::holds_alternative<TaskEvent::Output>(event.detail)) {
          counting.sink()(event);
          return;
        }
        events.sink()(event);
      });
  EXPECT_EQ(received, 40u * 1024 * 1024) << "the page receives every byte";
  ASSERT_TRUE(answer.error);
  const std::string notice = "[前部 8388608 个字节已省略，以下为输出尾部]\n";
  // The exit code is 3, so the kept output serves as the error text. The size check below shows
  // that the notice comes on top of the tail and does not use up part of it.
  EXPECT_TRUE(answer.error->starts_with(notice));
  EXPECT_EQ(answer.error->size(), notice.size() + 33'554'432);
  EXPECT_EQ(answer.code, Json(3));
}

// The beginning of the output is cut off here and the filling consists of brackets, so the result
// has to be found from the end.
TEST_F(TaskRunner, ResultAtTheEndOfALongOutputOfBracketLines) {
  const Json answer = answer_of(run(request_for("big_output.py", {"40", "[", "0"})));
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["data"]["end"], true);
}

TEST_F(TaskRunner, GrandchildInASessionOfItsOwnEndsWithTheScript) {
  TaskLaunchRequest request = request_for("setsid_holder.py");
  // The holder's process id comes through a file, which lets the test look for the process after
  // the run.
  const auto pid_file = dir.path() / "holder.pid";
  request.env["HOLDER_PID_FILE"] = pid_file.string();
  std::optional<std::chrono::steady_clock::time_point> result_printed;
  events.on_event([&](const TaskEvent& event) {
    const auto* output = std::get_if<TaskEvent::Output>(&event.detail);
    // Takes the time at which the result arrives, the starting point for the limit checked at the
    // end.
    if (output && output->text.find("\"holder\"") != std::string::npos) result_printed = std::chrono::steady_clock::now();
  });
  auto& running = start(request);
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  const auto answered = std::chrono::steady_clock::now();
  const Json answer = answer_of(running.get());
  std::string holder_text;
  std::ifstream(pid_file) >> holder_text;
  ASSERT_FALSE(holder_text.empty());
  const auto holder = static_cast<std::uint32_t>(std::stoul(holder_text));
  EXPECT_TRUE(process_gone(holder)) << "the holder left the group and the session, and still ends with the run";
  // Runs after the check, so that a failed test leaves no process behind.
  kill_leftover(holder);
  EXPECT_EQ(answer["success"], true) << answer.dump();
  // It held the output pipes open; the readers never had to be given up on. The script ends
  // right after printing its result.
  ASSERT_TRUE(result_printed);
  EXPECT_LT(answered - *result_printed, reader_drain_limit);
  EXPECT_FALSE(current_task_state(runtime).running);
}

TEST_F(TaskRunner, ProcessesStillInTheGroupEndWithTheScript) {
  const Json answer = answer_of(run(request_for("background_child.py")));
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // The background process is no child of the test, so the test cannot wait for it directly and
  // watches for it to be gone.
  EXPECT_TRUE(wait_until_gone(answer["data"]["background"].get<std::uint32_t>()));
}

TEST_F(TaskRunner, ScriptEndedByASignalExitsWith128PlusItsNumber) {
  const Json answer = answer_of(run(request_for("signal_self.py")));
  // SIGTERM is 15 on Linux, so the code is 143, as a shell would report it.
  EXPECT_EQ(answer["code"], 128 + SIGTERM);
  EXPECT_EQ(answer["error"], "going\n");
}

TEST_F(TaskRunner, ChildThatCannotStartSendsNoEvents) {
  TaskLaunchRequest missing_program = request_for("emit.py");
  // A missing program and a missing working folder give the same system error. No process ever
  // existed, so the answer has no exit code and not even a start state is sent.
  missing_program.interpreter = dir.path() / "no-python";
  TaskLaunchRequest missing_folder = request_for("emit.py");
  missing_folder.working_dir = dir.path() / "gone";
  for (const auto& request : {missing_program, missing_folder}) {
    const Json answer = answer_of(run(request));
    EXPECT_EQ(answer["error"], "No such file or directory");
    EXPECT_EQ(answer["errorInfo"]["code"], "UNKNOWN_ERROR");
    EXPECT_FALSE(answer.contains("code"));
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(TaskRunner, StaleMarkerThatCannotBeDeletedRefusesTheRun) {
  TaskLaunchRequest request = request_for("emit.py");
  // The marker is a folder with a file inside, which a plain delete cannot remove. The run is
  // refused before the script starts, and the error names the path.
  request.stop_file = dir.mkdir("blocked/task.stop");
  dir.write("blocked/task.stop/inside", "x");
  const Json answer = answer_of(run(request));
  EXPECT_EQ(answer["error"], "无法清理上次任务的停止标记 " + request.stop_file->string() + "：Directory not empty");
  EXPECT_TRUE(events.events().empty());
}

// Characters that do not fit a file name become underscores, one per character and not per byte:
// the two Chinese characters take 6 bytes in UTF-8 and give two underscores.
TEST_F(TaskRunner, DefaultMarkerIsNamedAfterTheTask) {
  TaskLaunchRequest request = request_for("emit.py");
  request.stop_file.reset();
  request.task_id = "a/b c";
  EXPECT_EQ(stop_marker_path(request), dir.path() / "runtime" / "stops" / "a_b_c.stop");
  request.task_id = "导出-1";
  EXPECT_EQ(stop_marker_path(request).filename(), "__-1.stop");
  // With an empty task id there is nothing to name the marker after, so a number is used instead.
  request.task_id.clear();
  const std::string name = stop_marker_path(request).filename().string();
  EXPECT_TRUE(name.ends_with(".stop"));
  // At least 13 digits and the 5 characters of ".stop". The next line finds the first character
  // that is no digit exactly where that ending begins.
  EXPECT_GE(name.size(), 13u + 5u);
  EXPECT_EQ(name.find_first_not_of("0123456789"), name.size() - 5);
}

// The script waits for input that never comes, so it would not end by itself. That `run` returns
// at all shows that the failed wait does not leave the caller hanging.
TEST_F(TaskRunner, FailedWaitStillEndsTheRunAndItsChild) {
  FailingProcessOps ops;
  ops.fail_wait("No child processes");
  const Json answer = answer_of(run(request_for("read_input.py"), ops));
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error"], "No child processes");
  EXPECT_FALSE(answer.contains("code"));
  const auto states = events.states();
  // The end state is sent on this path too; without it the page would go on showing a running
  // task.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].last_status, TaskEndStatus::failed);
}

TEST_F(TaskRunner, FailedReadsAreWarnedAboutAndTheRunGoesOn) {
  FailingProcessOps ops;
  ops.fail_reads("Input/output error");
  const Json answer = answer_of(run(with_output(request_for("emit.py"), ""), ops));
  const auto notices = events.notices();
  // One warning for each of the two output streams.
  ASSERT_EQ(notices.size(), 2u);
  for (const auto& notice : notices) {
    EXPECT_EQ(notice.message, "任务输出读取失败：Input/output error");
    EXPECT_EQ(notice.level, NoticeLevel::warning);
    EXPECT_EQ((*notice.error_info)["code"], "TASK_OUTPUT_READ_FAILED");
    EXPECT_EQ((*notice.error_info)["retryable"], true);
  }
  // The script ended normally, but nothing it wrote could be read, so the result counts as
  // missing.
  EXPECT_EQ(answer["code"], "protocol_error");
}

TEST_F(TaskRunner, InitialInputIsWrittenAndClosed) {
  TaskLaunchRequest request = request_for("read_input.py");
  request.stdin_text = "hello";
  // The text has no line feed, so it is the closed pipe that completes the line for the script.
  // End of input also ends the loop, which is why `quit` stays false.
  request.close_stdin = true;
  auto& running = start(request);
  ASSERT_TRUE(events.wait_for_output("got \"hello\""));
  EXPECT_EQ(send_task_input(platform::system_process_ops(), *runtime.slot, "more").error,
            "没有正在等待输入的任务");
  const Json answer = answer_of(running.get());
  EXPECT_EQ(answer["data"]["lines"], Json::array({"hello"}));
  EXPECT_EQ(answer["data"]["quit"], false);
}

TEST_F(TaskRunner, InitialInputThatCannotBeWrittenIsWarnedAbout) {
  FailingProcessOps ops;
  ops.fail_writes("Broken pipe");
  TaskLaunchRequest request = request_for("read_input.py");
  request.stdin_text = "hello";
  auto& running = start(request, ops);
  // The warning is sent while the run goes on, so the test waits for the event and not for the
  // answer.
  ASSERT_TRUE(events.wait_for([](const auto& all) {
    for (const auto& event : all)
      if (std::holds_alternative<TaskEvent::Notice>(event.detail)) return true;
    return false;
  }));
  const auto notices = events.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, "无法写入任务初始输入：Broken pipe");
  EXPECT_EQ(notices[0].level, NoticeLevel::warning);
  EXPECT_EQ((*notices[0].error_info)["code"], "TASK_INPUT_WRITE_FAILED");
  // The message shown carries the system's reason, while the technical text stays without it.
  EXPECT_EQ((*notices[0].error_info)["technicalMessage"], "无法写入任务初始输入");
  // The input counts as closed; the run goes on until it is stopped.
  EXPECT_EQ(send_task_input(platform::system_process_ops(), *runtime.slot, "x").error, "没有正在等待输入的任务");
  // The process id has to be read before the stop, because the slot is empty afterwards.
  const std::uint32_t pid = running_pid();
  EXPECT_TRUE(stop_task_and_wait(runtime));
  EXPECT_EQ(answer_of(running.get())["code"], 130);
  EXPECT_TRUE(wait_until_gone(pid));
}

}  // namespace
}  // namespace morvek
