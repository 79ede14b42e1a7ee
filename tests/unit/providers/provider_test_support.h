#pragma once
// Small provider folders, plugin stores and built-in plugin folders for the catalogue tests.
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "net/repository.h"
#include "plugins/builtin_digests.h"
#include "plugins/test_packages.h"
#include "providers/provider_loading.h"
#include "util/json_file.h"

namespace morvek::test {

inline constexpr std::string_view guide_commit = "0123456789abcdef0123456789abcdef01234567";

// The real repository hosts, with a commit of the tests.
RepositoryConfig test_repository();

// "https://raw.githubusercontent.com/vostrelin/morvek/{commit}/plugins/feishu/providers/feishu-import/images/{name}"
std::string pinned_image_url(std::string_view name);

// A definition that passes every check: an automation export with one action running
// main.py.
Json automation_definition(const std::string& id);
// A guide provider whose guide is guide.md.
Json guide_definition(const std::string& id);

// Writes provider.json (the definition's text) and main.py into `dir`.
void write_provider(const std::filesystem::path& dir, const Json& definition);

// The digest table of every file of every plugin folder below a built-in plugins folder, as
// the build makes it.
class DigestTable {
 public:
  explicit DigestTable(const std::filesystem::path& plugins_dir);
  BuiltinDigestTable rows() const { return rows_; }

 private:
  std::deque<std::string> texts_;  // owns what the rows point into
  std::vector<BuiltinFileDigest> rows_;
};

// Folders of one application: a plugin store trusting a test key, a resource root and a user
// data directory.
class Catalogue {
 public:
  Catalogue();

  TestStore store;
  AppState state;
  std::filesystem::path resources;
  RepositoryConfig repository = test_repository();

  std::filesystem::path builtin_dir(const std::string& id) const { return state.resource_plugins_dir / id; }
  std::filesystem::path user_provider_dir(const std::string& id) const {
    return state.user_data_dir / "providers" / id;
  }
  std::filesystem::path resource_provider_dir(const std::string& id) const { return state.providers_dir / id; }

  // A built-in plugin folder with plugin.json and the given files (path -> content).
  void write_builtin(const Json& plugin_manifest, const std::map<std::string, std::string>& files) const;
  // Installs a signed package of these files.
  void install(const Json& plugin_manifest, const std::map<std::string, std::string>& files) const;

  // The built-in plugins are checked against a table made from their folder as it is now.
  ProviderLoadResult load();

 private:
  std::unique_ptr<DigestTable> table_;
};

// A plugin.json naming these provider entries.
Json plugin_manifest(const std::string& id, const std::string& version, const std::vector<std::string>& providers);

// The ids of the manifests, in order.
std::vector<std::string> ids_of(const std::vector<Json>& manifests);

}  // namespace morvek::test
