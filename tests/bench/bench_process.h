#pragma once
// What the install benchmarks share: medians of paired rounds, commands run with their output
// captured, and a run of this very program in a fresh process, so that a measured install's
// peak resident memory holds nothing that the benchmark itself built beforehand.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/plugin_manager.h"

extern char** environ;

namespace morvek::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs the command with the environment of this process; its standard output when it exits
// with 0, else none.
inline std::optional<std::string> run_capturing(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  pid_t pid = 0;
  const bool spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; spawned && (n = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(pipe_ends[0]);
  int status = 0;
  if (!spawned || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return output;
}

// A shell pipeline, for the tools an install is compared with.
inline bool run_shell(const std::string& command) {
  return run_capturing({"/bin/sh", "-c", command + " > /dev/null"}).has_value();
}

// An empty store under `root` trusting `trust`, so that every install writes a whole version.
inline PluginManager fresh_store(const std::filesystem::path& root, const nlohmann::json& trust) {
  PluginManager manager;
  manager.installed_dir = root / "plugins" / "installed";
  manager.state_file = root / "plugins" / "state.json";
  manager.app_version = "1.5.1";
  manager.platform = "linux";
  manager.trust_store = trust;
  std::filesystem::create_directories(manager.installed_dir);
  return manager;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes.
inline std::uint64_t own_memory(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(field + ":")) continue;
    std::istringstream value(line.substr(field.size() + 1));
    std::uint64_t kib = 0;
    value >> kib;
    return kib * 1024;
  }
  return 0;
}

// What a measuring child reports: how long the measured work took and how far its resident
// memory rose above what the process held before it.
struct ChildFigures {
  double seconds = 0;
  double peak_growth_bytes = 0;
};

inline std::string child_report(double seconds, std::uint64_t resident_before) {
  const std::uint64_t peak = own_memory("VmHWM");
  return std::to_string(seconds) + " " + std::to_string(peak > resident_before ? peak - resident_before : 0) + "\n";
}

inline std::optional<ChildFigures> run_child(std::vector<std::string> args) {
  args.insert(args.begin(), "/proc/self/exe");
  const auto output = run_capturing(std::move(args));
  if (!output) return std::nullopt;
  ChildFigures figures;
  std::istringstream(*output) >> figures.seconds >> figures.peak_growth_bytes;
  return figures;
}

}  // namespace morvek::bench
