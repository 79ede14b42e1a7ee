#pragma once
// `settings.json` in the user data directory: the browser that provider scripts drive, with a
// schema version and the time of the last save. Nothing is cached; every reader reads it.
#include <filesystem>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::string_view app_settings_file_name = "settings.json";

// The file's object with `schemaVersion` at least 1; an empty object with that when the file
// is missing, unreadable, not JSON or no object. Never fails and never writes.
Json read_app_settings(const std::filesystem::path& user_data_dir);

// Exactly {schemaVersion, browserPath, updatedAt}, the older snake_case names accepted.
Json normalize_app_settings(const Json& settings);

// Applies the browser choice of `settings` (`browser_path`, else `browserPath`) to the file:
// a text is resolved to an existing file and stored as `browserPath`; an empty text (or no
// text) clears the choice under both names, so that detection chooses again. Members this
// file does not know are kept. Answers the object written.
Result<Json> save_app_settings(const std::filesystem::path& user_data_dir, const Json& settings);

}  // namespace morvek
