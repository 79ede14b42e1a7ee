// How long verifying a 128 MiB plugin package takes (parse, digest, signature, decoding),
// beside `sha256sum` of the same bytes. It reports; it does not fail.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "plugins/package.h"
#include "security/exact_json.h"
#include "test_packages.h"
#include "test_support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace morvek;
  TempDir dir;
  test::TestKey key;
  const Json trust = test::trust_store_with("test-key", key);

  // Base64 grows the files by a third: 48 files of 2 MiB fill the package to about 128 MiB.
  std::map<std::string, std::string> files = test::default_files();
  std::string block(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int i = 0; i < 47; ++i) files["data/blob-" + std::to_string(i) + ".bin"] = block;
  const std::string text = test::make_package(test::test_manifest("bench", "1.0.0"), files, key).dump();
  const auto path = dir.path() / "bench.morvek-plugin";
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));

  const auto verify_start = Clock::now();
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto package = parse_exact_json(bytes.str());
  const double parsed = seconds_since(verify_start);
  auto verified = package ? verify_plugin_package(*package, trust) : Result<VerifiedPackage>(fail(package.error()));
  const double verify_seconds = seconds_since(verify_start);
  if (!verified) {
    std::cerr << "verification failed: " << verified.error() << "\n";
    return 1;
  }

  const auto hash_start = Clock::now();
  const std::string command = "sha256sum '" + path.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) {
    std::cerr << "sha256sum failed\n";
    return 1;
  }
  const double hash_seconds = seconds_since(hash_start);

  std::printf("package %.1f MiB, %zu files\n", static_cast<double>(text.size()) / (1024 * 1024), verified->files.size());
  std::printf("read + parse            %8.3f s\n", parsed);
  std::printf("read + parse + verify   %8.3f s\n", verify_seconds);
  std::printf("sha256sum               %8.3f s\n", hash_seconds);
  std::printf("ratio verify/sha256sum  %8.1f\n", verify_seconds / hash_seconds);
  return 0;
}
