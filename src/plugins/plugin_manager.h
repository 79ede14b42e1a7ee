#pragma once
// The plugin store's shared state: where installed plugins live, the state file, the version
// and platform plugins are checked against, the trust store, and the lock that serialises
// every change to the store.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace morvek {

struct PluginManager {
  std::filesystem::path installed_dir;
  std::filesystem::path state_file;
  std::string app_version;
  std::string platform;
  nlohmann::json trust_store;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace morvek
