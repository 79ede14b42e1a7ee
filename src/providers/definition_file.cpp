/*
 * Opens a provider definition through a checked handle, reads it within a size limit and parses
 * it; size, read and parse failures all come back as messages that name the path.
 */
#include "providers/definition_file.h"

#include <fmt/format.h>

#include "security/checked_file.h"
#include "util/path_fold.h"

namespace morvek {

Result<Json> read_provider_definition(const std::filesystem::path& root, const std::filesystem::path& path) {
  const auto read_failure = [&](const std::string& error) {
    return fail(fmt::format("读取 {} 失败：{}", path_text(path), error));
  };
  auto file = open_checked_file(root, path, "Provider 配置文件");
  if (!file) return read_failure(file.error());
  const auto too_large = [&] { return read_failure("文件超过 1 MiB 大小限制"); };
  const auto status = platform::status_of(file->handle);
  // Refuses a large file before loading it into memory. A status that cannot be read is no failure
  // here, since the length is tested again after the read.
  if (status && status->size_bytes > max_provider_definition_bytes) return too_large();
  auto bytes = platform::read_to_end(file->handle);
  if (!bytes) return read_failure(bytes.error());
  // The file may have grown after its size was read.
  if (bytes->size() > max_provider_definition_bytes) return too_large();
  auto value = parse_json_text(*bytes);
  if (!value) return fail(fmt::format("解析 {} 失败：{}", path_text(path), value.error()));
  return value;
}

}  // namespace morvek
