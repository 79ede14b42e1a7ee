/*
 * Builds signed plugin packages and a temporary plugin store for the tests. A package starts as a
 * manifest and a map of files; the files are encoded, the integrity value is computed over both,
 * and the signature is made last, over all the rest. The store trusts the key it signs with, so
 * its packages pass verification until a test changes them. Tests that alter a package can seal or
 * sign it again to reach the checks that lie behind the signature.
 */
#include "test_packages.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "plugins/install.h"
#include "plugins/package.h"
#include "plugins/state_file.h"
#include "security/base64.h"
#include "security/canonical_json.h"

namespace morvek::test {

struct TestKey::Pair {
  EVP_PKEY* key = nullptr;
};

// If no key can be made the constructor throws and the destructor does not run. Nothing leaks,
// since the pointer is null and pair_ releases its own memory.
TestKey::TestKey() : pair_(std::make_unique<Pair>()) {
  pair_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!pair_->key) throw std::runtime_error("no Ed25519 key");
}

// Frees the OpenSSL key, which Pair holds as a plain pointer; pair_ then deletes Pair itself.
TestKey::~TestKey() { EVP_PKEY_free(pair_->key); }

std::string TestKey::public_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, pair_->key);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text has to be copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string TestKey::sign(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing. OpenSSL signs with it only in one
  // call over the whole message.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pair_->key);
  // Goes in as the room in the buffer and comes back as the number of bytes written. An Ed25519
  // signature has 64.
  std::size_t length = 64;
  std::string signature(length, '\0');
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(context);
  signature.resize(length);
  return signature;
}

Json trust_store_with(const std::string& key_id, const TestKey& key, const std::string& publisher) {
  return Json{{"keys", Json::array({Json{{"id", key_id},
                                         {"algorithm", "ed25519"},
                                         {"publicKey", key.public_pem()},
                                         {"publisher", publisher}}})}};
}

// The entry points name files that default_files supplies, so change the two together. The
// platforms include linux, which TestStore reports as its own system.
Json test_manifest(const std::string& id, const std::string& version) {
  return Json{{"schemaVersion", 1},
              {"id", id},
              {"version", version},
              {"name", "测试插件"},
              {"description", "A plugin made by the tests"},
              {"publisher", "Test Publisher"},
              {"entrypoints", {{"providers", {"providers/demo/provider.json"}}, {"ui", "ui/index.html"}}},
              {"permissions", {"process", "network"}},
              {"platforms", {"linux", "win32"}}};
}

// The marker goes into every file, so two packages of the same id and version can differ in
// content.
std::map<std::string, std::string> default_files(const std::string& marker) {
  return {{"providers/demo/provider.json", "{\"id\": \"demo\", \"marker\": \"" + marker + "\"}"},
          {"providers/demo/main.py", "print('hello " + marker + "')\n"},
          {"ui/index.html", "<!doctype html><title>" + marker + "</title>"},
          {"README.md", "# demo " + marker + "\n"}};
}

// Replaces any earlier signature in place. The signed bytes leave the signature member out, so it
// can be half filled while they are computed.
void resign(Json& package, const TestKey& key, const std::string& key_id) {
  package["signature"] = Json{{"algorithm", "ed25519"}, {"keyId", key_id}};
  package["signature"]["value"] = encode_base64(key.sign(canonical_json_without(package, "signature")));
}

void reseal(Json& package, const TestKey& key, const std::string& key_id) {
  package["integrity"] = Json{{"algorithm", "sha256"}, {"value", package_integrity(package["manifest"], package["files"])}};
  // Signing comes after the integrity value is set, because the signature covers it too. In the
  // other order verification would fail.
  resign(package, key, key_id);
}

Json make_package(const Json& manifest, const std::map<std::string, std::string>& files, const TestKey& key,
                  const std::string& key_id) {
  Json encoded = Json::object();
  // JSON strings must be valid UTF-8, so file contents are stored as Base64, which carries any
  // bytes.
  for (const auto& [path, bytes] : files) encoded[path] = encode_base64(bytes);
  Json package{{"formatVersion", 1}, {"manifest", manifest}, {"files", std::move(encoded)}};
  reseal(package, key, key_id);
  return package;
}

// Creates the folder for installed plugins but no state file, so a new store begins with the fresh
// state that loading a missing file gives.
TestStore::TestStore() {
  user_data_dir = dir.path() / "data";
  manager.installed_dir = user_data_dir / "plugins" / "installed";
  manager.state_file = user_data_dir / "plugins" / "state.json";
  manager.app_version = "1.5.1";
  manager.platform = "linux";
  manager.trust_store = trust_store_with("test-key", key);
  std::filesystem::create_directories(manager.installed_dir);
}

Json TestStore::package(const std::string& id, const std::string& version, const std::string& marker) const {
  return make_package(test_manifest(id, version), default_files(marker), key);
}

Result<Json> TestStore::install(const Json& package) const {
  return install_plugin_package(manager, package.dump(), Json{{"sourceFile", "/tmp/test.morvek-plugin"}});
}

// Throws when the state can't be loaded, so a test stops with the real error and not with an odd
// comparison.
Json TestStore::state() const {
  auto state = load_plugin_state(manager.state_file);
  if (!state) throw std::runtime_error(state.error());
  return *state;
}

std::filesystem::path TestStore::version_dir(const std::string& id, const std::string& version) const {
  return manager.installed_dir / id / version;
}

// An empty id lists the folder of all plugins. The error code keeps a missing folder from throwing
// and gives an empty list, and sorting is needed because directory order is unspecified.
std::vector<std::string> TestStore::names_in(const std::string& id) const {
  std::vector<std::string> names;
  const auto folder = id.empty() ? manager.installed_dir : manager.installed_dir / id;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode keeps line ends as they are, so results can be compared byte for byte. A file that
// can't be opened reads as empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is on hand for
  // whatever reads the file next.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace morvek::test
