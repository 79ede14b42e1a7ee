#pragma once
// Process facts the host asks the system for.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvek::platform {

std::optional<std::string> env_var(const char* name);
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> home_dir();
std::uint32_t current_pid();

// True when the system knows no process of this id. One that exists under another user counts
// as alive, as does an id no process can have (0, or one beyond the system's range).
bool process_is_gone(std::uint32_t pid);

// The system's name in the vocabulary plugin manifests use: "linux", "win32", "darwin".
constexpr std::string_view platform_name() { return "linux"; }

}  // namespace morvek::platform
