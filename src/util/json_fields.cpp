#include "util/json_fields.h"

#include "util/text.h"

namespace morvek {

std::optional<std::string> json_string_field(const Json& value,
                                             std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view key : keys) {
    const auto member = value.find(key);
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
