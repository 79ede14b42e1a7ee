#pragma once
#include <filesystem>
#include <optional>

#include "util/result.h"

namespace morvek {

// The folder of the running executable, else the current directory.
Result<std::filesystem::path> application_dir();

// `MORVEK_USER_DATA_DIR` made absolute when set and not empty; else `$XDG_DATA_HOME/morvek`,
// else `~/.local/share/morvek`, else `app_dir/morvek`. The single-instance guard and the web
// view's data folder use the same answer as the start-up step.
std::filesystem::path resolve_user_data_dir(const std::filesystem::path& app_dir);

// The user's data folder of the desktop (XDG), or nothing when none can be found.
std::optional<std::filesystem::path> roaming_data_dir();

}  // namespace morvek
