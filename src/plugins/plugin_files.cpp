/*
 * Verifies the whole installed version first, then reads the requested file below its folder and
 * returns the bytes only if their SHA-256 equals the signed digest. Nothing is kept between calls,
 * so each one repeats the full verification.
 */
#include "plugins/plugin_files.h"

#include <fmt/format.h>

#include "platform/file_handle.h"
#include "plugins/installed_verify.h"
#include "security/checked_file.h"
#include "security/path_rules.h"
#include "security/sha256.h"

namespace morvek {

Result<VerifiedPluginFile> read_verified_plugin_file(const PluginManager& manager, std::string_view id,
                                                     std::string_view version, std::string_view relative_path) {
  auto verified = verify_installed_plugin_version(manager, id, version);
  if (!verified)
    return fail(fmt::format("插件文件在安装后被修改：{}/{}（{}）", id, relative_path, verified.error()));
  const std::filesystem::path relative = MORVEK_TRY(validate_relative_path(relative_path, "已安装插件文件"));
  // Looked up by the caller's exact spelling, not the validated `relative`, so a variant spelling
  // finds no digest and fails.
  const auto digest = verified->digests.find(std::string(relative_path));
  if (digest == verified->digests.end()) return fail(fmt::format("文件不在已签名插件包中：{}", relative_path));
  CheckedFile file = MORVEK_TRY(open_checked_file(verified->dir, verified->dir / relative, "已安装插件文件"));
  std::string bytes = MORVEK_TRY(platform::read_to_end(file.handle));
  // Hashes the bytes already in memory, which catches a change made after the version check above.
  if (sha256_hex(bytes) != digest->second)
    return fail(fmt::format("插件文件在安装后被修改：{}/{}", id, relative_path));
  return VerifiedPluginFile{std::move(file.path), std::move(bytes)};
}

Result<std::filesystem::path> resolve_plugin_file(const PluginManager& manager, std::string_view id,
                                                  std::string_view version, std::string_view relative_path) {
  return MORVEK_TRY(read_verified_plugin_file(manager, id, version, relative_path)).path;
}

}  // namespace morvek
