// How long installing a 128 MiB plugin package from a file takes, the whole command after its
// dialog (the file read, verified, written as a new version, that version verified, the state
// recorded), beside `sha256sum` of the same file, in paired rounds on a warm cache. Each
// install runs in a fresh process of this program into a fresh store, so that its peak resident
// memory, less what that process held before, is the install's own. Verifying alone, and the
// exact way that every package not written plainly takes, are timed beside it. It reports; it
// does not fail.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "bench_process.h"
#include "plugins/install.h"
#include "plugins/package_file.h"
#include "plugins/package_text.h"
#include "test_packages.h"
#include "test_support/temp_dir.h"

namespace {

using namespace morvek;
using namespace morvek::bench;
constexpr int rounds = 5;

Json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// The measuring child: PACKAGE STORE TRUST-FILE [verify|exact].
int child(const std::vector<std::string>& args) {
  const Json trust = read_json(args[2]);
  const std::string mode = args.size() > 3 ? args[3] : "install";
  const PluginManager manager = fresh_store(args[1], trust);
  const std::uint64_t before = own_memory("VmRSS");
  const auto started = Clock::now();
  bool done = false;
  if (auto bytes = read_package_file(args[0])) {
    if (mode == "verify") done = verify_package_text(std::move(*bytes), trust).has_value();
    else if (mode == "exact") done = verify_package_text_exactly(*bytes, trust).has_value();
    else if (auto view = install_plugin_package(manager, std::move(*bytes), Json{{"sourceFile", args[0]}}))
      done = true;
    else
      std::cerr << "install failed: " << view.error() << "\n";
  }
  const double seconds = seconds_since(started);
  if (!done) return 1;
  std::cout << child_report(seconds, before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child(std::vector<std::string>(argv + 2, argv + argc));

  TempDir dir;
  test::TestKey key;
  const auto trust_file = dir.path() / "trust.json";
  std::ofstream(trust_file) << test::trust_store_with("test-key", key).dump();

  // Base64 grows the files by a third: 48 files of 2 MiB fill the package to about 128 MiB.
  std::map<std::string, std::string> files = test::default_files();
  std::string block(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int i = 0; i < 47; ++i) files["data/blob-" + std::to_string(i) + ".bin"] = block;
  const std::string text = test::make_package(test::test_manifest("bench", "1.0.0"), files, key).dump();
  const auto path = dir.path() / "bench.morvek-plugin";
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  const std::string command = "sha256sum '" + path.string() + "'";

  const auto measure = [&](const std::string& mode, int round) {
    const auto store = dir.path() / (mode + "-" + std::to_string(round));
    return run_child({"--child", path.string(), store.string(), trust_file.string(), mode});
  };
  // One unmeasured round of each, so that both sides read the file from a warm cache.
  if (!run_shell(command) || !measure("install", -1)) {
    std::cerr << "the warm-up round failed\n";
    return 1;
  }

  std::vector<double> installs, verifies, exacts, hashing, ratios, growth;
  for (int round = 0; round < rounds; ++round) {
    const auto installed = measure("install", round);
    const auto hash_start = Clock::now();
    const bool hashed = run_shell(command);
    hashing.push_back(seconds_since(hash_start));
    const auto verified = measure("verify", round);
    const auto exact = measure("exact", round);
    if (!installed || !hashed || !verified || !exact) {
      std::cerr << "round " << round << " failed\n";
      return 1;
    }
    installs.push_back(installed->seconds);
    growth.push_back(installed->peak_growth_bytes);
    verifies.push_back(verified->seconds);
    exacts.push_back(exact->seconds);
    ratios.push_back(installs.back() / hashing.back());
  }

  const double mib = 1024.0 * 1024.0;
  std::printf("package %.1f MiB, %zu files, medians of %d paired rounds\n", static_cast<double>(text.size()) / mib,
              files.size(), rounds);
  std::printf("install from the file    %8.3f s\n", median(installs));
  std::printf("  read + verify alone    %8.3f s\n", median(verifies));
  std::printf("  exact way, no install  %8.3f s\n", median(exacts));
  std::printf("sha256sum                %8.3f s\n", median(hashing));
  std::printf("ratio install/sha256sum  %8.2f (median of the rounds' ratios)\n", median(ratios));
  std::printf("install's peak resident growth %.1f MiB = %.2f x the package\n", median(growth) / mib,
              median(growth) / static_cast<double>(text.size()));
  return 0;
}
