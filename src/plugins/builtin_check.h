#pragma once
// Built-in plugins carry no signature; the build's digest table stands in for it. A built-in
// plugin is used only while its folder holds exactly the files of the table, each unchanged.
#include <filesystem>
#include <string_view>

#include "plugins/builtin_digests.h"
#include "plugins/installed_verify.h"

namespace morvek {

// `root` is the built-in plugins folder. Reads the plugin's folder and changes nothing; the
// result's digests cover every listed file, plugin.json included.
Result<VerifiedPlugin> verify_builtin_plugin(BuiltinDigestTable table, const std::filesystem::path& root,
                                             std::string_view id);

}  // namespace morvek
