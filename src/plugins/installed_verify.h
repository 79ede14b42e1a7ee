#pragma once
// An installed plugin version is trusted only while it still equals a package its publisher
// signed: every use walks the version folder, clears the Python caches that running the
// plugin leaves, checks that the folder holds exactly what the install record names,
// rebuilds the package from disk and verifies it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/package.h"
#include "plugins/plugin_manager.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::string_view install_record_name = ".morvek-install.json";

struct VerifiedPlugin {
  std::filesystem::path dir;  // canonical
  Json manifest;
  // Each signed file's POSIX relative path to its lower-case hexadecimal SHA-256, so that a
  // later read can be matched against the state at verification.
  std::map<std::string, std::string> digests;
};

// A package verified by this install, so that checking its copy on disk need not encode,
// digest and sign again what is proven to be the same bytes. One thread at a time.
class ProvenPackage {
 public:
  // `shell`: the package, whose `files` are not read.
  ProvenPackage(const VerifiedPackage& package, const Json& shell);

  // The package's file at `path`.
  std::optional<std::size_t> find_file(std::string_view path) const;
  const std::string& digest(std::size_t file) const;
  const VerifiedPackage& package() const { return package_; }
  // The canonical text of the package without `files`: a copy rebuilt with the same text and
  // the same file bytes is the verified package itself.
  const std::string& shell_text() const { return shell_text_; }

 private:
  const VerifiedPackage& package_;
  std::string shell_text_;
  mutable std::vector<std::string> digests_;  // "" until asked for
};

// plugin_version_dir of `installed_dir`, then verify_installed_plugin.
Result<VerifiedPlugin> verify_installed_plugin_version(const PluginManager& manager, std::string_view id,
                                                       std::string_view version,
                                                       const ProvenPackage* proven = nullptr);

// With `proven`, a folder whose files, manifest and install record are read back equal to
// that package skips only the rebuilt package's verification, which would repeat the proof.
Result<VerifiedPlugin> verify_installed_plugin(const PluginManager& manager, const std::filesystem::path& dir,
                                               std::string_view id, std::string_view version,
                                               const ProvenPackage* proven = nullptr);

// verify_installed_plugin(_version) for a caller that only needs to know that the version
// verifies, as the install's checks of its own copy: the same checks, without the digests of
// the files, which would read every byte once more.
Status check_installed_plugin(const PluginManager& manager, const std::filesystem::path& dir, std::string_view id,
                              std::string_view version, const ProvenPackage* proven = nullptr);
Status check_installed_plugin_version(const PluginManager& manager, std::string_view id, std::string_view version,
                                      const ProvenPackage* proven = nullptr);

// Stable: most "/" separators first.
void sort_paths_deepest_first(std::vector<std::string>& paths);

// The member `plugins` of an object, or nullptr.
const Json* get_plugins_member(const Json& value);

}  // namespace morvek
