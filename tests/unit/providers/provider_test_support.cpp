/*
 * Builds the fixtures the catalogue tests load: provider definitions, plugin manifests and the
 * folder tree of one application. Catalogue derives its paths from the directories of its own
 * TestStore, tests fill them with write_provider, write_builtin and install, and load() hands the
 * state, the store's manager and the repository to load_provider_manifests. The built-in digests
 * are computed inside load(), so a built-in file has to be written before that call to be in the
 * table.
 */
#include "provider_test_support.h"

#include <algorithm>
#include <stdexcept>

#include "security/sha256.h"

namespace morvek::test {

RepositoryConfig test_repository() {
  RepositoryConfig repository;
  repository.owner = "vostrelin";
  repository.name = "morvek";
  repository.web_url = "https://github.com/vostrelin/morvek";
  repository.raw_base_url = "https://raw.githubusercontent.com/vostrelin/morvek/";
  repository.api_base_url = "https://api.github.com/repos/vostrelin/morvek";
  repository.guide_image_commit = std::string(guide_commit);
  return repository;
}

std::string pinned_image_url(std::string_view name) {
  return "https://raw.githubusercontent.com/vostrelin/morvek/" + std::string(guide_commit) +
         "/plugins/feishu/providers/feishu-import/images/" + std::string(name);
}

Json automation_definition(const std::string& id) {
  return Json{{"schemaVersion", 1},
              {"id", id},
              {"name", "测试平台"},
              {"title", "测试导出"},
              {"description", "导出测试文档"},
              {"type", "automation"},
              {"group", "export"},
              {"trustLevel", "local"},
              {"status", "stable"},
              {"capabilities", Json::object()},
              {"script", "main.py"},
              {"actions", Json::array({Json{{"id", "export"}, {"label", "开始导出"}, {"kind", "export"}}})}};
}

Json guide_definition(const std::string& id) {
  // Starts from the automation definition, so a key added there also appears here unless it is
  // erased below.
  Json definition = automation_definition(id);
  definition["type"] = "guide";
  definition["group"] = "guide";
  definition["trustLevel"] = "guide";
  definition["guide"] = "guide.md";
  definition.erase("script");
  definition.erase("actions");
  return definition;
}

void write_provider(const std::filesystem::path& dir, const Json& definition) {
  write_text(dir / "provider.json", definition.dump(2));
  // Written for guide definitions too, although those name no script.
  write_text(dir / "main.py", "print('provider')\n");
}

// The rows refer to strings held in texts_. A deque keeps its existing elements in place when
// emplace_back adds more; a vector could reallocate and leave earlier rows dangling.
DigestTable::DigestTable(const std::filesystem::path& plugins_dir) {
  std::error_code error;
  // A catalogue without built-in plugins has no such folder; the table is then empty instead of
  // the iterator below throwing.
  if (!std::filesystem::is_directory(plugins_dir, error)) return;
  std::vector<std::filesystem::path> files;
  for (auto entry = std::filesystem::recursive_directory_iterator(plugins_dir);
       entry != std::filesystem::recursive_directory_iterator(); ++entry)
    if (entry->is_regular_file()) files.push_back(entry->path());
  // Directory iteration has no specified order, so sorting makes the rows the same on every run.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    // The first component is the plugin and the rest is the path inside it: feishu/images/1.png
    // gives "feishu" and "images/1.png".
    const std::filesystem::path relative = file.lexically_relative(plugins_dir);
    const std::string& plugin = texts_.emplace_back(relative.begin()->string());
    const std::string& path = texts_.emplace_back(relative.lexically_relative(*relative.begin()).generic_string());
    const std::string& digest = texts_.emplace_back(sha256_hex(read_text(file)));
    rows_.push_back({plugin, path, digest});
  }
}

Catalogue::Catalogue() {
  // Only paths are set here; no folder is created until a test writes into one.
  resources = store.dir.path() / "resources";
  state.app_dir = store.dir.path() / "app";
  state.user_data_dir = store.user_data_dir;
  state.python_dir = resources / "python";
  state.resource_plugins_dir = resources / "plugins";
  state.providers_dir = resources / "providers";
  state.python_runtime_dir = resources / "python-runtime";
  state.assets_dir = resources / "assets";
}

void Catalogue::write_builtin(const Json& plugin_manifest, const std::map<std::string, std::string>& files) const {
  const auto dir = builtin_dir(plugin_manifest.at("id").get<std::string>());
  write_text(dir / "plugin.json", plugin_manifest.dump(2));
  for (const auto& [path, content] : files) write_text(dir / path, content);
}

void Catalogue::install(const Json& plugin_manifest, const std::map<std::string, std::string>& files) const {
  auto installed = store.install(make_package(plugin_manifest, files, store.key));
  // A package the store refuses ends the test at its setup, with the store's own message, instead
  // of showing up later as a missing provider.
  if (!installed) throw std::runtime_error(installed.error());
}

ProviderLoadResult Catalogue::load() {
  // The table is kept in a member because the rows given to the manager point into its strings. A
  // second load() frees the old table, so the manager gets the new rows before anything is loaded.
  table_ = std::make_unique<DigestTable>(state.resource_plugins_dir);
  store.manager.builtin_digests = table_->rows();
  return load_provider_manifests(state, store.manager, repository);
}

Json plugin_manifest(const std::string& id, const std::string& version, const std::vector<std::string>& providers) {
  Json manifest = test_manifest(id, version);
  manifest["entrypoints"] = Json{{"providers", providers}};
  return manifest;
}

std::vector<std::string> ids_of(const std::vector<Json>& manifests) {
  std::vector<std::string> ids;
  for (const Json& manifest : manifests) ids.push_back(manifest.at("id").get<std::string>());
  return ids;
}

}  // namespace morvek::test
