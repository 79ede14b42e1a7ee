#pragma once
// The plugin store's shared state: where installed plugins live, the state file, the version
// and platform plugins are checked against, the trust store, and the lock that serialises
// every change to the store.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/file_ops.h"
#include "plugins/builtin_digests.h"

namespace morvek {

struct PluginManager {
  std::filesystem::path installed_dir;
  std::filesystem::path state_file;
  std::string app_version;
  std::string platform;
  nlohmann::json trust_store;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  // What built-in plugins are checked against; tests put a table of their own fixtures here.
  BuiltinDigestTable builtin_digests = builtin_plugin_digests();
  // The file operations of store changes; tests make them fail on demand.
  const platform::FileOps* file_ops = &platform::system_file_ops();
};

}  // namespace morvek
