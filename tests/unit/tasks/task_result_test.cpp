/*
 * Checks how the JSON result is found at the end of a script's output, how the strict JSON check
 * behaves, and how exit code, stop flag and output tails decide the answer. The search is compared
 * with `search_every_line`, a slow and simple version of the same rules, first on a table of edge
 * cases and then on thousands of random outputs. The outcome tests start no process and pass the
 * tails in directly.
 */
#include "tasks/task_result.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tasks/json_check.h"
#include "util/json_file.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

// Spread over lines on purpose: its opening brace stands at the start of a line, which makes that
// line a candidate.
const std::string result_object =
    "{\n  \"kind\": \"morvek.result\",\n  \"schemaVersion\": 1,\n  \"exported\": 3\n}";

TEST(ParseTaskResult, FindsTheObjectAfterTextAndStructuredLines) {
  const std::string output = "exporting\n@@MORVEK_LOG@@{\"event\":\"x\"}\n" + result_object + "\n";
  EXPECT_EQ(parse_task_result_json(output), Json::parse(result_object));
  EXPECT_EQ(parse_task_result_json(output + "@@MORVEK_LOG@@{\"event\":\"after\"}\n"), Json::parse(result_object));
  EXPECT_EQ(parse_task_result_json("text\r\n" + result_object + "\r\n\r\n"), Json::parse(result_object));
}

TEST(ParseTaskResult, IndentedFirstLineIsNoCandidate) {
  // The brace is not the first character of its line, so the line is no candidate, and the whole
  // text starts with "before" and does not parse.
  EXPECT_EQ(parse_task_result_json("before\n  " + result_object + "\n"), std::nullopt);
  // Without other text the whole output is the value, indentation or not.
  EXPECT_EQ(parse_task_result_json("  " + result_object + "\n"), Json::parse(result_object));
}

TEST(ParseTaskResult, AnyValueCountsAndTheLastParsingCandidateWins) {
  EXPECT_EQ(parse_task_result_json("42"), Json(42));
  EXPECT_EQ(parse_task_result_json("[log] start\n[1, 2]\n"), Json::parse("[1, 2]"));
  EXPECT_EQ(parse_task_result_json("{\"a\":1}\n{\"b\":2}\n"), Json::parse("{\"b\":2}"));
  // The second line does not parse, and the first is tried together with everything after it,
  // which is no single value. An earlier complete object is therefore not used.
  EXPECT_EQ(parse_task_result_json("{\"a\":1}\n{\"b\":\n"), std::nullopt);
  // Of two members with the same name the last one counts.
  EXPECT_EQ(parse_task_result_json("{\"a\":1,\"a\":2}"), Json::parse("{\"a\":2}"));
  EXPECT_EQ(parse_task_result_json(""), std::nullopt);
  // The bytes E3 80 80 are the ideographic space, which is trimmed like ASCII white space.
  EXPECT_EQ(parse_task_result_json(" \n\xE3\x80\x80\n"), std::nullopt);
  EXPECT_EQ(parse_task_result_json("{\"a\":1}\xE3\x80\x80\n"), Json::parse("{\"a\":1}"));
  EXPECT_EQ(parse_task_result_json("{\"a\": 1,}\n"), std::nullopt);
}

TEST(ParseTaskResult, OutputFullOfBracketLinesEndsInTheResult) {
  // About 87,000 lines of 46 bytes, each beginning with a bracket. A search that parsed every one
  // of them against the rest of the output would take time that grows with the square of the size.
  std::string output;
  while (output.size() < 4'000'000) output += "[2024-05-01 12:00:00] [INFO] {\"step\": 1} done\n";
  output += result_object;
  EXPECT_EQ(parse_task_result_json(output), Json::parse(result_object));
}

