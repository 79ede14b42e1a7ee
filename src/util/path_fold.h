#pragma once
#include <filesystem>
#include <string>

namespace morvek {

// Folds `.` and `..` without touching the disk. Unlike std::filesystem::lexically_normal,
// a `..` with nothing left to remove is dropped rather than kept, so a folded path can
// never climb above where it started.
std::filesystem::path lexically_normalize_path(const std::filesystem::path& path);

// Absolute and folded; a relative path is taken against the current directory (or `.`
// when that cannot be read). Only the current directory is consulted.
std::filesystem::path absolutize_path(const std::filesystem::path& path);

// The path as UTF-8 text for messages and answers; bytes that are not valid UTF-8
// become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace morvek
