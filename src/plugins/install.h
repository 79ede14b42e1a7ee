#pragma once
// Turning a signed package into an installed plugin version: verify, assemble the version
// in a staging folder, verify that, swap it into place (an existing folder of the version
// moved aside meanwhile), verify once more and record it in the state file.
#include <filesystem>
#include <string>
#include <string_view>

#include "plugins/package.h"
#include "plugins/plugin_manager.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

class DownloadStaging;
class PackageTextStream;

// `source` is the InstallSource: {registryEntry} or {sourceFile}. Takes the store lock for
// the whole operation and answers the new installed-plugin view. The package's files are
// decoded into the buffer of `bytes`. `stream`, when given, has seen exactly these bytes
// arrive and spares the checks it made on the way; `ahead`, when given, wrote files of them
// on the way, which the install keeps when they are the verified package's.
Result<Json> install_plugin_package(const PluginManager& manager, std::string bytes, const Json& source,
                                    const PackageTextStream* stream = nullptr, DownloadStaging* ahead = nullptr);

// True when that version is installed, verifies, and came from the package with this
// integrity and signature.
bool installed_copy_matches(const PluginManager& manager, std::string_view id, std::string_view version,
                            std::string_view integrity, const Json& signature);

// Files of the package a download already wrote into the staging folder: the first `count`.
struct StagedAhead {
  DownloadStaging* staging = nullptr;
  std::size_t count = 0;
};

// Fills the staging folder, swaps it in and saves `state`; on failure the store is as it was
// before, as far as the file system allows (the message says what is left).
Status commit_plugin_install(const VerifiedPackage& package, const Json& package_value, const Json& source,
                             const PluginManager& manager, std::string_view id, std::string_view version,
                             const std::filesystem::path& staging, Json state, const StagedAhead& ahead = {});

}  // namespace morvek
