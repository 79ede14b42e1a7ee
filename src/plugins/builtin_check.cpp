/*
 * Checks one built-in plugin against the build's digest table. The id selects the table's rows,
 * the folder's listing is compared with their paths, and then each row's file is read and hashed.
 * The manifest is parsed only once every digest has matched. The first failure ends the check, so
 * a caller gets a complete result or an error.
 */
#include "plugins/builtin_check.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <vector>

#include "platform/file_handle.h"
#include "plugins/folder_walk.h"
#include "plugins/manifest.h"
#include "security/checked_file.h"
#include "security/path_rules.h"
#include "security/sha256.h"

namespace morvek {

Result<VerifiedPlugin> verify_builtin_plugin(BuiltinDigestTable table, const std::filesystem::path& root,
                                             std::string_view id) {
  // Comes before the id is joined to `root` as a folder name.
  MORVEK_CHECK(validate_plugin_id(id));
  std::vector<const BuiltinFileDigest*> rows;
  for (const auto& row : table)
    if (row.plugin_id == id) rows.push_back(&row);
  if (rows.empty()) return fail(fmt::format("内置插件不在构建完整性清单中：{}", id));

  constexpr std::string_view label = "内置插件";
  const PluginFileListing listing = MORVEK_TRY(collect_plugin_files(root, root / std::string(id), label));
  std::set<std::string> expected;
  for (const auto* row : rows) expected.emplace(row->path);
  MORVEK_CHECK(compare_plugin_files(listing, expected, label));

  VerifiedPlugin verified;
  std::optional<std::string> manifest_bytes;
  for (const auto* row : rows) {
    const std::filesystem::path relative = MORVEK_TRY(validate_relative_path(row->path, "内置插件文件"));
    auto file = open_checked_file(listing.root, listing.root / relative, "内置插件文件");
    if (!file) return fail(fmt::format("内置插件文件缺失或不安全：{}/{}", id, row->path));
    auto bytes = platform::read_to_end(file->handle);
    if (!bytes) return fail(fmt::format("读取内置插件文件失败：{}", bytes.error()));
    std::string digest = sha256_hex(*bytes);
    if (digest != row->sha256) return fail(fmt::format("内置插件文件在构建后被修改：{}/{}", id, row->path));
    // Keeps the very bytes that were hashed, so the manifest parsed below is what the digest
    // covers even if the file changes on disk meanwhile.
    if (row->path == "plugin.json") manifest_bytes = std::move(*bytes);
    verified.digests[std::string(row->path)] = std::move(digest);
  }
  if (!manifest_bytes) return fail(fmt::format("内置插件清单缺少 plugin.json：{}", id));

  auto manifest = parse_json_text(*manifest_bytes);
  if (!manifest) return fail(fmt::format("内置插件 plugin.json 无效：{}：{}", id, manifest.error()));
  MORVEK_CHECK(validate_plugin_manifest(*manifest));
  // A missing `id` reads as null, which equals no string, so it fails here like a different id.
  if (manifest->value("id", Json()) != id) return fail(fmt::format("内置插件目录名必须等于插件 ID：{}", id));

  verified.dir = listing.root;
  verified.manifest = std::move(*manifest);
  return verified;
}

}  // namespace morvek
