#pragma once
// A fast check whether a text is exactly one JSON value, without building it. The result
// search tries a candidate at every line that begins with "{" or "["; most fail within a few
// bytes, and building a parser error for each would cost more than the whole search.
#include <string_view>

namespace morvek {

// True when `text` is one JSON value (RFC 8259) with optional JSON white space around it, nested
// at most `max_depth` deep. It accepts no text that the JSON library refuses, except for
// escapes of unpaired surrogates; callers parse an accepted text for its value.
bool is_single_json_value(std::string_view text, int max_depth);

}  // namespace morvek
