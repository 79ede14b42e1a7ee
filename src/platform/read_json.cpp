/*
 * Reads the file whole before parsing it; the step that fails puts the path before its own error,
 * so a caller can tell which one failed.
 */
#include "platform/read_json.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "util/path_fold.h"

namespace morvek {

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail(fmt::format("读取 {} 失败：{}", path_text(path), bytes.error()));
  auto value = parse_json_text(*bytes);
  if (!value) return fail(fmt::format("解析 {} 失败：{}", path_text(path), value.error()));
  return value;
}

}  // namespace morvek
