// How long installing a 64 MiB plugin package from the registry takes over loopback HTTPS
// (registry fetch, download with progress, SHA-256, verification, commit), beside `curl`
// downloading the same file plus `sha256sum` of it, in paired rounds. It reports; it does not
// fail.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "plugins/install.h"
#include "plugins/registry_install.h"
#include "registry_fixture.h"
#include "security/sha256.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the command with its output discarded; true when it exits with 0.
bool run_command(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  const bool spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> times) {
  std::ranges::sort(times);
  const std::size_t mid = times.size() / 2;
  return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

}  // namespace

int main() {
  using namespace morvek;
  test::RegistryServers servers;
  if (!servers.running()) {
    std::cerr << "the local test servers did not start\n";
    return 1;
  }
  ::setenv("SSL_CERT_FILE", servers.ca_file().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);

  // Base64 grows the files by a third: 24 files of 2 MiB make a package of about 64 MiB.
  test::TestKey key;
  std::map<std::string, std::string> files = test::default_files();
  std::string block(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int i = 0; i < 24; ++i) files["data/blob-" + std::to_string(i) + ".bin"] = block;
  const std::string package = test::make_package(test::test_manifest("bench", "1.0.0"), files, key).dump();
  servers.serve("bench.morvek-plugin", package);
  const std::string package_url = servers.https_url("/files/bench.morvek-plugin");
  servers.serve("registry.json",
                test::signed_registry(Json::array({test::registry_entry("bench", "1.0.0", package_url, sha256_hex(package))}),
                                      key)
                    .dump());
  ::setenv("MORVEK_PLUGIN_REGISTRY_URL", servers.https_url("/files/registry.json").c_str(), 1);
  ::unsetenv("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP");

  std::vector<double> install_times, download_times, store_times, curl_times, ratios;
  std::size_t events = 0;
  // A fresh store for each install, so every one writes the whole version.
  const auto fresh_store = [&](const std::filesystem::path& root) {
    PluginManager manager;
    manager.installed_dir = root / "plugins" / "installed";
    manager.state_file = root / "plugins" / "state.json";
    manager.app_version = "1.5.1";
    manager.platform = "linux";
    manager.trust_store = test::trust_store_with("test-key", key);
    std::filesystem::create_directories(manager.installed_dir);
    return manager;
  };
  for (int run = 0; run < runs; ++run) {
    TempDir dir;
    const PluginManager manager = fresh_store(dir.path() / "registry");
    AppState state;
    events = 0;
    const auto started = Clock::now();
    const auto installed = install_plugin_from_registry(state, manager, "bench", "stable", RegistrySource{},
                                                        [&](const PackageDownloadProgress&) { ++events; });
    install_times.push_back(seconds_since(started));
    if (!installed) {
      std::cerr << "install failed: " << installed.error() << "\n";
      return 1;
    }

    const auto download_started = Clock::now();
    const auto url = parse_url(package_url);
    const auto downloaded = download_plugin_package(*url, false, {});
    download_times.push_back(seconds_since(download_started));
    if (!downloaded || downloaded->size() != package.size()) {
      std::cerr << "download failed\n";
      return 1;
    }

    const PluginManager local = fresh_store(dir.path() / "local");
    const auto store_started = Clock::now();
    const auto stored = install_plugin_package(local, *downloaded, Json{{"sourceFile", "bench.morvek-plugin"}});
    store_times.push_back(seconds_since(store_started));
    if (!stored) {
      std::cerr << "store install failed: " << stored.error() << "\n";
      return 1;
    }

    const std::string copy = (dir.path() / "curl.morvek-plugin").string();
    const auto curl_started = Clock::now();
    if (!run_command({"curl", "-s", "-f", "-o", copy, "--cacert", servers.ca_file().string(), package_url}) ||
        !run_command({"sha256sum", copy})) {
      std::cerr << "curl or sha256sum failed\n";
      return 1;
    }
    curl_times.push_back(seconds_since(curl_started));
    ratios.push_back(install_times.back() / curl_times.back());
  }

  std::printf("package %.1f MiB, %zu progress events per install, medians of %d paired rounds\n",
              static_cast<double>(package.size()) / (1024 * 1024), events, runs);
  std::printf("install from registry     %8.3f s\n", median(install_times));
  std::printf("  download alone          %8.3f s\n", median(download_times));
  std::printf("  store install alone     %8.3f s\n", median(store_times));
  std::printf("curl + sha256sum          %8.3f s\n", median(curl_times));
  std::printf("ratio install/curl+sha    %8.2f (median of the rounds' ratios)\n", median(ratios));
  return 0;
}
