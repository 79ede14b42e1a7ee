#pragma once
#include <string>
#include <string_view>

namespace morvek {

// Trims Unicode white space, then expands a leading `~` (alone, or followed by `/` or `\`)
// to the user's home folder, or leaves `~` when there is none. Other texts come back
// trimmed and otherwise unchanged; `~user` is not expanded.
std::string expand_home_path(std::string_view text);

}  // namespace morvek