// The search as a plain scan: the output without log lines, then every line that begins with a
// bracket tried against the rest of the output, from the last line back.
std::optional<Json> search_every_line(std::string_view output) {
  std::string text;
  std::vector<std::size_t> starts;
  while (!output.empty()) {
    const std::size_t feed = output.find('\n');
    std::string_view line = output.substr(0, feed);
    // A carriage return is dropped as part of a line ending. On a last line without a line feed it
    // stays in the text.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    output.remove_prefix(feed == std::string_view::npos ? output.size() : feed + 1);
    if (line.starts_with("@@MORVEK_LOG@@")) continue;
    // The feed goes before each kept line but the first. Asking `starts` and not `text` matters
    // for an empty first line: "\nx" must give a text whose second line starts at 1.
    if (!starts.empty()) text += '\n';
    starts.push_back(text.size());
    text.append(line);
  }
  const auto parse = [](std::string_view candidate) -> std::optional<Json> {
    // The check comes first, as it also refuses values nested deeper than the limit.
    if (!is_single_json_value(candidate, max_json_depth)) return std::nullopt;
    auto value = parse_json_text(candidate);
    return value ? std::optional<Json>(std::move(*value)) : std::nullopt;
  };
  const std::string_view whole = trim_unicode_space(text);
  if (whole.empty()) return std::nullopt;
  // The whole text is tried before the single lines, and this is the one way in which an indented
  // value or a scalar such as 42 is found.
  if (auto value = parse(whole)) return value;
  for (std::size_t i = starts.size(); i-- > 0;) {
    const std::size_t start = starts[i];
    // An empty last line starts at the very end of the text, where there is no character to look
    // at.
    if (start >= text.size() || (text[start] != '{' && text[start] != '[')) continue;
    if (auto value = parse(trim_unicode_space_end(std::string_view(text).substr(start)))) return value;
  }
  return std::nullopt;
}

TEST(ParseTaskResult, EdgesOfTheBackwardSearch) {
  // A thousand arrays that are never closed, so that none of these lines begins a value.
  const std::string brackets = [] {
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "[\n";
    return lines;
  }();
  const std::optional<Json> none;
  const Json result = Json::parse(result_object);
  // Every row goes through both searches, and its name is shown on failure. The log line inside
  // the result is removed before the search, so the pieces around it join to a valid object. The
  // string left open fails because JSON allows no raw line feed in a string. The 300 nested arrays
  // are well formed and fail by their depth alone.
  const struct {
    const char* name;
    std::string output;
    std::optional<Json> expected;
  } cases[] = {
      {"result on the last line, no line feed", brackets + R"({"a":1})", Json::parse(R"({"a":1})")},
      {"result spread over lines after bracket lines", brackets + result_object + "\n\n", result},
      {"nearest bracket line opens the result", "[\n[\n1,\n2\n]\n", Json::parse("[1, 2]")},
      {"bracket lines only", brackets, none},
      {"closing lines only", "]\n]\n]\n", none},
      {"bracket line that is no JSON nearest the end", result_object + "\n[not json\n", none},
      {"log line after the result", result_object + "\n[INFO] done\n", none},
      {"unclosed value at the end", "{\"a\":1}\n[1, 2\n", none},
      {"CRLF lines and a CRLF result", "[\r\n[\r\n{\r\n\"a\": [1]\r\n}\r\n", Json::parse(R"({"a":[1]})")},
      {"log line inside the result", "log\n{\n@@MORVEK_LOG@@{\"event\":\"x\"}\n\"a\": 1\n}\n",
       Json::parse(R"({"a":1})")},
      {"brackets and quotes inside strings", "[\n{\"s\": \"]}\\\" [\", \"t\": \"\\\\\"}\n",
       Json::parse(R"({"s":"]}\" [","t":"\\"})")},
      {"string left open on a line of the result", "[\n{\"s\": \"a\n\"}\n", none},
      {"indented whole output after log and blank lines", "@@MORVEK_LOG@@{}\n\n  [1,\n 2]\n", Json::parse("[1,2]")},
      {"indented value after text", "text\n  [1]\n", none},
      {"scalar alone after blank lines", "\n \n 42 \n\n", Json(42)},
      {"scalar after text", "text\n42\n", none},
      {"two values on the last line", "[1] [2]\n", none},
      {"nested deeper than the limit",
       std::string(300, '[') + "\n" + std::string(300, ']'), none},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(parse_task_result_json(row.output), row.expected) << row.name;
    // The plain scan has to agree with the table too, since the random test below uses it as the
    // reference.
    EXPECT_EQ(search_every_line(row.output), row.expected) << row.name;
  }
}

