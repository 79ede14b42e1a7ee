/*
 * Returns the bytes of an enabled plugin's own HTML page: the installed view names the version,
 * the verified read supplies the file, and extension, size and UTF-8 are checked on what was read.
 */
#include "plugins/installed_view.h"
#include "plugins/plugin_files.h"
#include "security/path_rules.h"
#include "util/text.h"

namespace morvek {

Result<std::string> load_plugin_ui(const PluginManager& manager, const std::string& id, std::string_view entry) {
  const auto view = MORVEK_TRY(load_installed_plugin(manager, id));
  // A missing or non-boolean value compares unequal to true and counts as not enabled.
  if (!view || view->value("enabled", Json()) != true) return fail("插件未启用：" + id);
  const Json current = view->value("currentVersion", Json());
  const std::string version = current.is_string() ? current.get<std::string>() : std::string();
  VerifiedPluginFile page = MORVEK_TRY(read_verified_plugin_file(manager, id, version, entry));
  if (!has_extension_ignore_case(page.path, "html")) return fail("插件自定义 UI 文件无效");
  if (page.bytes.size() > max_plugin_ui_bytes) return fail("插件自定义 UI 超过 2 MB 限制");
  if (!is_valid_utf8(page.bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(page.bytes);
}

}  // namespace morvek
