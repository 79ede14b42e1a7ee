/*
 * Pins how an error text, with an optional code and an optional retry hint, becomes a class, a
 * retry decision and the texts shown to the user, and how secret values in free text are masked.
 * The classifier is checked by a table of rows and by tests of its texts and its JSON form. The
 * masking is one table of input and expected output.
 */
#include "tasks/task_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace morvek {
namespace {

// One call of the classifier with the answer it must give. An empty `code` or `retryable` means
// that the caller passed none.
struct ClassCase {
  std::string text;
  std::optional<std::string> code;
  std::optional<bool> retryable;
  std::string expected_code;
  std::string expected_category;
  bool expected_retryable;
};

// googletest finds this by its name and uses it to show the row of a failed case; a missing code
// prints as "-".
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.text << " / " << c.code.value_or("-"); }

class ClassifyTaskError : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyTaskError, FindsTheClassAndTheRetryDecision) {
  const ClassCase& c = GetParam();
  const TaskErrorInfo info = classify_task_error(c.text, c.code, c.retryable);
  EXPECT_EQ(info.code, c.expected_code);
  EXPECT_EQ(info.category, c.expected_category);
  EXPECT_EQ(info.retryable, c.expected_retryable);
}

// The rows with a code show which side wins. `protocol_error` and `TASK_STOPPED` fix both category
// and retry decision, so a hint of true turns into false for the first and false into true for the
// second. `PROCESS_FAILED` and `TASK_OUTPUT_READ_FAILED` are kept as the code while the text picks
// the category. Without such a fixed code a hint beats the default of the class, as the two `HTTP
// 404` rows show.
INSTANTIATE_TEST_SUITE_P(
    Classes, ClassifyTaskError,
    ::testing::Values(
        ClassCase{"Read timed out after 30s", {}, {}, "TIMEOUT", "network", true},
        ClassCase{"ECONNRESET", {}, {}, "NETWORK_ERROR", "network", true},
        // Class 3 is tested before class 6.
        ClassCase{"HTTP 401 Not Found", {}, {}, "AUTH_REQUIRED", "auth", true},
        // Class 1 is tested before class 2.
        ClassCase{"网络请求超时", {}, {}, "TIMEOUT", "network", true},
        ClassCase{"HTTP 429 Too Many Requests", {}, {}, "RATE_LIMITED", "rate_limit", true},
        ClassCase{"Permission denied", {}, {}, "PERMISSION_DENIED", "permission", false},
        ClassCase{"HTTP 404", {}, {}, "NOT_FOUND", "not_found", false},
        ClassCase{"HTTP 404", {}, true, "NOT_FOUND", "not_found", true},
        ClassCase{"", {}, {}, "UNKNOWN_ERROR", "unknown", true},
        ClassCase{"Cookie 过期", {}, {}, "AUTH_REQUIRED", "auth", true},
        ClassCase{"something odd", "protocol_error", true, "protocol_error", "protocol", false},
        ClassCase{"whatever", "TASK_STOPPED", false, "TASK_STOPPED", "cancelled", true},
        ClassCase{"connection reset by peer", "TASK_OUTPUT_READ_FAILED", true, "TASK_OUTPUT_READ_FAILED",
                  "network", true},
        ClassCase{"不存在", "PROCESS_FAILED", {}, "PROCESS_FAILED", "not_found", false}));

TEST(ClassifyTaskError, FixedCodesCarryTheirOwnTexts) {
  // The text alone would be classed as not found; the code decides, so the protocol texts appear.
  const TaskErrorInfo protocol = classify_task_error("HTTP 404", "protocol_error", true);
  EXPECT_EQ(protocol.user_message, "任务结果格式不兼容");
  EXPECT_EQ(protocol.recovery, "请更新插件或重新执行；如果仍失败，请提交错误报告。");
  const TaskErrorInfo stopped = classify_task_error("任务已由用户停止。", "TASK_STOPPED", true);
  EXPECT_EQ(stopped.user_message, "任务已停止");
  EXPECT_EQ(stopped.recovery, "已完成的内容会保留，可以在任务中心继续任务。");
  // This code has no texts of its own here: the user sees those of the network class found in the
  // message.
  const TaskErrorInfo network = classify_task_error("connection reset by peer", "TASK_OUTPUT_READ_FAILED", true);
  EXPECT_EQ(network.user_message, "网络连接失败");
  EXPECT_EQ(network.recovery, "请检查网络、代理或 DNS 设置后重试。");
}

TEST(ClassifyTaskError, ObjectHasTheProtocolMembersAndAFreshCorrelationId) {
  const auto first = task_error_json(classify_task_error("boom"));
  // Both calls use the same text, so a differing id cannot come from the input.
  const auto second = task_error_json(classify_task_error("boom"));
  EXPECT_EQ(first["kind"], "morvek.error");
  EXPECT_EQ(first["schemaVersion"], 1);
  EXPECT_EQ(first["userMessage"], "任务执行失败");
  EXPECT_EQ(first["message"], first["userMessage"]);
  EXPECT_EQ(first["technicalMessage"], "boom");
  EXPECT_EQ(first.size(), 10u);
  const std::string id = first["correlationId"];
  // The pattern is a version 4 UUID without hyphens: 12 + 1 + 3 + 1 + 15 = 32 hex digits, with the
  // version digit 4 and a variant digit from 8 to b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
  EXPECT_NE(first["correlationId"], second["correlationId"]);
}

TEST(MaskSecretPairs, MasksKeyAndSeparatorAndKeepsTheRest) {
  // Keys match in any letter case, and spaces around the separator are dropped. `Authorization`
  // keeps a scheme name such as `Basic` and masks what follows. In a cookie list the later names
  // stay, so `lang=zh` becomes `lang=***`, while text without a separator after a semicolon is
  // left alone. The bytes EF BC 9A are a full-width colon and end a value, though other non-ASCII
  // characters belong to it. A key word without a separator masks nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"request token = abc123 &next=1", "request token=*** &next=1"},
      {"PASSWORD:hunter2", "PASSWORD:***"},
      {"api_key=one,api-key: two", "api_key=***,api-key:***"},
      {"Authorization=Bearer xyz", "Authorization=Bearer ***"},
      {"Authorization: Basic dXNlcjpwdw== (rejected)", "Authorization: Basic *** (rejected)"},
      {"authorization: token ghp_1a, retrying", "authorization: token ***, retrying"},
      {"Authorization: Digest username=\"u\", response=\"9f\"", "Authorization: Digest ***"},
      // A bare key is no scheme: it is masked, and the text after it stays.
      {"Authorization: ghp_1a rejected", "Authorization:*** rejected"},
      {"Cookie: sid=a&1; lang=zh;theme=b tail", "Cookie:***; lang=***;theme=*** tail"},
      {"cookie=abc; then more", "cookie=***; then more"},
      {"Cookie: sid=a; lang=b\xEF\xBC\x9A" "Cookie: sid=c", "Cookie:***; lang=***\xEF\xBC\x9A" "Cookie:***"},
      {"Authorization: token a1\xEF\xBC\x9A" "Authorization: Basic b2",
       "Authorization: token ***\xEF\xBC\x9A" "Authorization: Basic ***"},
      {"the token is secret", "the token is secret"},
      {"accesskey=a;AccessKey=b)", "accesskey=***;AccessKey=***)"},
      {"cookie=\xE4\xB8\xAD\xE6\x96\x87 tail", "cookie=*** tail"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(mask_secret_pairs(input), expected) << input;
}

}  // namespace
}  // namespace morvek
