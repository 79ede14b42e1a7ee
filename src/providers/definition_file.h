#pragma once
// Reading a provider.json. The file comes from whoever filled the providers folders or wrote
// the plugin, so it is read through the descriptor its check opened (no link, no FIFO, not
// outside its folder) and only up to a size no real manifest comes near.
#include <cstdint>
#include <filesystem>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::uint64_t max_provider_definition_bytes = 1'048'576;  // 1 MiB

// The parsed file at `path`, which must lie inside `root`. "读取 {path} 失败：{error}" or
// "解析 {path} 失败：{error}", as read_json_file.
Result<Json> read_provider_definition(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace morvek
