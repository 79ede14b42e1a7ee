// The task runner's costs, printed in one run: output throughput through the runner beside the
// same script piped to `cat`, the time to find the result at the end of a 32 MiB output, the
// peak memory with both output tails full, and the time from a script's print to its event.
// A benchmark reports; it never fails.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "task_scripts.h"
#include "test_support/temp_dir.h"
#include "tasks/task_runner.h"
#include "tasks/task_state.h"
#include "tasks/task_input.h"
#include "tasks/task_result.h"

namespace morvek {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// The stop file and the user data lie under the temporary folder, so separate benchmark runs do
// not share them. The script runs from its own folder. The interpreter must exist, which main
// checks before any measurement.
TaskLaunchRequest request_for(const TempDir& dir, const std::string& script, std::vector<std::string> args) {
  TaskLaunchRequest request;
  request.interpreter = python_interpreter();
  request.script = task_script(script);
  request.args = std::move(args);
  request.working_dir = request.script.parent_path();
  request.user_data_dir = dir.path();
  request.provider_id = "bench";
  request.task_id = "bench";
  request.stop_file = dir.path() / "runtime" / "stops" / "bench.stop";
  return request;
}

// Runs the same script with the same line count twice, once through run_python_task with a
// counting sink and once through a shell pipe, so the ratio shows what the runner adds.
void throughput(const TempDir& dir) {
  constexpr int lines = 1'000'000;
  TaskRuntime runtime;
  std::uint64_t bytes = 0;
  std::uint64_t events = 0;
  std::mutex mutex;
  // Counts output events and their bytes, and ignores other kinds of event. The lock keeps the two
  // counters in step if events come from more than one thread.
  const TaskEventSink counting = [&](const TaskEvent& event) {
    if (const auto* output = std::get_if<TaskEvent::Output>(&event.detail)) {
      std::lock_guard lock(mutex);
      bytes += output->text.size();
      ++events;
    }
  };
  auto began = Clock::now();
  const RunCommandResult result = run_python_task(
      runtime.max_output_bytes, runtime.slot,
      request_for(dir, "lines.py", {std::to_string(lines)}), counting);
  const double through_runner = seconds_since(began);

  // The paths are quoted for the shell. A pipe reports the status of its last command, so the
  // status printed below is that of cat.
  const std::string command = fmt::format("'{}' '{}' {} | cat > /dev/null", python_interpreter().string(),
                                          task_script("lines.py").string(), lines);
  began = Clock::now();
  const int status = std::system(command.c_str());
  const double through_cat = seconds_since(began);

  fmt::print("output throughput, {} lines ({:.1f} MiB):\n", lines, static_cast<double>(bytes) / 1048576.0);
  fmt::print("  through the runner   {:.3f} s  ({} output events, answer {})\n", through_runner, events,
             result.success ? "success" : result.error.value_or("?").substr(0, 60));
  fmt::print("  piped to cat         {:.3f} s  (status {})\n", through_cat, status);
  fmt::print("  ratio runner / cat   {:.2f}\n", through_runner / through_cat);
}

// Times parse_task_result_json on a large output whose last line is the result, once for each kind
// of filler line.
void result_parse() {
  const std::string result = R"({"kind":"morvek.result","schemaVersion":1,"exported":12345})";
  // Every shape starts with a square bracket, which could also open a JSON array, so a search for
  // JSON meets a false start on each line. The last shape adds an object that is valid JSON but
  // not the result.
  const std::pair<std::string, std::string> shapes[] = {
      {"[INFO] lines", "[INFO] exported document 1234 of 5678 into the output folder\n"},
      {"[timestamp] lines", "[2024-05-01 12:00:00] exported document 1234 of 5678\n"},
      {"[n/m] lines", "[1234/5678] {\"id\": 1234, \"title\": \"a document\"},\n"},
  };
  fmt::print("finding the result at the end of a 32 MiB output:\n");
  for (const auto& [name, line] : shapes) {
    std::string output;
    // Filling stops while the result and its line feed still fit under 32 MiB, so the text never
    // outgrows this reservation and is not copied while it is built.
    output.reserve(33'554'432 + line.size());
    while (output.size() + line.size() + result.size() + 1 < 33'554'432) output += line;
    output += result + "\n";
    const auto began = Clock::now();
    const auto parsed = parse_task_result_json(output);
    const double took = seconds_since(began);
    // The value is compared as well as the presence, so picking up an object from a filler line
    // would print false.
    fmt::print("  {:<20} {:.3f} s  (found: {})\n", name, took, parsed && (*parsed)["exported"] == 12345);
  }
}

// Reads one number from the kernel's list of lines such as "VmRSS:   1234 kB". The colon is part
// of the match, so a longer name with the same start does not match. stoull skips the blanks and
// stops before the unit. Without a matching line the answer is 0.
std::uint64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

void peak_memory(const TempDir& dir) {
  constexpr int mib_each = 40;
  TaskRuntime runtime;
  // Must be read before the run, as the base from which growth is counted.
  const std::uint64_t before = status_kib("VmRSS");
  // Resets the peak so that it measures this run alone.
  std::ofstream("/proc/self/clear_refs") << "5";
  const RunCommandResult result =
      run_python_task(runtime.max_output_bytes, runtime.slot,
                      request_for(dir, "fill_tails.py", {std::to_string(mib_each)}), [](const TaskEvent&) {});
  // VmHWM is the highest resident size of this process alone; the script's own memory is not in
  // it.
  const std::uint64_t peak = status_kib("VmHWM");
  fmt::print("peak memory, {} MiB on each stream (tails keep {} MiB each):\n", mib_each,
             runtime.max_output_bytes / 1048576);
  // The peak becomes a double before the subtraction. With a peak of 100 KiB and 120 before,
  // unsigned arithmetic would wrap to a huge number, while this gives -20.
  fmt::print("  resident before {:.1f} MiB, peak during the run {:.1f} MiB, growth {:.1f} MiB (answer {})\n",
             before / 1024.0, peak / 1024.0, (static_cast<double>(peak) - before) / 1024.0,
             result.success ? "success" : "failure");
}

// The script puts its clock reading into each line it prints, and the sink subtracts that from the
// time at which the event arrives.
void print_latency(const TempDir& dir) {
  constexpr int ticks = 50;
  TaskRuntime runtime;
  std::mutex mutex;
  std::vector<double> delays_ms;
  const TaskEventSink sink = [&](const TaskEvent& event) {
    const auto* output = std::get_if<TaskEvent::Output>(&event.detail);
    if (!output || !output->text.starts_with("tick ")) return;
    // The system clock is used because the printed time comes from another process and both must
    // count from the same epoch. It is read before the lock is taken, so waiting for the mutex
    // does not count as delay.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Skips the five characters of "tick " and reads nanoseconds; dividing the difference by 1e6
    // gives milliseconds.
    const long long printed = std::stoll(output->text.substr(5));
    std::lock_guard lock(mutex);
    delays_ms.push_back(static_cast<double>(now - printed) / 1e6);
  };
  // The run blocks until the script ends, so it gets its own thread while this one sends the
  // input. The wait below holds back the first tick until the slot has a running task.
  auto running = std::async(std::launch::async, [&] {
    return run_python_task(runtime.max_output_bytes, runtime.slot, request_for(dir, "echo_time.py", {}), sink);
  });
  while (!current_task_state(runtime).running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The pause spaces the prints out, so that one tick is normally delivered before the next is
  // sent. Fifty ticks take about a second.
  for (int i = 0; i < ticks; ++i) {
    send_task_input(platform::system_process_ops(), *runtime.slot, "tick\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Goes before the get, which waits for the end of the run. After the get no event is pending,
  // and delays_ms can be read without the lock.
  send_task_input(platform::system_process_ops(), *runtime.slot, "quit\n");
  running.get();
  std::sort(delays_ms.begin(), delays_ms.end());
  if (delays_ms.empty()) {
    fmt::print("print to event: no event arrived\n");
    return;
  }
  fmt::print("time from a script's print to its event ({} prints):\n", delays_ms.size());
  // For 50 delays this is index 25, the upper of the two middle values. After sorting, the last
  // one is the slowest.
  fmt::print("  median {:.3f} ms, slowest {:.3f} ms\n", delays_ms[delays_ms.size() / 2], delays_ms.back());
}

}  // namespace
}  // namespace morvek

int main() {
  using namespace morvek;
  // Checked first because three of the four measurements start Python.
  if (python_interpreter().empty()) {
    fmt::print("python3 is not on PATH; nothing to measure\n");
    return 0;
  }
  TempDir dir;
  throughput(dir);
  result_parse();
  peak_memory(dir);
  print_latency(dir);
  return 0;
}
