#pragma once
// The Python interpreter and the small scripts that the task tests and the benchmark run.
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support/source_files.h"

namespace morvek {

// The real interpreter behind `python3` on PATH: a launcher script in between would need
// variables that a plugin run does not pass on.
inline const std::filesystem::path& python_interpreter() {
  static const std::filesystem::path interpreter = [] {
    std::string found;
    if (FILE* pipe = ::popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r")) {
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, pipe)) found += buffer;
      ::pclose(pipe);
    }
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
    return std::filesystem::path(found);
  }();
  return interpreter;
}

inline std::filesystem::path task_script(const std::string& name) {
  return test::source_path("tests/host/scripts/tasks") / name;
}

}  // namespace morvek
