#pragma once
#include <filesystem>
#include <optional>

namespace morvek {

// The first folder of `PATH` (":"-separated; an empty entry is the current directory)
// holding `name` as a regular file the user may execute, as the joined path made absolute
// (links are not resolved). Linux adds no extensions to the name.
std::optional<std::filesystem::path> find_executable_on_path(const std::filesystem::path& name);

}  // namespace morvek
