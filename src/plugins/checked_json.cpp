/*
 * Reads a plugin file through the checked open below `root`, then hands the bytes to the exact
 * parser; a failure of either step returns with the path before its cause.
 */
#include "plugins/checked_json.h"

#include <fmt/format.h>

#include "security/checked_file.h"
#include "security/exact_json.h"
#include "util/path_fold.h"

namespace morvek {

Result<Json> read_checked_json(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto bytes = read_checked_file(root, path, "插件文件");
  if (!bytes) return fail(fmt::format("读取 {} 失败：{}", path_text(path), bytes.error()));
  auto value = parse_exact_json(*bytes);
  if (!value) return fail(fmt::format("解析 {} 失败：{}", path_text(path), value.error()));
  return value;
}

}  // namespace morvek
