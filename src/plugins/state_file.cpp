/*
 * Loads, checks, saves and searches the plugin state as a JSON document. Loading accepts just
 * schema version 1 with an object of plugins, so callers can index into the result; they change
 * their own copy and hand it to the save, which stamps it and replaces the file.
 */
#include "plugins/state_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "plugins/store_files.h"
#include "plugins/store_time.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

Json fresh_state() {
  return Json{{"schemaVersion", 1}, {"plugins", Json::object()}, {"updatedAt", rfc3339_now()}};
}

// The type is tested first, so 1.0 and "1" are refused rather than converted.
bool is_integer_one(const Json& value) {
  return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

}  // namespace

Result<Json> load_plugin_state(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    // Only a name that does not exist means a fresh state. A file that is there but cannot be read
    // stays an error, so that a later save does not overwrite it with an empty state.
    if (!path_entry_exists(path)) return fresh_state();
    return fail(fmt::format("读取插件状态 {} 失败：{}", path_text(path), bytes.error()));
  }
  if (!is_valid_utf8(*bytes))
    return fail(fmt::format("读取插件状态 {} 失败：stream did not contain valid UTF-8", path_text(path)));
  auto state = parse_json_text(*bytes);
  if (!state) return fail(fmt::format("插件状态文件 {} 已损坏：{}", path_text(path), state.error()));
  // The order matters: operator[] on a mutable object would insert a missing member, so contains
  // comes first.
  const bool valid = state->is_object() && state->contains("schemaVersion") &&
                     is_integer_one((*state)["schemaVersion"]) && state->contains("plugins") &&
                     (*state)["plugins"].is_object();
  if (!valid) return fail(fmt::format("插件状态文件 {} 的结构或版本无效", path_text(path)));
  return state;
}

Status save_plugin_state(const std::filesystem::path& path, Json state, const platform::FileOps& ops) {
  // Checked before the assignments, because operator[] would turn null into an object and throw on
  // an array.
  if (!state.is_object()) return fail("插件状态必须是对象");
  state["schemaVersion"] = 1;
  state["updatedAt"] = rfc3339_now();
  return write_json_atomic(path, state, ops);
}

void dedupe_versions(std::vector<std::string>& versions) {
  std::set<std::string> seen;
  // insert reports false for a text already seen, so "a", "b", "a" becomes "a", "b".
  std::erase_if(versions, [&](const std::string& version) { return !seen.insert(version).second; });
}

// The pointer leads into the caller's state and is valid only until that entry is erased or the
// state is replaced.
const Json* find_state_entry(const Json& state, const std::string& id) {
  if (!state.is_object()) return nullptr;
  const auto plugins = state.find("plugins");
  if (plugins == state.end() || !plugins->is_object()) return nullptr;
  const auto entry = plugins->find(id);
  return entry == plugins->end() ? nullptr : &*entry;
}

Json* find_state_entry(Json& state, const std::string& id) {
  // The cast takes off only the const that as_const added; the caller's state is mutable.
  return const_cast<Json*>(find_state_entry(std::as_const(state), id));
}

}  // namespace morvek
