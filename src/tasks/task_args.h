#pragma once
// Argument lists of runs are lists of texts; a JSON value the page sends in place of a text
// becomes one.
#include <string>
#include <vector>

#include "util/json_file.h"

namespace morvek {

// A string as it is, null the empty text, a boolean "true" or "false", a number its JSON
// text, an array or object its compact JSON text (members in key order).
std::string task_arg_text(const Json& value);

// Each element of an array in order; anything but an array gives the empty list.
std::vector<std::string> task_arg_texts(const Json& args);

}  // namespace morvek
