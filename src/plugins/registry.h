#pragma once
// The signed plugin registry of a release channel: where it is fetched from, what a document
// must hold before anything of it is believed, and the per-channel cache that spares the
// network for five minutes after each successful fetch.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::string_view stable_channel = "stable";
inline constexpr std::string_view experimental_channel = "experimental";

inline constexpr std::uint64_t max_registry_bytes = 4'194'304;  // 4 MiB
inline constexpr std::chrono::seconds registry_cache_lifetime{300};
// Sent by the registry fetch and the package download alike.
inline constexpr std::string_view plugin_manager_user_agent = "Morvek-Plugin-Manager";

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// What a fetch needs besides the shared states: the channels' built-in addresses (the
// environment may override them) and the clock the cache's age is read from.
struct RegistrySource {
  std::string stable_url;
  std::string experimental_url;
  MonotonicClock now = [] { return std::chrono::steady_clock::now(); };
};

// True while MORVEK_PLUGIN_ALLOW_LOCAL_HTTP is present, whatever its value.
bool plugin_local_http_allowed();

// The channel's address: its environment variable when present and valid UTF-8, taken as it
// is (an empty value stays empty); otherwise the built-in one.
std::string plugin_registry_address(std::string_view channel, const RegistrySource& source);

// Parses a fetched body and proves it: JSON within the nesting limit, format, publisher
// signature, then every entry in order. One bad entry refuses the whole document. Entries
// without `channel` get `channel`.
Result<Json> validate_plugin_registry(std::string_view body, const Json& trust_store, std::string_view channel);

// The cached document of the channel while it is younger than the cache's lifetime, as a copy.
std::optional<Json> cached_plugin_registry(RegistryCache& cache, std::string_view channel,
                                           std::chrono::steady_clock::time_point now);
void store_plugin_registry(RegistryCache& cache, std::string_view channel, Json document,
                           std::chrono::steady_clock::time_point now);

// The validated document of "stable" or "experimental": from the cache unless `refresh`,
// otherwise from the network, stored in the cache on success. Blocks on the network; the
// cache's lock is never held while it waits.
Result<Json> fetch_plugin_registry(AppState& state, const PluginManager& manager, std::string_view channel,
                                   bool refresh, const RegistrySource& source);

}  // namespace morvek
