#include "tasks/task_result.h"

#include <gtest/gtest.h>

#include "tasks/json_check.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

const std::string result_object =
    "{\n  \"kind\": \"morvek.result\",\n  \"schemaVersion\": 1,\n  \"exported\": 3\n}";

TEST(ParseTaskResult, FindsTheObjectAfterTextAndStructuredLines) {
  const std::string output = "exporting\n@@MORVEK_LOG@@{\"event\":\"x\"}\n" + result_object + "\n";
  EXPECT_EQ(parse_task_result_json(output), Json::parse(result_object));
  EXPECT_EQ(parse_task_result_json(output + "@@MORVEK_LOG@@{\"event\":\"after\"}\n"), Json::parse(result_object));
  EXPECT_EQ(parse_task_result_json("text\r\n" + result_object + "\r\n\r\n"), Json::parse(result_object));
}

TEST(ParseTaskResult, IndentedFirstLineIsNoCandidate) {
  EXPECT_EQ(parse_task_result_json("before\n  " + result_object + "\n"), std::nullopt);
  // Without other text the whole output is the value, indentation or not.
  EXPECT_EQ(parse_task_result_json("  " + result_object + "\n"), Json::parse(result_object));
}

TEST(ParseTaskResult, AnyValueCountsAndTheLastParsingCandidateWins) {
  EXPECT_EQ(parse_task_result_json("42"), Json(42));
  EXPECT_EQ(parse_task_result_json("[log] start\n[1, 2]\n"), Json::parse("[1, 2]"));
  EXPECT_EQ(parse_task_result_json("{\"a\":1}\n{\"b\":2}\n"), Json::parse("{\"b\":2}"));
  EXPECT_EQ(parse_task_result_json("{\"a\":1}\n{\"b\":\n"), std::nullopt);
  EXPECT_EQ(parse_task_result_json("{\"a\":1,\"a\":2}"), Json::parse("{\"a\":2}"));
  EXPECT_EQ(parse_task_result_json(""), std::nullopt);
  EXPECT_EQ(parse_task_result_json(" \n\xE3\x80\x80\n"), std::nullopt);
  EXPECT_EQ(parse_task_result_json("{\"a\":1}\xE3\x80\x80\n"), Json::parse("{\"a\":1}"));
  EXPECT_EQ(parse_task_result_json("{\"a\": 1,}\n"), std::nullopt);
}

TEST(ParseTaskResult, OutputFullOfBracketLinesEndsInTheResult) {
  std::string output;
  while (output.size() < 4'000'000) output += "[2024-05-01 12:00:00] [INFO] {\"step\": 1} done\n";
  output += result_object;
  EXPECT_EQ(parse_task_result_json(output), Json::parse(result_object));
}

TEST(JsonCheck, AgreesWithTheLibrary) {
  const std::string texts[] = {
      "0", "-0", "1.5e+3", "01", "1.", "-", ".5", "1e", "true", "tru", "nul", "null ", " \t\n[]",
      "[1,]", "[,1]", "{\"a\":}", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "\"\\u12G4\"", "\"\\x\"", "\"a\nb\"",
      "\"\\ud83d\\ude00\"", "[[[]]]", "[1] [2]", "{\"k\":[{\"x\":null}]}", "[\"\xE4\xB8\xAD\"]", "", "   ",
      "[1, 2", "\"unterminated", "{\"a\":1}}", "[true,false,null,-1.25E-2,\"s\",{}]",
  };
  for (const auto& text : texts)
    EXPECT_EQ(is_single_json_value(text, 256), Json::accept(text)) << text;
  EXPECT_TRUE(is_single_json_value(std::string(3, '[') + std::string(3, ']'), 3));
  EXPECT_FALSE(is_single_json_value(std::string(4, '[') + std::string(4, ']'), 3));
}

// Rows of the outcome table that need no process: the stop flag, a failed wait, exit codes.
TailSnapshot text(std::string value, std::uint64_t omitted = 0) { return TailSnapshot{std::move(value), omitted}; }

TEST(DecideTaskOutcome, StopWinsOverEverything) {
  const TaskOutcome outcome =
      decide_task_outcome(fail("wait failed"), true, text(result_object), text("trace"));
  const Json answer = run_command_result_json(outcome.result);
  EXPECT_EQ(outcome.status, TaskEndStatus::stopped);
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error"], "任务已由用户停止。");
  EXPECT_EQ(answer["code"], 130);
  EXPECT_EQ(answer["errorInfo"]["code"], "TASK_STOPPED");
  EXPECT_EQ(answer["data"]["exported"], 3);
  EXPECT_EQ(answer["data"]["stopped"], true);
  EXPECT_FALSE(answer.contains("legacyResult"));

  for (const std::string output : {"", "[]", "{}", "\"text\""}) {
    const Json stopped = run_command_result_json(decide_task_outcome(0, true, text(output), text("")).result);
    EXPECT_EQ(stopped["data"], Json::parse(R"({"stopped": true})")) << output;
  }
}

TEST(DecideTaskOutcome, FailedWaitIsAPlainFailure) {
  const TaskOutcome outcome = decide_task_outcome(fail("No child processes"), false, text(""), text(""));
  const Json answer = run_command_result_json(outcome.result);
  EXPECT_EQ(outcome.status, TaskEndStatus::failed);
  EXPECT_EQ(answer, (Json{{"success", false}, {"error", "No child processes"}, {"errorInfo", answer["errorInfo"]}}));
  EXPECT_EQ(answer["errorInfo"]["code"], "UNKNOWN_ERROR");
}

TEST(DecideTaskOutcome, ErrorTextOfAFailedProcessCarriesTheOmissionLine) {
  const Json answer =
      run_command_result_json(decide_task_outcome(1, false, text("out tail", 5), text("")).result);
  EXPECT_EQ(answer["error"], "[前部 5 个字节已省略，以下为输出尾部]\nout tail");
  const Json negative =
      run_command_result_json(decide_task_outcome(-2, false, text(""), text("")).result);
  EXPECT_EQ(negative["error"], "Python exited with code -2");
  EXPECT_EQ(negative["code"], -2);
}

}  // namespace
}  // namespace morvek
