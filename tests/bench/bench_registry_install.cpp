// How long installing a 64 MiB plugin package from the registry takes over loopback HTTPS,
// the whole command (registry fetch, download with progress, SHA-256, verification, commit),
// beside `curl -s URL | sha256sum` of the same file, in paired rounds after a warm-up round
// of each. Each install runs in a fresh process of this program into a fresh store, so that
// its peak resident memory, less what that process held before, is the install's own. The
// download alone and the store's install of the downloaded bytes alone are timed beside it.
// It reports; it does not fail.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "bench_process.h"
#include "plugins/install.h"
#include "plugins/registry_install.h"
#include "registry_fixture.h"
#include "security/sha256.h"
#include "test_support/temp_dir.h"

namespace {

using namespace morvek;
using namespace morvek::bench;
constexpr int rounds = 5;

// The measuring child: STORE TRUST-FILE, the registry's address in the environment.
int child(const std::vector<std::string>& args) {
  std::ifstream trust_file(args[1]);
  const PluginManager manager = fresh_store(args[0], Json::parse(trust_file));
  AppState state;
  std::size_t events = 0;
  const std::uint64_t before = own_memory("VmRSS");
  const auto started = Clock::now();
  const auto installed = install_plugin_from_registry(state, manager, "bench", "stable", RegistrySource{},
                                                      [&](const PackageDownloadProgress&) { ++events; });
  const double seconds = seconds_since(started);
  if (!installed || events < 2) {
    std::cerr << "install failed: " << (installed ? "no progress" : installed.error()) << "\n";
    return 1;
  }
  std::cout << child_report(seconds, before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child(std::vector<std::string>(argv + 2, argv + argc));

  test::RegistryServers servers;
  if (!servers.running()) {
    std::cerr << "the local test servers did not start\n";
    return 1;
  }
  ::setenv("SSL_CERT_FILE", servers.ca_file().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);

  // Base64 grows the files by a third: 24 files of 2 MiB make a package of about 64 MiB.
  TempDir dir;
  test::TestKey key;
  const Json trust = test::trust_store_with("test-key", key);
  const auto trust_file = dir.path() / "trust.json";
  std::ofstream(trust_file) << trust.dump();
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
  const std::string curl = "curl -s -f --cacert '" + servers.ca_file().string() + "' '" + package_url + "' | sha256sum";

  const auto measure = [&](int round) {
    return run_child({"--child", (dir.path() / ("registry-" + std::to_string(round))).string(), trust_file.string()});
  };
  if (!run_shell(curl) || !measure(-1)) {
    std::cerr << "the warm-up round failed\n";
    return 1;
  }

  std::vector<double> install_times, download_times, store_times, curl_times, ratios, growth;
  for (int round = 0; round < rounds; ++round) {
    const auto installed = measure(round);
    const auto curl_started = Clock::now();
    const bool fetched = run_shell(curl);
    curl_times.push_back(seconds_since(curl_started));
    if (!installed || !fetched) {
      std::cerr << "round " << round << " failed\n";
      return 1;
    }
    install_times.push_back(installed->seconds);
    growth.push_back(installed->peak_growth_bytes);
    ratios.push_back(install_times.back() / curl_times.back());

    const auto download_started = Clock::now();
    auto downloaded = download_plugin_package(*parse_url(package_url), false, {});
    download_times.push_back(seconds_since(download_started));
    if (!downloaded || downloaded->size() != package.size()) {
      std::cerr << "download failed\n";
      return 1;
    }
    const PluginManager local = fresh_store(dir.path() / ("local-" + std::to_string(round)), trust);
    const auto store_started = Clock::now();
    const auto stored = install_plugin_package(local, std::move(*downloaded), Json{{"sourceFile", "bench.morvek-plugin"}});
    store_times.push_back(seconds_since(store_started));
    if (!stored) {
      std::cerr << "store install failed: " << stored.error() << "\n";
      return 1;
    }
  }

  const double mib = 1024.0 * 1024.0;
  std::printf("package %.1f MiB, medians of %d paired rounds\n", static_cast<double>(package.size()) / mib, rounds);
  std::printf("install from registry     %8.3f s\n", median(install_times));
  std::printf("  download alone          %8.3f s\n", median(download_times));
  std::printf("  store install alone     %8.3f s\n", median(store_times));
  std::printf("curl -s | sha256sum       %8.3f s\n", median(curl_times));
  std::printf("ratio install/curl|sha    %8.2f (median of the rounds' ratios)\n", median(ratios));
  std::printf("install's peak resident growth %.1f MiB = %.2f x the package\n", median(growth) / mib,
              median(growth) / static_cast<double>(package.size()));
  return 0;
}
