#pragma once
// The Python interpreter that runs provider scripts.
#include <filesystem>
#include <optional>

namespace morvek {

struct InterpreterChoice {
  std::filesystem::path interpreter;
  // The shipped runtime folder, only when its interpreter was chosen.
  std::optional<std::filesystem::path> runtime_dir;
};

// In this order: `MORVEK_PYTHON`, `PYTHON` (each when set and not empty, used as given),
// `bin/python3` of the shipped runtime folder when it is an executable file, else `python3`
// and then `python` as found on PATH when the child starts. Linux distributions often have
// no `python` at all, so `python3` is the name used when neither is found.
InterpreterChoice choose_interpreter(const std::filesystem::path& python_runtime_dir);

}  // namespace morvek
