// The result search at the end of a 32 MiB output: its time and the memory it takes beyond the
// output itself, for the output the search was slowest on (lines of "[" before the result) and
// for outputs where the search must walk far or finds nothing. A benchmark reports; it never fails.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tasks/task_result.h"

namespace morvek {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t output_size = 32u << 20;

std::uint64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

std::string repeated(std::string_view line, std::string_view tail) {
  std::string output;
  output.reserve(output_size + tail.size());
  while (output.size() + line.size() <= output_size) output += line;
  output += tail;
  return output;
}

void measure(const char* name, const std::string& output, bool expect_found) {
  constexpr int runs = 5;
  std::vector<double> seconds;
  std::uint64_t extra_kib = 0;
  bool found = false;
  for (int run = 0; run < runs; ++run) {
    const std::uint64_t before = status_kib("VmRSS");
    // Resets the peak so that it measures this search alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto began = Clock::now();
    const auto parsed = parse_task_result_json(output);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    const std::uint64_t peak = status_kib("VmHWM");
    extra_kib = std::max(extra_kib, peak > before ? peak - before : 0);
    found = parsed.has_value();
  }
  std::sort(seconds.begin(), seconds.end());
  fmt::print("  {:<34} median {:.3f} ms, slowest {:.3f} ms, extra memory {:.1f} MiB (found: {}{})\n", name,
             seconds[runs / 2] * 1e3, seconds.back() * 1e3, extra_kib / 1024.0, found,
             found == expect_found ? "" : ", NOT AS EXPECTED");
}

}  // namespace
}  // namespace morvek

int main() {
  using namespace morvek;
  const std::string result = R"({"kind":"morvek.result","schemaVersion":1,"exported":12345})";
  fmt::print("result search in 32 MiB of output (goal at the end of \"[\" lines: < 0.1 s, < 64 MiB extra):\n");
  measure("\"[\" lines, then the result", repeated("[\n", result + "\n"), true);
  measure("\"[\" lines, then a 3-line result", repeated("[\n", "{\n\"exported\": 1\n}\n"), true);
  measure("\"[\" lines, no result", repeated("[\n", ""), false);
  measure("\"]\" lines (walks the whole output)", repeated("]\n", ""), false);
  measure("log lines, then the result", repeated("[INFO] exported document 1234 of 5678\n", result), true);
  return 0;
}