// Outputs assembled from lines that each take some turn in the search: brackets, strings with
// brackets, log lines, Unicode and broken UTF-8 white space, CRLF endings.
TEST(ParseTaskResult, BackwardSearchAgreesWithTryingEveryLine) {
  // Besides bracket lines there are incomplete UTF-8 sequences, such as E2 80, that must not pass
  // for white space. The last piece ends in a carriage return, so a line feed after it makes it
  // look like a CRLF ending.
  const std::string_view pieces[] = {
      "[", "]", "{", "}", "[1,", "2]", "\"a\": 1", "\"a\": [", "],", "{\"s\": \"]\"}", "\"x", "x\"]\"",
      "@@MORVEK_LOG@@{\"event\":\"x\"}", "", "  ", "\xE3\x80\x80", "\xE2\x80", "\xC2\x20", "42", "null",
      "  [1]", "{}", "[\"\\\"[\"]", ",", "text", "  {\"b\": 2}", "\xE2\x80\r",
  };
  // The seed is fixed so that a failing round comes up again in the next run.
  std::mt19937 random(17);
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string output;
    const int count = std::uniform_int_distribution<int>(0, 8)(random);
    for (int i = 0; i < count; ++i) {
      if (i > 0) output += (random() % 4 == 0) ? "\r\n" : "\n";
      output += pieces[random() % std::size(pieces)];
    }
    if (random() % 3 == 0) output += '\n';
    const auto expected = search_every_line(output);
    if (expected) ++found;
    ASSERT_EQ(parse_task_result_json(output), expected) << ::testing::PrintToString(output);
  }
  // Guards the comparison itself: if nearly all outputs held no result, two searches that find
  // nothing would agree as well.
  EXPECT_GT(found, 1000);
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
  // The limit is inclusive: three levels pass a limit of 3 and four do not.
  EXPECT_TRUE(is_single_json_value(std::string(3, '[') + std::string(3, ']'), 3));
  EXPECT_FALSE(is_single_json_value(std::string(4, '[') + std::string(4, ']'), 3));
}

// Rows of the outcome table that need no process: the stop flag, a failed wait, exit codes.
TailSnapshot text(std::string value, std::uint64_t omitted = 0) { return TailSnapshot{std::move(value), omitted}; }

// The wait has failed and the error output holds text, yet the stop decides status, error and
// code. The result already printed is not lost: it becomes `data`, with `stopped` added to its
// members.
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

  // Without usable members in the output `data` still exists and holds just the stop flag. An
  // array or a string is dropped, since the flag needs an object to go into.
  for (const std::string output : {"", "[]", "{}", "\"text\""}) {
    const Json stopped = run_command_result_json(decide_task_outcome(0, true, text(output), text("")).result);
    EXPECT_EQ(stopped["data"], Json::parse(R"({"stopped": true})")) << output;
  }
}

TEST(DecideTaskOutcome, FailedWaitIsAPlainFailure) {
  const TaskOutcome outcome = decide_task_outcome(fail("No child processes"), false, text(""), text(""));
  const Json answer = run_command_result_json(outcome.result);
  EXPECT_EQ(outcome.status, TaskEndStatus::failed);
  // `errorInfo` is taken from the answer itself, so this line checks the other members, and that
  // there is no `code`. The next line looks into the error object.
  EXPECT_EQ(answer, (Json{{"success", false}, {"error", "No child processes"}, {"errorInfo", answer["errorInfo"]}}));
  EXPECT_EQ(answer["errorInfo"]["code"], "UNKNOWN_ERROR");
}

TEST(DecideTaskOutcome, ErrorTextOfAFailedProcessCarriesTheOmissionLine) {
  // The error output is empty, so the normal output supplies the error text, with a line in front
  // that names the 5 bytes cut off before the tail.
  const Json answer =
      run_command_result_json(decide_task_outcome(1, false, text("out tail", 5), text("")).result);
  EXPECT_EQ(answer["error"], "[前部 5 个字节已省略，以下为输出尾部]\nout tail");
  // With both tails empty the exit code itself makes up the text; a negative one is passed on
  // unchanged.
  const Json negative =
      run_command_result_json(decide_task_outcome(-2, false, text(""), text("")).result);
  EXPECT_EQ(negative["error"], "Python exited with code -2");
  EXPECT_EQ(negative["code"], -2);
}

}  // namespace
}  // namespace morvek
