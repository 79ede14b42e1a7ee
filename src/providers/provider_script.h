#pragma once
// The command texts that stand in for script paths in the manifests the page receives, and
// the argument flags a manifest's form fields imply.
//   provider:<id>:<path>              a provider of a providers folder
//   plugin:<pluginId>:<path>          a provider of an installed plugin
//   bundled-plugin:<pluginId>:<path>  a provider of a built-in plugin
// The page hands these back unchanged when it runs an action, and the run resolves them
// again from scratch.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider_entry.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// The command text of a script reference; an empty reference gives an empty text. Without
// `entry` the script must be a `.py` file of the provider folder, with one a `.py` file
// anywhere in the plugin. "Provider 脚本不存在或越界：{script}", "无法计算插件脚本路径", or the
// relative-path rule's text for a providers-folder reference that the run would refuse.
Result<std::string> resolve_provider_script(std::string_view provider_id, std::string_view script,
                                            const std::filesystem::path& provider_dir,
                                            const PluginProviderEntry* entry);

// `target` relative to `root`, both absolute: the shared leading components dropped, one
// `..` for each remaining component of the root. None when a remaining root component is
// `..`.
std::optional<std::filesystem::path> relative_path_from(const std::filesystem::path& root,
                                                        const std::filesystem::path& target);

// The `arg` of every field, in order, that looks like the document URL's field.
std::vector<std::string> infer_url_param(const Json& fields);

// The `arg` of every field, in order, that looks like the output folder's field.
std::vector<std::string> infer_output_param(const Json& fields);

// A reference as written on Windows, where a backslash separates too, with "/" throughout.
std::string with_forward_slashes(std::string_view text);

// True for a text of at least two characters that begins with "--".
bool is_long_flag(const Json& value);

}  // namespace morvek
