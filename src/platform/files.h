#pragma once
// File-system primitives the host needs beyond std::filesystem: whole-file reads with the
// system's error text.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace morvek::platform {

// Creates the folder and every missing parent; an existing folder is fine. The error is the
// system's text (a file in the way gives "File exists").
Status create_dir_all(const std::filesystem::path& path);

// The whole file, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace morvek::platform
