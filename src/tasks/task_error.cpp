#include "tasks/task_error.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <openssl/rand.h>
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>

#include "util/text.h"

namespace morvek {
namespace {

struct ErrorClass {
  std::string_view code;
  std::string_view category;
  std::string_view user_message;
  std::string_view recovery;
  std::array<std::string_view, 5> triggers;  // empty entries unused
  bool retryable;
};

// Tried in order; the first class with a trigger in the lowered text wins.
constexpr ErrorClass error_classes[] = {
    {"TIMEOUT", "network", "网络请求超时", "请检查网络或代理设置，等待后重试。",
     {"timed out", "timeout", "超时"}, true},
    {"NETWORK_ERROR", "network", "网络连接失败", "请检查网络、代理或 DNS 设置后重试。",
     {"econn", "connection refused", "connection reset", "network", "网络"}, true},
    {"AUTH_REQUIRED", "auth", "登录状态可能已失效", "请重新登录后再重试。",
     {"401", "unauthorized", "未登录", "cookie", "登录"}, true},
    {"RATE_LIMITED", "rate_limit", "请求过于频繁，平台暂时限流", "请等待一段时间，调大请求间隔后再继续任务。",
     {"429", "rate limit", "too many", "限流"}, true},
    {"PERMISSION_DENIED", "permission", "当前账号或应用没有访问权限",
     "请确认账号能访问目标内容，并开通平台要求的权限。",
     {"403", "forbidden", "permission denied", "无权限"}, false},
    {"NOT_FOUND", "not_found", "目标内容不存在或当前账号不可见",
     "请在浏览器确认链接有效，并检查当前账号是否仍有访问权限。", {"404", "not found", "不存在"}, false},
};

constexpr ErrorClass unknown_class{"UNKNOWN_ERROR", "unknown", "任务执行失败",
                                   "请查看详细日志，确认输入后重试或提交错误报告。", {}, true};

// Codes whose texts and retry decision do not depend on the error text.
struct FixedCode {
  std::string_view code;
  std::string_view category;
  std::string_view user_message;
  std::string_view recovery;
  bool retryable;
};

constexpr FixedCode fixed_codes[] = {
    {"PROTOCOL_ERROR", "protocol", "任务结果格式不兼容", "请更新插件或重新执行；如果仍失败，请提交错误报告。", false},
    {"TASK_STOPPED", "cancelled", "任务已停止", "已完成的内容会保留，可以在任务中心继续任务。", true},
};

const ErrorClass& class_of(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  for (const auto& candidate : error_classes)
    for (const auto trigger : candidate.triggers)
      if (!trigger.empty() && lowered.find(trigger) != std::string::npos) return candidate;
  return unknown_class;
}

std::string random_correlation_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// Compiled once; a compiled pattern is only read, so threads share it.
const pcre2_code* secret_pair_pattern() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> pattern = [] {
    constexpr std::string_view source =
        R"((cookie|token|secret|password|authorization|signature|access[_-]?key|api[_-]?key)\s*([:=])\s*[^\s,&;)]+)";
    int error = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, CodeDeleter>(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
  }();
  return pattern.get();
}

}  // namespace

std::string mask_secret_pairs(std::string_view input) {
  const std::string text = is_valid_utf8(input) ? std::string(input) : lossy_utf8(input);
  const pcre2_code* pattern = secret_pair_pattern();
  if (!pattern || text.empty()) return text;
  constexpr std::string_view replacement = "$1$2***";
  std::string output(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = output.size();
    const int result = pcre2_substitute(
        pattern, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
    if (result >= 0) {
      output.resize(length);
      return output;
    }
    if (result != PCRE2_ERROR_NOMEMORY) break;
    output.assign(length, '\0');
  }
  return text;
}

TaskErrorInfo classify_task_error(std::string_view text, std::optional<std::string_view> code,
                                  std::optional<bool> retryable) {
  const ErrorClass& found = class_of(text);
  TaskErrorInfo info;
  info.code = std::string(code ? *code : found.code);
  info.category = std::string(found.category);
  info.user_message = std::string(found.user_message);
  info.recovery = std::string(found.recovery);
  info.retryable = retryable.value_or(found.retryable);
  for (const auto& fixed : fixed_codes) {
    if (!equals_ignoring_ascii_case(info.code, fixed.code)) continue;
    info.category = std::string(fixed.category);
    info.user_message = std::string(fixed.user_message);
    info.recovery = std::string(fixed.recovery);
    info.retryable = fixed.retryable;
  }
  info.correlation_id = random_correlation_id();
  info.technical_message = mask_secret_pairs(text);
  return info;
}

nlohmann::json task_error_json(const TaskErrorInfo& info) {
  return nlohmann::json{
      {"kind", "morvek.error"},
      {"schemaVersion", 1},
      {"code", info.code},
      {"category", info.category},
      {"userMessage", info.user_message},
      {"message", info.user_message},
      {"recovery", info.recovery},
      {"retryable", info.retryable},
      {"correlationId", info.correlation_id},
      {"technicalMessage", info.technical_message},
  };
}

}  // namespace morvek
