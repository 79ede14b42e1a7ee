#pragma once
// Signed plugin packages made by the tests with their own Ed25519 key, and a store folder
// with a plugin manager that trusts that key.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "plugins/plugin_manager.h"
#include "test_support/temp_dir.h"
#include "util/json_file.h"

namespace morvek::test {

// A fresh Ed25519 key pair, made for one test run only.
class TestKey {
 public:
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string public_pem() const;
  std::string sign(std::string_view message) const;

 private:
  struct Pair;
  std::unique_ptr<Pair> pair_;
};

Json trust_store_with(const std::string& key_id, const TestKey& key, const std::string& publisher = "Test Publisher");

Json test_manifest(const std::string& id, const std::string& version);

// A package of these files (raw bytes) with a correct digest, signed by `key` as `key_id`.
Json make_package(const Json& manifest, const std::map<std::string, std::string>& files, const TestKey& key,
                  const std::string& key_id = "test-key");

// Recomputes the digest over the package's manifest and files and signs it again.
void reseal(Json& package, const TestKey& key, const std::string& key_id = "test-key");
void resign(Json& package, const TestKey& key, const std::string& key_id = "test-key");

std::map<std::string, std::string> default_files(const std::string& marker = "1");

// A store under a temporary folder whose manager trusts `key` as "test-key".
struct TestStore {
  TestStore();
  TempDir dir;
  TestKey key;
  std::filesystem::path user_data_dir;
  PluginManager manager;

  Json package(const std::string& id, const std::string& version, const std::string& marker = "1") const;
  // install_plugin_package from a local file source.
  Result<Json> install(const Json& package) const;
  Json state() const;
  std::filesystem::path version_dir(const std::string& id, const std::string& version) const;
  // Every entry name inside `installed_dir`/id (or `installed_dir` itself when id is empty).
  std::vector<std::string> names_in(const std::string& id = {}) const;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace morvek::test
