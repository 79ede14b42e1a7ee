#pragma once
// Loosely typed members of command arguments and manifests, and the error text of a whole-
// file read.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// The member `key` of an object; null when `value` is no object or has no such member.
const Json* json_member(const Json& value, std::string_view key);
// The string, or the empty text for a missing value or one of another type.
std::string string_or_empty(const Json* value);
// The string member `key` of an object, or the empty text.
std::string string_member(const Json& value, std::string_view key);

// The first of `keys` (snake_case form first, then camelCase) whose member is a string. A
// member of another type is passed over; no object, or no string, gives none.
std::optional<std::string> json_string_field(const Json& value,
                                             std::initializer_list<std::string_view> keys);

// The strings of an array, in order, other elements passed over. `value` is null when the
// member is absent; anything but an array gives the empty list.
std::vector<std::string> json_string_list(const Json* value);

// The bytes of a successful read, or the system's text of the failure without prefix.
Result<std::string> map_read_error(const std::expected<std::string, std::error_code>& read);

}  // namespace morvek
