#pragma once
// The application's folders, fixed at start-up and read by every subsystem, and the two
// caches that subsystems fill later, each behind its own lock.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace morvek {

struct ProviderDirIndex {
  std::mutex mutex;
  std::map<std::string, std::filesystem::path> dirs;
};

struct CachedRegistry {
  nlohmann::json document;
  std::chrono::steady_clock::time_point stored_at;
};

struct RegistryCache {
  std::mutex mutex;
  std::map<std::string, CachedRegistry> by_channel;
};

struct AppState {
  std::filesystem::path app_dir;
  std::filesystem::path user_data_dir;
  std::filesystem::path python_dir;
  std::filesystem::path resource_plugins_dir;
  std::filesystem::path providers_dir;
  std::filesystem::path python_runtime_dir;
  std::filesystem::path assets_dir;
  ProviderDirIndex provider_dirs;
  RegistryCache registry_cache;
};

// Set after a stop-and-exit succeeded, so the exit that follows passes the guard.
struct ExitGuardState {
  bool exit_confirmed = false;
};

}  // namespace morvek
