#pragma once
// The product's fixed configuration: identity, window, page policy, updater settings and the
// addresses of the project's repository. Constants of the build; nothing here is read from the
// user's machine. The headless test host may replace the service addresses from its
// command line, which is the only way they ever change.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/repository.h"

namespace morvek {

struct AppConfig {
  std::string product_name;   // 墨维克
  std::string display_name;   // 墨维克 Morvek
  std::string slogan;
  std::string version;        // 1.5.1
  std::string identifier;
  std::string author;
  std::string contact_id;     // the maker's WeChat id
  RepositoryConfig repository;
  std::string update_endpoint;
  std::string update_pubkey;  // Base64 of a minisign public-key file
  // The folder an update replaces; none: the running executable's. Only test hosts set it.
  std::optional<std::string> update_application_dir;
  // How long an update download may receive nothing before it fails. Only test hosts shorten it.
  std::chrono::seconds update_stall_timeout{30};
  // How long the version an update is about to install may take to say that it starts. Only
  // test hosts shorten it.
  std::chrono::seconds update_probe_timeout{30};
  // The signed plugin registries of the two release channels, release assets of the repository.
  std::string plugin_registry_url;
  std::string experimental_plugin_registry_url;
  std::string content_security_policy;
  // libcurl connect-to entries for guide-image downloads and for the notice centre's documents
  // and images, so that a test can serve the fixed repository addresses (which carry no port)
  // from a local server. Empty in the application.
  std::vector<std::string> connect_to;
};

// The built-in configuration.
AppConfig default_app_config();

// The built-in configuration with the test host's overrides applied (keys of `settings`
// named like the members above, camelCase; unknown keys are ignored).
AppConfig app_config_with_overrides(const nlohmann::json& settings);

}  // namespace morvek
