// Lists a folder of 10,000 Markdown documents and 20,000 images the way the reader does and
// prints the time beside `find` over the same folder, medians of paired rounds. Not a test: it
// asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/markdown_tree.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int folders = 100;
constexpr int documents_per_folder = 100;
constexpr int images_per_folder = 200;
constexpr int rounds = 7;

// Makes 100 chapter folders, each with 100 documents and an images folder of 200 files: 30,000
// files in 200 folders. Each temporary stream closes at the end of its statement, so every file is
// flushed before the timing starts.
void build_tree(const fs::path& root) {
  for (int f = 0; f < folders; ++f) {
    const fs::path folder = root / ("chapter-" + std::to_string(f));
    fs::create_directories(folder / "images");
    for (int d = 0; d < documents_per_folder; ++d)
      std::ofstream(folder / ("doc-" + std::to_string(d) + ".md")) << "# " << d << '\n';
    for (int i = 0; i < images_per_folder; ++i)
      std::ofstream(folder / "images" / ("img-" + std::to_string(i) + ".png")) << "png";
  }
}

template <class Work>
double milliseconds(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's round order alone. Seven values give index 3; an
// even count averages the two in the middle. The list must not be empty.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main() {
  morvek::TempDir dir;
  build_tree(dir.path());
  const std::string root = dir.path().string();
  const auto ignore = [](const morvek::TreeProgress&) {};

  std::size_t listed_whole = 0;
  std::size_t listed_capped = 0;
  // The single quotes keep a path with spaces as one argument, and dropping the output keeps
  // terminal speed out of the measurement.
  const std::string command = "find '" + root + "' > /dev/null";
  std::vector<double> whole, capped, find, whole_ratio, capped_ratio;
  // Every round times find, the whole listing and the capped listing back to back, then divides
  // within the round. A slow spell of the machine then tends to hit both sides of a ratio, and the
  // median discards a stray round, such as a first one with cold caches.
  for (int round = 0; round < rounds; ++round) {
    find.push_back(milliseconds([&] {
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find failed\n");
    }));
    whole.push_back(milliseconds([&] {
      // Minus one as size_t is the largest value the type holds, so the limit cannot cut the
      // listing short. The capped call below leaves the argument out and gets the default.
      listed_whole = morvek::list_markdown_tree(root, ignore, static_cast<std::size_t>(-1))->entries.size();
    }));
    capped.push_back(milliseconds([&] { listed_capped = morvek::list_markdown_tree(root, ignore)->entries.size(); }));
    whole_ratio.push_back(whole.back() / find.back());
    capped_ratio.push_back(capped.back() / find.back());
  }

  // The folder count is doubled because every chapter has its own images folder: 200 in all.
  std::printf("tree: %d folders, %d Markdown documents, %d images (medians of %d paired rounds)\n",
              folders * 2, folders * documents_per_folder, folders * images_per_folder, rounds);
  std::printf("find                         %8.1f ms\n", median(find));
  std::printf("listing, whole tree          %8.1f ms  %6zu entries  %.2fx find\n", median(whole), listed_whole,
              median(whole_ratio));
  std::printf("listing, %zu-entry limit    %8.1f ms  %6zu entries  %.2fx find\n", morvek::max_tree_entries,
              median(capped), listed_capped, median(capped_ratio));
  return 0;
}
