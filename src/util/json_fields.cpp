/*
 * Reads JSON members without throwing on a missing key or an unexpected type, by testing the type
 * before each get. string_member is json_member followed by string_or_empty, so absent and
 * mistyped members look alike to its caller.
 */
#include "util/json_fields.h"

#include "util/text.h"

namespace morvek {

const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  // The pointer refers into `value` and must not outlive it.
  return found == value.end() ? nullptr : &*found;
}

std::string string_or_empty(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string string_member(const Json& value, std::string_view key) {
  return string_or_empty(json_member(value, key));
}

std::optional<std::string> json_string_field(const Json& value,
                                             std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view key : keys) {
    const auto member = value.find(key);
    // With keys a_b and aB, {"a_b": 1, "aB": "x"} gives "x"; an empty string counts as found.
    if (member != value.end() && member->is_string()) return member->get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> json_string_list(const Json* value) {
  std::vector<std::string> strings;
  if (!value || !value->is_array()) return strings;
  for (const Json& element : *value)
    if (element.is_string()) strings.push_back(element.get<std::string>());
  return strings;
}

Result<std::string> map_read_error(const std::expected<std::string, std::error_code>& read) {
  if (!read) return fail(read.error().message());
  return *read;
}

}  // namespace morvek
