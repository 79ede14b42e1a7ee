#pragma once
// The page's own small files on disk (task history, saved provider configurations). The page
// names them by path, so every path passes one gate that keeps it inside the user data
// directory (reads and existence tests also inside the resource `python` folder, where former
// builds kept configurations).
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace morvek {

struct AppState;
class SaveTargetGrant;

inline constexpr std::string_view data_file_outside_text =
    "只允许访问墨维克应用数据目录中的配置文件。";

// The path trimmed, with "~" expanded, made absolute and folded, when it lies in one of the
// permitted roots; "文件路径不能为空" or the outside text otherwise.
Result<std::filesystem::path> resolve_config_file_path(std::string_view text, const AppState& state,
                                                       bool allow_python_dir);

// The file's text; the read's own error text (invalid UTF-8 included) after the gate passed.
Result<std::string> read_data_file(std::string_view path, const AppState& state);

// Replaces the file atomically. Outside the user data directory only the target of the last
// save dialog is accepted, once.
Status write_data_file(std::string_view path, std::string_view content, const AppState& state,
                       SaveTargetGrant& grant);

// True when the gate passes and the entry exists (links followed), whatever its kind.
bool data_file_exists(std::string_view path, const AppState& state);

// True when the text, made absolute as received, names a folder (links followed). Not gated:
// the reader asks about folders the user picked anywhere.
bool directory_exists(std::string_view path);

}  // namespace morvek
