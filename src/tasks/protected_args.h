#pragma once
// A task's arguments can carry addresses, tokens and credentials, so the task history keeps
// them only protected for the current user. Restoring also reads the payloads of the former
// build, sealed under a key that it kept, protected, in its `Local State` file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// Decoded payloads that begin with these bytes are the former build's form.
inline constexpr std::string_view legacy_payload_marker = "v10";

// Base64 of the protected compact JSON array of the texts, or "当前系统无法使用安全存储，任务参数
// 不会写入历史记录：DPAPI 加密失败：{e}".
Result<std::string> protect_task_args(const std::vector<std::string>& args);

// The array a payload holds, its elements as they were stored; a payload of white space only
// holds the empty array. Every failure is "任务参数解密失败：{reason}".
Result<Json> restore_task_args(std::string_view payload, const std::filesystem::path& user_data_dir);

// Opens a blob protected for the current user, or "DPAPI 解密失败：{e}".
Result<std::string> dpapi_unprotect(std::string_view blob);

}  // namespace morvek
