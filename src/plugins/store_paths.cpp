/*
 * Builds store paths from an id and a version, checking each as a name before it is joined and
 * then testing that the plugin folder lies within the root, so a failed check yields an error and
 * no path.
 */
#include "plugins/store_paths.h"

#include "plugins/manifest.h"
#include "security/path_rules.h"

namespace morvek {

Result<std::filesystem::path> plugin_id_path(const std::filesystem::path& root, std::string_view id) {
  MORVEK_CHECK(validate_plugin_id(id));
  std::filesystem::path joined = root / std::string(id);
  if (!path_is_within(root, joined)) return fail("插件路径越界");
  return joined;
}

Result<std::filesystem::path> plugin_version_dir(const std::filesystem::path& root, std::string_view id,
                                                 std::string_view version) {
  MORVEK_CHECK(validate_plugin_version(version));
  return MORVEK_TRY(plugin_id_path(root, id)) / std::string(version);
}

}  // namespace morvek
