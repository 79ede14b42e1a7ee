#pragma once
// The values the shell's file dialogs hand back: a local path, or a URL that may name one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvek {

// A local path comes back unchanged. A `file:` URL whose host is empty or `localhost` becomes
// its percent-decoded path; any other URL, and a file URL whose path decodes to a NUL byte,
// gives none.
std::optional<std::filesystem::path> file_path_into_path(std::string_view value);

// file_path_into_path as text (invalid UTF-8 replaced).
std::optional<std::string> file_path_to_string(std::string_view value);

}  // namespace morvek
