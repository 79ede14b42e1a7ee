#pragma once
#include <filesystem>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// A JSON file of a plugin folder, opened beneath the folder with links refused and read with
// the exact number rules that signed content needs. The messages are read_json_file's:
// "读取 {path} 失败：{error}" and "解析 {path} 失败：{error}".
Result<Json> read_checked_json(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace morvek
