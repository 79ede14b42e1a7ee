#pragma once
// `state.json`: which plugins are installed, the current version of each, the versions kept
// for rollback, whether each is enabled and where it came from. Every operation reads the
// file afresh; every write replaces it whole and atomically.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// A missing file is a fresh, empty state; nothing is written.
Result<Json> load_plugin_state(const std::filesystem::path& path);

// Sets `schemaVersion` 1 and `updatedAt` now; members the writer does not know survive.
Status save_plugin_state(const std::filesystem::path& path, Json state,
                         const platform::FileOps& ops = platform::system_file_ops());

// Keeps the first occurrence of each text, in order.
void dedupe_versions(std::vector<std::string>& versions);

// The entry of `id` in a state's `plugins`, looked up as a plain member: an id holding "/"
// or "~" names nothing else. Nullptr when there is none.
const Json* find_state_entry(const Json& state, const std::string& id);
Json* find_state_entry(Json& state, const std::string& id);

}  // namespace morvek
