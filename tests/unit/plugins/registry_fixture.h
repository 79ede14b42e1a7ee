#pragma once
// What the registry, install and catalogue tests share: signed registry documents made with
// the test key, a store trusting that key, and loopback servers publishing registries and
// packages under addresses the environment points the fetch at.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_state/app_state.h"
#include "plugins/registry.h"
#include "registry_servers.h"
#include "test_packages.h"
#include "test_support/env_guard.h"

namespace morvek::test {

// A valid entry of every checked member; the package address and digest as given.
Json registry_entry(const std::string& id, const std::string& version, const std::string& package_url,
                    const std::string& sha256);

// {formatVersion: 1, plugins, generatedAt} plus `extra`, signed by `key` as `key_id`.
Json signed_registry(Json plugins, const TestKey& key, const Json& extra = Json::object(),
                     const std::string& key_id = "test-key");

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static const RegistryServers& servers() { return *servers_; }

  // Serves the document as this test's registry of the channel, where the channel's variable
  // points; answers its path on the servers.
  std::string publish(std::string_view channel, const Json& document);
  void publish_text(std::string_view channel, std::string_view text);
  // Serves the package under a name of this test; answers its https address.
  std::string serve_package(const std::string& name, const std::string& bytes);
  // A package of the store's key and the stable registry listing it at its address.
  Json package_with_entry(const std::string& id, const std::string& version, std::string& package_text,
                          Json& entry, const std::string& marker = "1");
  // Requests of this test's files of the channel's registry so far.
  std::size_t registry_requests(std::string_view channel) const;

  Result<Json> fetch(std::string_view channel, bool refresh = false);

  TestStore store;
  AppState state;
  EnvGuard env;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  RegistrySource source;

 private:
  std::string file_name(std::string_view kind) const;
  static RegistryServers* servers_;
};

}  // namespace morvek::test
