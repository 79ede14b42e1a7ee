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

// The two header shapes come first at each place, so that a header is masked once, as a
// whole. A cookie header carries one secret a pair ("Cookie: sid=…; lang=…"); its names and
// values are printable ASCII without quotes, ",", ";" or "\", so that a value holding "&" does
// not hide the pairs after it and one followed by other text ("…：Cookie: …") does not swallow
// it. An authorization value may begin with its scheme ("Basic", "token", "Digest"): the word
// stays and the credentials after it, a list of parameters included, are masked; only a word
// of letters is taken for a scheme, so that a bare key followed by more text is masked as a
// key. Credentials are printable ASCII too, so that text after them is not taken for theirs.
enum SecretGroup { auth_prefix = 1, cookie_key, cookie_separator, cookie_pairs, pair_key, pair_separator };

constexpr std::string_view secret_pattern_source =
    R"((authorization\s*[:=]\s*[A-Za-z]{1,20}[ \t]+))"
    R"((?:[A-Za-z0-9_.-]+="[^",\n]*"|[\x21\x23-\x25\x28\x2a-\x2b\x2d-\x3a\x3c-\x5b\x5d-\x7e]+))"
    R"((?:\s*,\s*[A-Za-z0-9_.-]+=(?:"[^",\n]*"|[\x21\x23-\x25\x28\x2a-\x2b\x2d-\x3a\x3c-\x5b\x5d-\x7e]*))*)"
    R"(|(cookie)\s*([:=])\s*[\x21\x23-\x26\x28-\x2b\x2d-\x3a\x3c-\x5b\x5d-\x7e]+)"
    R"(((?:;[ \t]*[\x21\x23-\x26\x28-\x2b\x2d-\x3a\x3c\x3e-\x5b\x5d-\x7e]+=[\x21\x23-\x26\x28-\x2b\x2d-\x3a\x3c-\x5b\x5d-\x7e]*)*))"
    R"(|(cookie|token|secret|password|authorization|signature|access[_-]?key|api[_-]?key)\s*([:=])\s*[^\s,&;)]+)";

// Compiled once; a compiled pattern is only read, so threads share it.
const pcre2_code* secret_pattern() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> pattern = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return std::unique_ptr<pcre2_code, CodeDeleter>(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(secret_pattern_source.data()), secret_pattern_source.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
  }();
  return pattern.get();
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// "; lang=en;x=1" becomes "; lang=***;x=***": names and separators stay.
void append_masked_cookie_pairs(std::string& output, std::string_view pairs) {
  std::size_t index = 0;
  while (index < pairs.size()) {
    const std::size_t equals = pairs.find('=', index);
    output.append(pairs.substr(index, equals - index + 1));
    output.append("***");
    index = pairs.find(';', equals);
  }
}

}  // namespace

std::string mask_secret_pairs(std::string_view input) {
  const std::string text = is_valid_utf8(input) ? std::string(input) : lossy_utf8(input);
  const pcre2_code* pattern = secret_pattern();
  if (!pattern || text.empty()) return text;
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(pattern, nullptr));
  if (!data) return text;
  const auto group = [&](const PCRE2_SIZE* ovector, int number) -> std::optional<std::string_view> {
    if (ovector[2 * number] == PCRE2_UNSET) return std::nullopt;
    return std::string_view(text).substr(ovector[2 * number], ovector[2 * number + 1] - ovector[2 * number]);
  };
  std::string output;
  output.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const int found = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0,
                                  data.get(), nullptr);
    if (found < 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    output.append(text, offset, ovector[0] - offset);
    if (const auto prefix = group(ovector, auth_prefix)) {
      output.append(*prefix).append("***");
    } else if (const auto key = group(ovector, cookie_key)) {
      output.append(*key).append(*group(ovector, cookie_separator)).append("***");
      append_masked_cookie_pairs(output, group(ovector, cookie_pairs).value_or(std::string_view{}));
    } else {
      output.append(*group(ovector, pair_key)).append(*group(ovector, pair_separator)).append("***");
    }
    offset = ovector[1];
  }
  output.append(text, offset);
  return output;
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
