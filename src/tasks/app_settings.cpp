/*
 * Reads the settings object from disk, shapes it for callers and writes a changed browser choice
 * back. A save starts from what the file holds at that moment, lays the new choice over it and
 * replaces the file, which is how unknown members survive. Readers look for the camelCase name
 * first; a save looks for the snake_case name first in its input and stores the camelCase one.
 */
#include "tasks/app_settings.h"

#include "platform/atomic_write.h"
#include "platform/read_json.h"
#include "plugins/store_time.h"
#include "tasks/browser_detection.h"
#include "util/path_fold.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

constexpr int settings_schema_version = 1;

// The member under its current name when present, else under its older name; its text when
// it is a string, else the empty text.
std::string text_member(const Json& settings, const char* name, const char* older_name) {
  if (!settings.is_object()) return {};
  auto member = settings.find(name);
  // Absence alone leads to the older name: a present member that is no string gives the empty text
  // even if the older one holds a path.
  if (member == settings.end()) member = settings.find(older_name);
  if (member == settings.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

bool is_integer(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

}  // namespace

Json read_app_settings(const std::filesystem::path& user_data_dir) {
  auto read = read_json_file(user_data_dir / app_settings_file_name);
  Json settings = read && read->is_object() ? std::move(*read) : Json::object();
  const auto version = settings.find("schemaVersion");
  // Parsed non-negative numbers are held as unsigned and compared as such; 2^63 taken as int64
  // would come out negative and be replaced.
  const bool valid = version != settings.end() && is_integer(*version) &&
                     (version->is_number_unsigned() ? version->get<std::uint64_t>() >= 1 : version->get<std::int64_t>() >= 1);
  if (!valid) settings["schemaVersion"] = settings_schema_version;
  return settings;
}

Json normalize_app_settings(const Json& settings) {
  Json schema = settings_schema_version;
  if (settings.is_object()) {
    // A version of 0 passes here, while reading the file raises it to 1.
    const auto version = settings.find("schemaVersion");
    if (version != settings.end() &&
        (version->is_number_unsigned() || (version->is_number_integer() && version->get<std::int64_t>() >= 0)))
      schema = *version;
  }
  return Json{{"schemaVersion", std::move(schema)},
              {"browserPath", text_member(settings, "browserPath", "browser_path")},
              {"updatedAt", text_member(settings, "updatedAt", "updated_at")}};
}

Result<Json> save_app_settings(const std::filesystem::path& user_data_dir, const Json& settings) {
  Json stored = read_app_settings(user_data_dir);
  stored["schemaVersion"] = settings_schema_version;
  if (settings.is_object()) {
    auto choice = settings.find("browser_path");
    if (choice == settings.end()) choice = settings.find("browserPath");
    if (choice != settings.end()) {
      // A null or a number counts as empty text, so it clears the choice.
      const std::string text = choice->is_string() ? choice->get<std::string>() : std::string();
      if (!trim_unicode_space(text).empty()) {
        const auto resolved = resolve_browser_path(text);
        // Returns before the write, so a refused path leaves the file and its earlier choice
        // untouched.
        if (!resolved) return fail("没有找到这个浏览器文件，请选择 Chrome、Edge 或 Chromium 的可执行文件。");
        stored["browserPath"] = path_text(*resolved);
      } else {
        // Clearing must bring automatic detection back, so an older file's `browser_path`,
        // which readers fall back on, goes too.
        stored.erase("browserPath");
        stored.erase("browser_path");
      }
    }
  }
  stored["updatedAt"] = rfc3339_now();
  MORVEK_CHECK(write_json_atomic(user_data_dir / app_settings_file_name, stored));
  return stored;
}

}  // namespace morvek
