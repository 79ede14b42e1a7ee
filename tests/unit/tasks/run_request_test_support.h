#pragma once
// A store with signed installed plugins, built-in plugins with a digest table of the test's
// own, and providers folders, for the run-request tests.
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "plugins/builtin_digests.h"
#include "plugins/test_packages.h"
#include "security/sha256.h"

namespace morvek {

class RunStore {
 public:
  RunStore() {
    const std::filesystem::path resources = store.dir.path() / "resources";
    state.app_dir = resources;
    state.user_data_dir = store.user_data_dir;
    state.python_dir = resources / "python";
    state.resource_plugins_dir = resources / "plugins";
    state.providers_dir = resources / "providers";
    state.python_runtime_dir = resources / "python-runtime";
    state.assets_dir = resources / "assets";
    std::filesystem::create_directories(state.user_data_dir);
    std::filesystem::create_directories(state.resource_plugins_dir);
  }

  const std::filesystem::path& root() const { return store.dir.path(); }

  // Installs a signed plugin with a manifest changed by `edit` and files added to the
  // defaults (which hold providers/demo/main.py).
  void install(const std::string& id, const Json& edit = Json::object(),
               const std::map<std::string, std::string>& extra_files = {}) {
    Json manifest = test::test_manifest(id, "1.0.0");
    manifest.merge_patch(edit);
    auto files = test::default_files(id);
    for (const auto& [path, bytes] : extra_files) files[path] = bytes;
    auto installed = store.install(test::make_package(manifest, files, store.key));
    if (!installed) throw std::runtime_error(installed.error());
  }

  // A built-in plugin in the resource folder, every file (plugin.json too) in the table.
  void add_builtin(const std::string& id, const Json& edit = Json::object(),
                   std::map<std::string, std::string> files = {{"main.py", "print('built in')\n"}}) {
    Json manifest = test::test_manifest(id, "2.0.0");
    manifest["entrypoints"] = Json{{"providers", {"providers/demo/provider.json"}}};
    manifest.merge_patch(edit);
    files["plugin.json"] = manifest.dump(2);
    files.try_emplace("providers/demo/provider.json", R"({"id": "demo"})");
    for (const auto& [path, bytes] : files) {
      test::write_text(state.resource_plugins_dir / id / path, bytes);
      const std::string& plugin_id = strings_.emplace_back(id);
      const std::string& relative = strings_.emplace_back(path);
      const std::string& digest = strings_.emplace_back(sha256_hex(bytes));
      rows_.push_back({plugin_id, relative, digest});
    }
    store.manager.builtin_digests = rows_;
  }

  // A provider folder with its files inside a providers folder.
  std::filesystem::path add_provider(const std::filesystem::path& providers_folder, const std::string& id,
                                     const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) test::write_text(providers_folder / id / path, bytes);
    return providers_folder / id;
  }

  test::TestStore store;
  // Shared, so that a test application can hold it as its registered state.
  std::shared_ptr<AppState> shared_state = std::make_shared<AppState>();
  AppState& state = *shared_state;

 private:
  std::deque<std::string> strings_;
  std::vector<BuiltinFileDigest> rows_;
};

}  // namespace morvek
