#pragma once
// A JSON file read whole and parsed, with the messages the user sees for either failure.
#include <filesystem>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// "读取 {path} 失败：{error}" or "解析 {path} 失败：{error}".
Result<Json> read_json_file(const std::filesystem::path& path);

}  // namespace morvek
