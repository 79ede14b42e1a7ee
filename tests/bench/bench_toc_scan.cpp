// A table-of-contents scan whose script prints 300 MiB without a line feed, through the runner
// and the sink that writes each event out as the page's event line: the host's peak memory
// beside its goal, and how large the largest event was. It reports; it never fails.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "task_scripts.h"
#include "tasks/task_event_sink.h"
#include "tasks/task_runner.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

std::uint64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

}  // namespace
}  // namespace morvek

int main() {
  using namespace morvek;
  if (python_interpreter().empty()) {
    fmt::print("python3 is not on PATH; nothing to measure\n");
    return 0;
  }
  constexpr int mib = 300;
  constexpr double goal_mib = 100;
  TempDir dir;
  TaskRuntime runtime;
  TaskLaunchRequest request;
  request.interpreter = python_interpreter();
  request.script = task_script("endless_line.py");
  request.args = {std::to_string(mib), "--scan-toc"};
  request.working_dir = request.script.parent_path();
  request.user_data_dir = dir.path();
  request.provider_id = "bench";
  request.task_id = "bench";
  request.stop_file = dir.path() / "runtime" / "stops" / "bench.stop";

  std::size_t events = 0, largest_event = 0, notices = 0;
  std::uint64_t sent_bytes = 0;
  // Each event becomes the line the headless host writes, as the page's channel would carry it.
  const PageEventEmitter emit = [&](const std::string& event, nlohmann::json payload) {
    const std::string line = nlohmann::json{{"event", event}, {"payload", std::move(payload)}}.dump();
    ++events;
    largest_event = std::max(largest_event, line.size());
    sent_bytes += line.size();
    if (line.find("警告：") != std::string::npos) ++notices;
  };
  const std::uint64_t before = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
  const auto began = std::chrono::steady_clock::now();
  const RunCommandResult result =
      run_python_task(runtime.max_output_bytes, runtime.slot, request, make_task_event_sink(emit));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double peak_mib = static_cast<double>(status_kib("VmHWM")) / 1024.0;

  fmt::print("--scan-toc run printing {} MiB without a line feed ({:.1f} s, answer {}):\n", mib, took,
             result.success ? "success" : "failure");
  fmt::print("  host peak memory     {:8.1f} MiB   goal <= {:.0f} MiB   (resident before {:.1f} MiB)\n", peak_mib,
             goal_mib, static_cast<double>(before) / 1024.0);
  fmt::print("  largest event        {:8.3f} MiB   bound {} MiB   ({} events, {:.1f} MiB sent, {} notice)\n",
             static_cast<double>(largest_event) / 1048576.0, runtime.max_output_bytes / 1048576, events,
             static_cast<double>(sent_bytes) / 1048576.0, notices);
  return 0;
}
