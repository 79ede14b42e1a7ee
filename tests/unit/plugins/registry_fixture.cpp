/*
 * Implements the shared ground of the registry tests: loopback servers that live for a whole
 * suite, and per-test files on them. SetUp points the registry variables at addresses built from
 * the running test's name; publishing then puts a signed document under that name, so a registry
 * that was not published answers 404. Packages are served the same way, and their address and
 * digest go into the entry that a test lists. Request counts use the same names, which keeps one
 * test's requests out of another's.
 */
#include "registry_fixture.h"

#include <cstdlib>

#include "security/sha256.h"

namespace morvek::test {

// Static because the servers are started once per suite; it is null outside the span between
// SetUpTestSuite and TearDownTestSuite.
RegistryServers* RegistryTest::servers_ = nullptr;

Json registry_entry(const std::string& id, const std::string& version, const std::string& package_url,
                    const std::string& sha256) {
  return Json{{"id", id},
              {"version", version},
              {"name", "测试插件 " + id},
              {"description", "A plugin of the test registry"},
              {"publisher", "Test Publisher"},
              {"permissions", {"process", "network"}},
              {"platforms", {"linux", "win32"}},
              {"minCoreVersion", "1.0.0"},
              {"packageUrl", package_url},
              {"sha256", sha256}};
}

Json signed_registry(Json plugins, const TestKey& key, const Json& extra, const std::string& key_id) {
  Json document{{"formatVersion", 1}, {"plugins", std::move(plugins)}, {"generatedAt", "2026-03-01T08:00:00+00:00"}};
  // Applied before signing, so the signature covers these members too. A name that is already
  // present, such as formatVersion, is replaced.
  for (const auto& [name, value] : extra.items()) document[name] = value;
  resign(document, key, key_id);
  return document;
}

void RegistryTest::SetUpTestSuite() {
  servers_ = new RegistryServers();
  // A failed start is not reported here; the assertion in SetUp does that for each test.
  if (!servers_->running()) return;
  ::setenv("SSL_CERT_FILE", servers_->ca_file().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);
}

void RegistryTest::TearDownTestSuite() {
  delete servers_;
  // Cleared so that the next suite derived from this fixture starts from null and not from a
  // deleted object.
  servers_ = nullptr;
}

void RegistryTest::SetUp() {
  ASSERT_TRUE(servers_->running()) << "the local test servers did not start";
  env.unset("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP");
  // Nothing of a test may reach the real registry: an unset channel points at a missing file.
  env.set("MORVEK_PLUGIN_REGISTRY_URL", servers().https_url("/files/" + file_name("stable")));
  env.set("MORVEK_EXPERIMENTAL_PLUGIN_REGISTRY_URL", servers().https_url("/files/" + file_name("experimental")));
  // The invalid top-level domain is reserved and does not resolve, so a fetch that ignored the
  // variables would fail instead of leaving the machine.
  source.stable_url = "https://registry.invalid/stable.json";
  source.experimental_url = "https://registry.invalid/experimental.json";
  // The fetch reads the time through the fixture's now member, so a test can move the clock by
  // assigning to it.
  source.now = [this] { return now; };
  state.user_data_dir = store.user_data_dir;
}

// Builds a name such as RegistryInstallTest-SizeLimits-stable from suite, test and kind, so tests
// sharing the servers do not see each other's files.
std::string RegistryTest::file_name(std::string_view kind) const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::string(kind);
  // Parameterized tests have slashes in their names, which would otherwise split the file name
  // into path segments.
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

std::string RegistryTest::publish(std::string_view channel, const Json& document) {
  publish_text(channel, document.dump());
  return "/files/" + file_name(channel);
}

void RegistryTest::publish_text(std::string_view channel, std::string_view text) {
  // Text is served as given, so a test can also publish something that is not a valid registry.
  servers().serve(file_name(channel), text);
}

std::string RegistryTest::serve_package(const std::string& name, const std::string& bytes) {
  const std::string file = file_name(name);
  servers().serve(file, bytes);
  return servers().https_url("/files/" + file);
}

Json RegistryTest::package_with_entry(const std::string& id, const std::string& version, std::string& package_text,
                                      Json& entry, const std::string& marker) {
  const Json package = store.package(id, version, marker);
  // The digest must be taken over the very bytes that are served, so the package is serialized
  // once and that text is used for both. The caller still has to publish a registry that lists
  // entry.
  package_text = package.dump();
  const std::string url = serve_package(id + "-" + version + "-" + marker, package_text);
  entry = registry_entry(id, version, url, sha256_hex(package_text));
  return package;
}

std::size_t RegistryTest::registry_requests(std::string_view channel) const {
  return servers().count_requests("/files/" + file_name(channel));
}

Result<Json> RegistryTest::fetch(std::string_view channel, bool refresh) {
  return fetch_plugin_registry(state, store.manager, channel, refresh, source);
}

}  // namespace morvek::test
