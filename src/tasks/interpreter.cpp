/*
 * Picks the Python command by trying sources in turn and returning at the first that fits.
 */
#include "tasks/interpreter.h"

#include "platform/environment.h"
#include "platform/executables.h"
#include "platform/file_info.h"

namespace morvek {

InterpreterChoice choose_interpreter(const std::filesystem::path& python_runtime_dir) {
  for (const char* variable : {"MORVEK_PYTHON", "PYTHON"})
    if (auto value = platform::env_var(variable); value && !value->empty()) return {std::move(*value), std::nullopt};
  const std::filesystem::path shipped = python_runtime_dir / "bin" / "python3";
  // An empty folder would make `shipped` the relative path "bin/python3", which could match
  // something in the current directory.
  if (!python_runtime_dir.empty() && platform::is_executable_file(shipped)) return {shipped, python_runtime_dir};
  if (!find_executable_on_path("python3") && find_executable_on_path("python")) return {"python", std::nullopt};
  return {"python3", std::nullopt};
}

}  // namespace morvek
