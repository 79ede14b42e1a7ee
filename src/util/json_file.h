#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace morvek {

using Json = nlohmann::json;

// Deeper documents are refused: parsing is iterative, but copying, comparing and writing a
// document recurse, so unbounded nesting from outside could exhaust the stack.
inline constexpr int max_json_depth = 256;

// What makes a text no JSON although the library would read it: a byte-order mark, or a NUL
// byte anywhere (the library stops at it). The description names line and column.
std::optional<std::string> json_text_flaw(std::string_view text);

// Parses exactly one JSON value (surrounding whitespace allowed). The error is the
// reader's own description of the fault, naming line and column, or the depth refusal.
Result<Json> parse_json_text(std::string_view text);

}  // namespace morvek
