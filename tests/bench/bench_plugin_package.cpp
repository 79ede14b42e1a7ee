// How long verifying a 128 MiB plugin package takes (one read of the file, then parse, digest,
// signature and decoding), beside `sha256sum` of the same bytes, in paired rounds. The exact
// way, which every package that is not written plainly takes, is timed beside it. It reports;
// it does not fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "plugins/package_text.h"
#include "test_packages.h"
#include "util/large_buffer.h"
#include "test_support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The whole file with one read, as the package readers do.
std::string read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  std::string bytes;
  if (fd >= 0 && ::fstat(fd, &info) == 0) {
    morvek::reserve_large(bytes, static_cast<std::size_t>(info.st_size));
    bytes.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [&](char* data, std::size_t size) {
      const ssize_t got = ::read(fd, data, size);
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    });
  }
  if (fd >= 0) ::close(fd);
  return bytes;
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
  const std::string command = "sha256sum '" + path.string() + "' > /dev/null";

  std::vector<double> plain, exact, hashing, ratios;
  std::size_t file_count = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto plain_start = Clock::now();
    auto verified = verify_package_text(read_whole(path), trust);
    plain.push_back(seconds_since(plain_start));
    if (!verified) {
      std::cerr << "verification failed: " << verified.error() << "\n";
      return 1;
    }
    file_count = verified->verified.files.size();

    const auto exact_start = Clock::now();
    if (!verify_package_text_exactly(read_whole(path), trust)) {
      std::cerr << "exact verification failed\n";
      return 1;
    }
    exact.push_back(seconds_since(exact_start));

    const auto hash_start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::cerr << "sha256sum failed\n";
      return 1;
    }
    hashing.push_back(seconds_since(hash_start));
    ratios.push_back(plain.back() / hashing.back());
  }

  std::printf("package %.1f MiB, %zu files, medians of %d paired rounds\n",
              static_cast<double>(text.size()) / (1024 * 1024), file_count, rounds);
  std::printf("read + verify            %8.3f s\n", median(plain));
  std::printf("read + verify, exact way %8.3f s\n", median(exact));
  std::printf("sha256sum                %8.3f s\n", median(hashing));
  std::printf("ratio verify/sha256sum   %8.2f (median of the rounds' ratios)\n", median(ratios));
  std::printf("ratio exact/sha256sum    %8.2f\n", median(exact) / median(hashing));
  return 0;
}
