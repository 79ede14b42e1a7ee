#pragma once
// The error object of a failed task: a stable code, a category, a short message and a hint
// for the user, whether retrying can help, a correlation id for support, and the technical
// text with secret-looking values masked.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvek {

struct TaskErrorInfo {
  std::string code;
  std::string category;
  std::string user_message;
  std::string recovery;
  bool retryable = true;
  std::string correlation_id;
  std::string technical_message;
};

// The object of kind "morvek.error", schema 1, as the page reads it.
nlohmann::json task_error_json(const TaskErrorInfo& info);

// Classifies a free error text. An explicit code replaces the class's code (and, for
// "PROTOCOL_ERROR" and "TASK_STOPPED", its texts); an explicit retry decision replaces the
// class's default except for those two codes. Never fails.
TaskErrorInfo classify_task_error(std::string_view text, std::optional<std::string_view> code = {},
                                  std::optional<bool> retryable = {});

// Replaces each secret-looking "key: value" or "key=value" pair by the key, the separator
// and "***"; of a cookie header every pair's value, and of an authorization value that names
// its scheme the credentials after the scheme.
std::string mask_secret_pairs(std::string_view text);

}  // namespace morvek
